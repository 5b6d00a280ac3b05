// The recording messages of the open conversation: polled every second while the view runs,
// shown in the thread until they are delivered, with retry and remove when they fail.
import { useCallback, useEffect, useState } from 'react';
import { useLocale } from '../../i18n/LocaleContext';
import { Icon } from '../../ui/Icon';
import { listRecordings, recordingAction, recordingStatusText, RECORDING_POLL_MS, shownFor, type RecordingTask } from './recordings';

export function useRecordings(): { tasks: RecordingTask[]; refresh(): void } {
  const [tasks, setTasks] = useState<RecordingTask[]>([]);
  const [tick, setTick] = useState(0);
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
  return { tasks, refresh };
}

export function RecordingCards({ tasks, sessionId, onChanged }: { tasks: RecordingTask[]; sessionId: string; onChanged(): void }) {
  const { t } = useLocale();
  const [busy, setBusy] = useState('');
  const act = (task: RecordingTask, action: 'retry' | 'remove') => {
    setBusy(task.id);
    recordingAction(task.id, action)
      .catch(() => undefined)
      .finally(() => {
        setBusy('');
        onChanged();
      });
  };
  return (
    <>
      {shownFor(tasks, sessionId).map((task) => (
        <div key={task.id} className={`recording-card ${task.status}`} data-testid="recording-card" data-status={task.status}>
          <Icon name="AudioLines" size={15} />
          <div className="grow">
            <div className="recording-names">{task.entries.map((e) => e.name).join(', ')}</div>
            {task.text ? <div className="muted">{task.text}</div> : null}
            <div className={task.status === 'failed' ? 'recording-error' : 'muted'}>{t(recordingStatusText(task))}</div>
          </div>
          {task.status === 'failed' ? (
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
      ))}
    </>
  );
}
