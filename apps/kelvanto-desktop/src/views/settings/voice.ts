// Voice input's status as the native side reports it, and the download progress bar.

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
