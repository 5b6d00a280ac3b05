// Model usage: the default video model and, where the company uses credits, when to be reminded
// of credit consumption.
import { useEffect, useRef, useState } from 'react';
import { getSettings, type ModelChoice } from '../../api/endpoints';
import { useFrame } from '../../frame/FrameContext';
import { useLocale } from '../../i18n/LocaleContext';
import { failureMessage, LoadFailure, Notice, SETTINGS_FAILURE, type Message } from './Notice';
import { REMINDER_MODES, reminderRequest, setCreditReminder, setDefaultVideoModel, type ReminderMode } from './manageApi';
import { useKept } from './useKept';
import { useLoad } from './useLoad';

function isMode(value: string): value is ReminderMode {
  return REMINDER_MODES.some((m) => m.mode === value);
}

// `onVideoModels` hears the video models the settings list, so usage can name them too.
export function UsageDefaults({ onVideoModels }: { onVideoModels?(models: ModelChoice[]): void } = {}) {
  const { t } = useLocale();
  const { status } = useFrame();
  const settings = useLoad(getSettings, 'Could not load the settings.');
  const [model, setModel] = useState('');
  // The model as read, and each choice since in the order made: the one shown is the latest
  // choice not refused (an earlier one may still be saving), else the model as read.
  const held = useRef('');
  const choices = useRef<Array<{ model: string; refused: boolean }>>([]);
  // The reminder as read or last saved, and a change not saved yet: kept while the page lives, so
  // leaving the tab before "Save" and coming back finds it as it was left.
  const [stored, setStored] = useState<{ mode: ReminderMode; threshold: string }>({ mode: 'never', threshold: '' });
  const [edit, setEdit] = useKept<{ mode: ReminderMode; threshold: string }>('credit-reminder');
  const editNow = useRef(edit);
  editNow.current = edit;
  const { mode, threshold } = edit ?? stored;
  const setMode = (next: ReminderMode) => setEdit({ mode: next, threshold });
  const setThreshold = (next: string) => setEdit({ mode, threshold: next });
  const [modelMessage, setModelMessage] = useState<Message>(null);
  const [reminderMessage, setReminderMessage] = useState<Message>(null);

  useEffect(() => {
    const data = settings.data;
    if (!data) return;
    setModel(data.default_video_model);
    onVideoModels?.(data.video_models);
    held.current = data.default_video_model;
    choices.current = [];
    const reminder = data.credit_reminder;
    if (reminder && isMode(reminder.mode)) setStored({ mode: reminder.mode, threshold: reminder.threshold > 0 ? String(reminder.threshold) : '' });
  }, [settings.data]);

  const chooseModel = (next: string) => {
    const choice = { model: next, refused: false };
    choices.current.push(choice);
    setModel(next);
    setModelMessage(null);
    setDefaultVideoModel(next).then(
      () => setModelMessage({ text: 'Saved.', error: false }),
      (e: unknown) => {
        choice.refused = true;
        setModel([...choices.current].reverse().find((c) => !c.refused)?.model ?? held.current);
        setModelMessage(failureMessage(e, SETTINGS_FAILURE));
      },
    );
  };
  const saveReminder = () => {
    const request = reminderRequest(mode, threshold);
    if ('problem' in request) return setReminderMessage({ text: request.problem, error: true });
    setReminderMessage(null);
    const saved = { mode, threshold };
    setCreditReminder(request.mode, request.threshold).then(
      () => {
        setStored(saved);
        // A change made while this one was saving stays the edit.
        const now = editNow.current;
        if (now === null || (now.mode === saved.mode && now.threshold === saved.threshold)) setEdit(null);
        setReminderMessage({ text: 'Saved on this device and shared across accounts. Balance, permissions and media consent are still checked.', error: false });
      },
      (e: unknown) => setReminderMessage(failureMessage(e, SETTINGS_FAILURE)),
    );
  };

  const data = settings.data;
  // Settings that could not be read say so with the retry that reads them again.
  if (!data) return <LoadFailure loaded={settings} />;
  return (
    <>
      <section className="card panel settings-card" data-card="video-model">
        <h2>{t('Default video model')}</h2>
        <p className="muted small">{t('New video tasks start with this model.')}</p>
        <select className="usage-select" aria-label={t('Default video model')} value={model} onChange={(e) => chooseModel(e.target.value)}>
          {model === '' ? <option value="">{t('Not chosen')}</option> : null}
          {data.video_models.map((m) => <option key={m.id} value={m.id}>{m.label}</option>)}
        </select>
        <Notice message={modelMessage} />
      </section>
      {status.credits_enabled ? (
        <section className="card panel settings-card" data-card="credit-reminder">
          <h2>{t('Credit consumption reminders')}</h2>
          <div className="segmented" role="radiogroup" aria-label={t('Credit consumption reminders')}>
            {REMINDER_MODES.map((m) => (
              <button key={m.mode} role="radio" aria-checked={mode === m.mode} className={mode === m.mode ? 'on' : ''} onClick={() => setMode(m.mode)}>
                {t(m.label)}
              </button>
            ))}
          </div>
          <div className="reminder-row">
            {mode === 'threshold' ? (
              <label className="small">{t('Remind when a task needs more than')}{' '}
                <input type="number" min={1} step={1} aria-label={t('Credit amount')} value={threshold} onChange={(e) => setThreshold(e.target.value)} />{' '}
                {t('credits')}
              </label>
            ) : null}
            <button className="btn small primary" onClick={saveReminder}>{t('Save')}</button>
          </div>
          <Notice message={reminderMessage} />
        </section>
      ) : null}
    </>
  );
}
