// Recording messages: an audio file is not attached to a message but sent on its own. The page
// creates the message, uploads each file as a media source for transcription and attaches it
// by index; the service analyses it and delivers it into the conversation. The page polls the
// list every second while the conversation is open.
import { currentIdentity, productRequest, requireIdentity } from '../../api/client';
import { sendUpload } from '../../api/keptRequest';
import { uploadSource } from '../media/mediaApi';
import { carriedText, unlessRefused } from '../../api/errors';

export const RECORDING_POLL_MS = 1000;
export const RECORDING_FAILED = 'Recording processing failed. Retry or remove this request.';

export type RecordingStatus = 'uploading' | 'processing' | 'delivered' | 'failed' | 'stopped';
const STATUSES: readonly string[] = ['uploading', 'processing', 'delivered', 'failed', 'stopped'];

export interface RecordingTask {
  id: string;
  sessionId: string;
  status: RecordingStatus;
  text: string;
  entries: Array<{ name: string; source: string | null }>;
  createdAt: string;
  error: string;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

const INVALID = 'The recording request could not be confirmed. Try again.';

// One task as the service describes it; anything without an id, a session or a known status is
// not a recording message.
export function readTask(value: unknown): RecordingTask | null {
  if (!isRecord(value)) return null;
  const { id, sessionId, status } = value;
  if (typeof id !== 'string' || id === '' || typeof sessionId !== 'string' || sessionId === '') return null;
  if (typeof status !== 'string' || !STATUSES.includes(status)) return null;
  const entries = Array.isArray(value.entries)
    ? value.entries.filter(isRecord).map((e) => ({ name: typeof e.name === 'string' ? e.name : '', source: typeof e.source === 'string' ? e.source : null }))
    : [];
  return {
    id,
    sessionId,
    status: status as RecordingStatus,
    text: typeof value.text === 'string' ? value.text : '',
    entries,
    createdAt: typeof value.createdAt === 'string' ? value.createdAt : '',
    error: typeof value.error === 'string' ? value.error : '',
  };
}

function taskOf(body: unknown): RecordingTask {
  const task = readTask(isRecord(body) ? body.task : null);
  if (!task) throw new Error(INVALID);
  return task;
}

export async function listRecordings(signal?: AbortSignal): Promise<RecordingTask[]> {
  const body = await productRequest<unknown>('/v1/recording-messages', { signal }).then(unlessRefused);
  const tasks = isRecord(body) && Array.isArray(body.tasks) ? body.tasks : [];
  return tasks.map(readTask).filter((t): t is RecordingTask => t !== null);
}

// A recording still on its way: the conversation may hold only one.
export function isPending(task: RecordingTask): boolean {
  return task.status === 'uploading' || task.status === 'processing';
}

export function pendingFor(tasks: RecordingTask[], sessionId: string): boolean {
  return tasks.some((t) => t.sessionId === sessionId && isPending(t));
}

// The recordings a conversation shows: those not yet delivered (a delivered one is a turn now).
export function shownFor(tasks: RecordingTask[], sessionId: string): RecordingTask[] {
  return tasks.filter((t) => t.sessionId === sessionId && t.status !== 'delivered' && t.status !== 'stopped');
}

// "uploading" that no upload of this page carries on (the page was reloaded, or another window
// sent it): the upload stopped and the message waits to be removed or sent again.
export const RECORDING_UPLOAD_STOPPED = 'The upload of this recording stopped. Remove it to send the recording again.';

export function recordingStatusText(task: RecordingTask): string {
  if (task.status === 'uploading') return 'Uploading recording…';
  if (task.status === 'processing') return 'Analyzing original recording…';
  if (task.status === 'failed') return RECORDING_FAILED;
  return '';
}

export interface RecordingMessage {
  requestId: string;
  sessionId: string;
  workspace: string;
  agent: string;
  conversationMode: 'task' | 'chat';
  text: string;
}

// An upload that failed after the service created the message: the message waits, still
// "uploading", until the same request is sent again or it is removed.
export class RecordingUploadError extends Error {
  constructor(readonly task: RecordingTask, readonly reason: unknown) {
    super(carriedText(reason));
  }
}

// Creates the message, then uploads and attaches each file in order. The request id goes with
// the message so a retried call is the same message (the service answers the one it holds).
// `onCreated` learns the message's id before its files go up. Once another account has signed in
// nothing more is sent: the next file would go up, and be charged, as that account.
export async function sendRecording(
  message: RecordingMessage,
  files: File[],
  onCreated?: (task: RecordingTask) => void,
  account = currentIdentity(),
): Promise<RecordingTask> {
  requireIdentity(account);
  let task = taskOf(
    await productRequest('/v1/recording-messages', { method: 'POST', body: { ...message, entries: files.map((f) => ({ name: f.name })) } }).then(unlessRefused),
  );
  onCreated?.(task);
  try {
    for (const [index, file] of files.entries()) {
      requireIdentity(account);
      const source = await sendUpload(`recording:${task.id}:${index}`, file, () => uploadSource(file, 'recording'));
      requireIdentity(account);
      task = taskOf(await productRequest(`/v1/recording-messages/${encodeURIComponent(task.id)}/source`, { method: 'POST', body: { index, sourceId: source.id } }).then(unlessRefused));
    }
  } catch (error) {
    throw new RecordingUploadError(task, error);
  }
  return task;
}

export async function recordingAction(id: string, action: 'retry' | 'remove'): Promise<void> {
  await productRequest(`/v1/recording-messages/${encodeURIComponent(id)}/${action}`, { method: 'POST', body: {} }).then(unlessRefused);
}
