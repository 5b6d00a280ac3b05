// Voice input in the composer through the native dictation commands: the status says whether it
// is set up; start answers the new status, stop answers the transcribed text.
import { invokeDesktop, invokeOptional } from '../../platform/bridge';
import { carriedText } from '../../api/errors';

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
  const carried = typeof reason === 'string' ? '' : carriedText(reason);
  return carried !== '' ? carried : DICTATION_UNAVAILABLE;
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

export const LEVEL_HISTORY = 14;
export const LEVEL_POLL_MS = 100;
export const CLOCK_TICK_MS = 250;

// The meter keeps the last 14 levels; anything that is not a finite number is dropped, and a
// level is held within 0 to 1.
export function pushLevel(levels: number[], value: unknown): number[] {
  if (typeof value !== 'number' || !Number.isFinite(value)) return levels;
  return [...levels, Math.min(1, Math.max(0, value))].slice(-LEVEL_HISTORY);
}

// Minutes and two-digit seconds: 0:07, 1:05, 12:00.
export function formatElapsed(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

export async function dictationLevel(): Promise<unknown> {
  return invokeOptional<unknown>('dictation_level');
}

// Escape while recording: the recording is dropped; failures leave nothing to do but refresh.
export async function cancelDictation(): Promise<void> {
  await invokeDesktop('cancel_dictation').catch(() => undefined);
}
