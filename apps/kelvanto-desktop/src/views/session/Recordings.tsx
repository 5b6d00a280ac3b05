// The recording messages of the open conversation: polled every second while the view runs,
// shown in the thread until they are delivered, with retry and remove when they fail.
import { useCallback, useEffect, useState, useSyncExternalStore } from 'react';
import { currentIdentity } from '../../api/client';
import { presentFailure } from '../../api/errors';
import { useLocale } from '../../i18n/LocaleContext';
import { Icon } from '../../ui/Icon';
import {
  listRecordings,
  recordingAction,
  RECORDING_FAILED,
  RECORDING_POLL_MS,
  RECORDING_UPLOAD_STOPPED,
  RecordingUploadError,
  recordingStatusText,
  sendRecording,
  shownFor,
  type RecordingMessage,
  type RecordingTask,
} from './recordings';
import { shownFailure } from '../../api/errors';

// A recording this page sent whose upload broke off: the files stay with it so it can be sent
// again as the same message.
interface Upload {
  message: RecordingMessage;
  files: File[];
  // The account it was sent as: only that account sends its files again.
  account: string;
  // The failure, once the upload broke off; empty while a retry runs.
  failure: string;
  // Whether a listing has shown the message: only then does its absence mean it was removed.
  listed: boolean;
  // A message sent whole that the service then lost (gone from its list before it was delivered,
  // as after a restart): the message as last listed, shown with the files to send it again.
  lost?: RecordingTask;
}

// Recordings sent whole and not yet delivered, with their files, by task id: should one vanish from
// the service's list before it is delivered (the service restarted and lost it), the page says so
// and can send it again, rather than lose it without a word.
const held = new Map<string, { message: RecordingMessage; files: File[]; account: string; last: RecordingTask | null }>();

export const RECORDING_NOT_RECEIVED = 'This recording was not received: the service stopped before it took it. Send it again, or remove it.';

// Kept for the page's lifetime, not the view's: the view is rebuilt for each conversation, and a
// card that lost its files could neither be retried as the same message nor make way for a new one.
const uploads = new Map<string, Upload>();
// The messages whose files this page is uploading right now.
const uploading = new Set<string>();
const listeners = new Set<() => void>();
let snapshot: { failures: Map<string, string>; uploading: Set<string> } = { failures: new Map(), uploading: new Set() };

// What this page shows has changed: its views read it again.
function show(): void {
  snapshot = {
    failures: new Map([...uploads].filter(([, u]) => u.failure !== '').map(([id, u]) => [id, u.failure])),
    uploading: new Set(uploading),
  };
  for (const listener of [...listeners]) listener();
}

// This page's own uploads have changed: its views and the page's other windows hear of it.
function publish(): void {
  show();
  announce();
}

// The page's other windows say which recordings they are uploading, and say it again while they
// do: a recording one of them carries is on its way, not stopped. A window that goes quiet (closed,
// or gone with its upload) no longer counts once it has missed a few of its repeats.
export const UPLOAD_HEARTBEAT_MS = 2000;
const HEARD_FOR_MS = UPLOAD_HEARTBEAT_MS * 3;
// How long a new window listens before it calls an upload stopped.
const LISTEN_FIRST_MS = 500;
export const RECORDING_UPLOADS_CHANNEL = 'kelvanto:recording-uploads';
const windowId = Math.random().toString(36).slice(2);
const elsewhere = new Map<string, { ids: string[]; at: number }>();
const channel = typeof BroadcastChannel === 'undefined' ? null : new BroadcastChannel(RECORDING_UPLOADS_CHANNEL);
const listeningSince = Date.now();
let heartbeat: ReturnType<typeof setInterval> | null = null;

function announce(): void {
  if (!channel) return;
  channel.postMessage({ window: windowId, uploading: [...uploading] });
  if (uploading.size > 0 && heartbeat === null) heartbeat = setInterval(announce, UPLOAD_HEARTBEAT_MS);
  if (uploading.size === 0 && heartbeat !== null) {
    clearInterval(heartbeat);
    heartbeat = null;
  }
}

if (channel) {
  channel.onmessage = (event: MessageEvent) => {
    const data: unknown = event.data;
    if (!data || typeof data !== 'object') return;
    const { window: from, uploading: ids, ask } = data as { window?: unknown; uploading?: unknown; ask?: unknown };
    if (ask === true) {
      if (uploading.size > 0) announce();
      return;
    }
    if (typeof from !== 'string' || from === windowId || !Array.isArray(ids)) return;
    elsewhere.set(from, { ids: ids.filter((id): id is string => typeof id === 'string'), at: Date.now() });
    // Shown, not announced: an answer to every announcement would have two windows echo each
    // other without end, and three multiply the echoes until the page runs out of memory.
    show();
  };
  channel.postMessage({ ask: true });
  if (typeof window !== 'undefined') window.addEventListener('pagehide', () => channel.postMessage({ window: windowId, uploading: [] }));
}

