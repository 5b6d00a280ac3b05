// Voice input's commands, its status and its download progress.
import { invokeDesktop, invokeOptional, listenNative } from '../platform/bridge';

export interface DictationStatus {
  recording: boolean;
  model_installed: boolean;
  model_verified: boolean;
  test_passed: boolean;
  download_in_progress: boolean;
  model_name: string;
  model_bytes: number;
  supported: boolean;
  device_summary: string;
  compatibility_reason: string;
}

export function downloadPercent(downloaded: number, total: number, status: DictationStatus | null): number {
  const size = total > 0 ? total : status && status.model_bytes > 0 ? status.model_bytes : 1;
  return Math.min(100, Math.round((downloaded / size) * 100));
}

export function formatBytes(bytes: number): string {
  if (bytes >= 1024 * 1024 * 1024) return `${(bytes / 1024 ** 3).toFixed(1)} GB`;
  if (bytes >= 1024 * 1024) return `${Math.round(bytes / 1024 ** 2)} MB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} B`;
}

export const getDictationStatus = () => invokeOptional<DictationStatus>('get_dictation_status');
export const verifyModel = () => invokeDesktop<DictationStatus>('verify_dictation_model');
export const downloadModel = () => invokeDesktop<DictationStatus>('download_dictation_model');
export const cancelModelDownload = () => invokeDesktop<void>('cancel_dictation_model_download').catch(() => undefined);
export const deleteModel = () => invokeDesktop<DictationStatus>('delete_dictation_model');
export const startDictation = () => invokeDesktop<DictationStatus>('start_dictation');
export const stopDictation = () => invokeDesktop<string>('stop_dictation');
export const markTestPassed = () => invokeDesktop<DictationStatus>('mark_dictation_test_passed');
// Ends a recording without transcribing it; nothing to report when there was none.
export const cancelDictation = () => invokeDesktop<void>('cancel_dictation').catch(() => undefined);

export function onDownloadProgress(handler: (p: { downloaded_bytes: number; total_bytes: number }) => void): Promise<() => void> {
  return listenNative('dictation-download-progress', handler);
}
