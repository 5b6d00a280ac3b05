// The recording messages of the open conversation: polled every second while the view runs,
// shown in the thread until they are delivered, with retry and remove when they fail.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useLocale } from '../../i18n/LocaleContext';
import { Icon } from '../../ui/Icon';
import {
  listRecordings,
  recordingAction,
  RECORDING_FAILED,
  RECORDING_POLL_MS,
  RecordingUploadError,
  recordingStatusText,
  sendRecording,
  shownFor,
  type RecordingMessage,
  type RecordingTask,
} from './recordings';

// A recording this page sends: the files stay with it so a failed upload can be sent again as
// the same message.
interface Upload {
  message: RecordingMessage;
  files: File[];
  // The failure, once the upload broke off; empty while it runs.
  failure: string;
}

export interface Recordings {
  tasks: RecordingTask[];
  // Recording messages whose upload from this page failed, by task id, with the reason.
  failedUploads: Map<string, string>;
  refresh(): void;
  send(message: RecordingMessage, files: File[]): Promise<void>;
  retryUpload(taskId: string): Promise<void>;
}

export function useRecordings(): Recordings {
  const [tasks, setTasks] = useState<RecordingTask[]>([]);
  const [tick, setTick] = useState(0);
  const uploads = useRef(new Map<string, Upload>());
  const [failedUploads, setFailed] = useState(new Map<string, string>());
  const publish = useCallback(() => {
    setFailed(new Map([...uploads.current].filter(([, u]) => u.failure !== '').map(([id, u]) => [id, u.failure])));
  }, []);
  useEffect(() => {
    const controller = new AbortController();
    const load = () => listRecordings(controller.signal).then(setTasks).catch(() => undefined);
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
      try {
        const task = await sendRecording(message, files);
        uploads.current.delete(task.id);
      } catch (error) {
        if (!(error instanceof RecordingUploadError)) throw error;
        uploads.current.set(error.task.id, { message, files, failure: error.message || RECORDING_FAILED });
      } finally {
        publish();
        refresh();
      }
    },
    [publish, refresh],
  );
  const retryUpload = useCallback(
    async (taskId: string) => {
      const upload = uploads.current.get(taskId);
      if (!upload) return;
      uploads.current.set(taskId, { ...upload, failure: '' });
      publish();
      await send(upload.message, upload.files).catch((error: unknown) => {
        uploads.current.set(taskId, { ...upload, failure: error instanceof Error ? error.message : String(error) });
        publish();
      });
    },
    [publish, send],
  );
  // A removed message has nothing left to upload.
  useEffect(() => {
    const known = new Set(tasks.map((t) => t.id));
    let changed = false;
    for (const [id, upload] of uploads.current) {
      if (upload.failure !== '' && !known.has(id)) {
        uploads.current.delete(id);
        changed = true;
      }
    }
    if (changed) publish();
  }, [tasks, publish]);
  return { tasks, failedUploads, refresh, send, retryUpload };
}

export function RecordingCards({ recordings, sessionId }: { recordings: Recordings; sessionId: string }) {
  const { t } = useLocale();
  const [busy, setBusy] = useState('');
  const act = (task: RecordingTask, action: 'retry' | 'remove') => {
    setBusy(task.id);
    // A message whose upload broke off here is retried by uploading it again as the same request.
    const work = action === 'retry' && recordings.failedUploads.has(task.id) ? recordings.retryUpload(task.id) : recordingAction(task.id, action);
    work
      .catch(() => undefined)
      .finally(() => {
        setBusy('');
        recordings.refresh();
      });
  };
  return (
    <>
      {shownFor(recordings.tasks, sessionId).map((task) => {
        const uploadFailure = task.status === 'uploading' ? recordings.failedUploads.get(task.id) : undefined;
        const failed = task.status === 'failed' || uploadFailure !== undefined;
        return (
          <div key={task.id} className={`recording-card ${task.status}`} data-testid="recording-card" data-status={uploadFailure !== undefined ? 'upload-failed' : task.status}>
            <Icon name="AudioLines" size={15} />
            <div className="grow">
              <div className="recording-names">{task.entries.map((e) => e.name).join(', ')}</div>
              {task.text ? <div className="muted">{task.text}</div> : null}
              <div className={failed ? 'recording-error' : 'muted'}>{t(failed ? RECORDING_FAILED : recordingStatusText(task))}</div>
              {uploadFailure ? <div className="muted">{t(uploadFailure)}</div> : null}
            </div>
            {failed ? (
              <div className="actions">
                <button className="btn small" disabled={busy === task.id} onClick={() => act(task, 'retry')}>
                  {t('Retry')}
                </button>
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