// Whether another window of the page is uploading the recording now, or may be (this window
// has only just started listening).
function uploadingElsewhere(taskId: string): boolean {
  if (!channel) return false;
  const now = Date.now();
  if (now - listeningSince < LISTEN_FIRST_MS) return true;
  return [...elsewhere.values()].some((w) => now - w.at < HEARD_FOR_MS && w.ids.includes(taskId));
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

// Everything kept, forgotten: the state of a page that has just started.
export function forgetRecordings(): void {
  uploads.clear();
  held.clear();
  uploading.clear();
  publish();
}

const RETRY_FAILED = 'Could not retry this recording.';
const REMOVE_FAILED = 'Could not remove this recording.';

// A message the service lost stays lost until it is sent again whole: a failed resend keeps its card.
function failUpload(taskId: string, message: RecordingMessage, files: File[], account: string, failure: string): void {
  const was = uploads.get(taskId);
  uploads.set(taskId, { message, files, account, failure, listed: was?.listed ?? false, ...(was?.lost !== undefined ? { lost: was.lost } : {}) });
  publish();
}

export interface Recordings {
  tasks: RecordingTask[];
  // Recording messages whose upload from this page failed, by task id, with the reason.
  failedUploads: Map<string, string>;
  // Recording messages whose files this page is uploading now.
  uploadingHere: Set<string>;
  // Whether the page still holds a message's files, so it can upload them again.
  holdsFiles(taskId: string): boolean;
  refresh(): void;
  send(message: RecordingMessage, files: File[]): Promise<void>;
  retryUpload(taskId: string): Promise<void>;
  // Removes a message the service lost from this page; false for one the service holds.
  forget(taskId: string): boolean;
}

const NONE: RecordingTask[] = [];

export function useRecordings(): Recordings {
  // Null until the first listing: an empty list before it says nothing about what was removed.
  // The service lists only the signed-in account's messages: a listing says nothing of another's.
  const [listing, setListing] = useState<{ tasks: RecordingTask[]; account: string } | null>(null);
  const listed = listing?.tasks ?? null;
  const [tick, setTick] = useState(0);
  const { failures: failedUploads, uploading: uploadingHere } = useSyncExternalStore(subscribe, () => snapshot);
  useEffect(() => {
    const controller = new AbortController();
    const load = () => {
      const account = currentIdentity();
      return listRecordings(controller.signal)
        .then((tasks) => {
          if (currentIdentity() === account) setListing({ tasks, account });
        })
        .catch(() => undefined);
    };
    void load();
    const timer = setInterval(load, RECORDING_POLL_MS);
    return () => {
      controller.abort();
      clearInterval(timer);
    };
  }, [tick]);
  const refresh = useCallback(() => setTick((n) => n + 1), []);
  // Throws when the service did not take the message; a later upload failure stays on its card.
  const send = useCallback(
    async (message: RecordingMessage, files: File[]) => {
      let created = '';
      const account = currentIdentity();
      try {
        const task = await sendRecording(
          message,
          files,
          (t) => {
            created = t.id;
            uploading.add(t.id);
            publish();
          },
          account,
        );
        uploads.delete(task.id);
        held.set(task.id, { message, files, account, last: null });
      } catch (error) {
        if (!(error instanceof RecordingUploadError)) throw error;
        failUpload(error.task.id, message, files, account, shownFailure(RECORDING_FAILED, error.reason));
      } finally {
        uploading.delete(created);
        publish();
        refresh();
      }
    },
    [refresh],
  );
  const retryUpload = useCallback(
    async (taskId: string) => {
      const upload = uploads.get(taskId);
      if (!upload || upload.account !== currentIdentity()) return;
      uploads.set(taskId, { ...upload, failure: '' });
      publish();
      await send(upload.message, upload.files)
        .then(() => {
          // Sent again whole, the lost message is the service's new one.
          if (uploads.get(taskId)?.lost !== undefined && uploads.get(taskId)?.failure === '') {
            uploads.delete(taskId);
            publish();
          }
        })
        .catch((error: unknown) => {
          failUpload(taskId, upload.message, upload.files, upload.account, shownFailure(RECORDING_FAILED, error));
        });
    },
    [send],
  );
  // A removed message, here or in another window, has nothing left to upload.
  useEffect(() => {
    if (listing === null) return;
    const { tasks: listed, account } = listing;
    const known = new Set(listed.map((t) => t.id));
    let changed = false;
    for (const [id, sent] of held) {
      if (sent.account !== account) continue;
      const task = listed.find((t) => t.id === id);
      if (task && task.status !== 'uploading' && task.status !== 'processing') held.delete(id);
      else if (task) sent.last = task;
      else if (sent.last !== null) {
        // Listed once, gone before it was delivered: the service lost it.
        held.delete(id);
        uploads.set(id, { message: sent.message, files: sent.files, account: sent.account, failure: RECORDING_NOT_RECEIVED, listed: false, lost: sent.last });
        changed = true;
      }
    }
    for (const [id, upload] of uploads) {
      if (upload.account !== account) continue;
      if (known.has(id)) upload.listed = true;
      else if (upload.listed && upload.failure !== '') {
        uploads.delete(id);
        changed = true;
      }
    }
    if (changed) publish();
  }, [listing]);
  // A lost message is shown, as it was last listed, until it is sent again or removed here.
  const lost = [...uploads].filter(([id, u]) => u.lost !== undefined && u.failure !== '' && !(listed ?? NONE).some((t) => t.id === id)).map(([, u]) => ({ ...u.lost!, status: 'uploading' as const }));
  const tasks = lost.length === 0 ? (listed ?? NONE) : [...(listed ?? NONE), ...lost];
  const forget = useCallback((taskId: string) => {
    if (uploads.get(taskId)?.lost === undefined) return false;
    uploads.delete(taskId);
    publish();
    return true;
  }, []);
  return { tasks, failedUploads, uploadingHere, holdsFiles, refresh, send, retryUpload, forget };
}

function holdsFiles(taskId: string): boolean {
  return uploads.get(taskId)?.account === currentIdentity();
}

export function RecordingCards({ recordings, sessionId }: { recordings: Recordings; sessionId: string }) {
  const { t } = useLocale();
  const [busy, setBusy] = useState('');
  const [failure, setFailure] = useState<{ id: string; text: string } | null>(null);
  const act = (task: RecordingTask, action: 'retry' | 'remove') => {
    setBusy(task.id);
    // A message whose upload broke off here is retried by uploading it again as the same request.
    // One the service lost is removed here alone: the service has nothing to remove.
    if (action === 'remove' && recordings.forget(task.id)) {
      setBusy('');
      return;
    }
    const work = action === 'retry' && recordings.holdsFiles(task.id) ? recordings.retryUpload(task.id) : recordingAction(task.id, action);
    setFailure(null);
    work
      .catch((error: unknown) => setFailure({ id: task.id, text: presentFailure(action === 'retry' ? RETRY_FAILED : REMOVE_FAILED, error, t) }))
      .finally(() => {
        setBusy('');
        recordings.refresh();
      });
  };
  return (
    <>
      {shownFor(recordings.tasks, sessionId).map((task) => {
        const uploadFailure = task.status === 'uploading' ? recordings.failedUploads.get(task.id) : undefined;
        // Still "uploading" with no upload of this page or another window behind it: only removing
        // (or sending its files again, when this page has them) moves it on.
        const stalled = task.status === 'uploading' && uploadFailure === undefined && !recordings.uploadingHere.has(task.id) && !uploadingElsewhere(task.id);
        const failed = task.status === 'failed' || uploadFailure !== undefined;
        const notReceived = uploadFailure === RECORDING_NOT_RECEIVED;
        const retriable = task.status === 'failed' || recordings.holdsFiles(task.id);
        return (
          <div key={task.id} className={`recording-card ${task.status}`} data-testid="recording-card" data-status={notReceived ? 'not-received' : uploadFailure !== undefined ? 'upload-failed' : stalled ? 'upload-stopped' : task.status}>
            <Icon name="AudioLines" size={15} />
            <div className="grow">
              <div className="recording-names">{task.entries.map((e) => e.name).join(', ')}</div>
              {task.text ? <div className="muted">{task.text}</div> : null}
              <div className={failed || stalled ? 'recording-error' : 'muted'}>{t(notReceived ? RECORDING_NOT_RECEIVED : failed ? RECORDING_FAILED : stalled ? RECORDING_UPLOAD_STOPPED : recordingStatusText(task))}</div>
              {uploadFailure && !notReceived ? <div className="muted">{t(uploadFailure)}</div> : null}
              {failure?.id === task.id ? (
                <div className="notice error" role="alert">
                  {failure.text}
                </div>
              ) : null}
            </div>
            {failed || stalled ? (
              <div className="actions">
                {retriable ? (
                  <button className="btn small" disabled={busy === task.id} onClick={() => act(task, 'retry')}>
                    {t('Retry')}
                  </button>
                ) : null}
                <button className="btn small ghost" disabled={busy === task.id} onClick={() => act(task, 'remove')}>
                  {t('Remove')}
                </button>
              </div>
            ) : (
              <span className="boot-spinner" style={{ width: 14, height: 14 }} />
            )}
          </div>
        );
      })}
    </>
  );
}
