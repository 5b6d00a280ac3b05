// Voice input in the composer through the native dictation commands: the status says whether it
// is set up; start answers the new status, stop answers the transcribed text.
import { invokeDesktop, invokeOptional } from '../../platform/bridge';

export interface DictationStatus {
  recording: boolean;
  supported: boolean;
  model_verified: boolean;
  test_passed: boolean;
}

export const MICROPHONE_FAILED = 'Could not start the microphone.';
export const DICTATION_UNAVAILABLE = 'Voice dictation is unavailable.';

function flag(value: unknown): boolean {
  return value === true;
}

export function readStatus(value: unknown): DictationStatus | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  return { recording: flag(v.recording), supported: flag(v.supported), model_verified: flag(v.model_verified), test_passed: flag(v.test_passed) };
}

export function readyForDictation(status: DictationStatus | null): boolean {
  return !!status && status.supported && status.model_verified && status.test_passed;
}

// A native failure shows its own message only when it is an error object carrying one.
export function dictationError(reason: unknown): string {
  if (reason instanceof Error && reason.message) return reason.message;
  if (reason && typeof reason === 'object' && typeof (reason as { message?: unknown }).message === 'string' && (reason as { message: string }).message) {
    return (reason as { message: string }).message;
  }
  return DICTATION_UNAVAILABLE;
}

export async function dictationStatus(): Promise<DictationStatus | null> {
  return readStatus(await invokeOptional('get_dictation_status'));
}

export async function startDictation(): Promise<DictationStatus> {
  let status: DictationStatus | null;
  try {
    status = readStatus(await invokeDesktop('start_dictation'));
  } catch (reason) {
    throw new Error(dictationError(reason));
  }
  if (!status?.recording) throw new Error(MICROPHONE_FAILED);
  return status;
}

export async function stopDictation(): Promise<string> {
  try {
    const text = await invokeDesktop<unknown>('stop_dictation');
    return typeof text === 'string' ? text : '';
  } catch (reason) {
    throw new Error(dictationError(reason));
  }
}

// The transcription joins the draft with one space between them.
export function appendDictated(draft: string, text: string): string {
  const spoken = text.trim();
  if (spoken === '') return draft;
  return draft === '' || /\s$/.test(draft) ? draft + spoken : `${draft} ${spoken}`;
}
