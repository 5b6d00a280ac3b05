// "Desktop & Downloads organizer": preview a folder's organization, run it, undo the last run.
import { useCallback, useEffect, useRef, useState } from 'react';
import { rejectionMessage } from '../../i18n/errorText';
import { useLocale } from '../../i18n/LocaleContext';
import { pickFolder } from '../../native/desktop';
import {
  executeOrganization, lastName, organizerHistory, planOrganization, previewShown, undoOrganization, type OrganizerPlan, type OrganizerReceipt,
} from '../../native/organizer';

export function OrganizerCard() {
  const { t } = useLocale();
  const [plan, setPlan] = useState<OrganizerPlan | null>(null);
  const [history, setHistory] = useState<OrganizerReceipt[]>([]);
  const [busy, setBusy] = useState(false);
  // A failure keeps its rejection, shown in the current language with `text` as the fallback.
  const [message, setMessage] = useState<{ text: string; vars?: Record<string, string | number>; error?: { reason: unknown } } | null>(null);

  // Why the run history could not be read (then the undo it would offer is missing), with a retry.
  const [historyFailure, setHistoryFailure] = useState<{ reason: unknown } | null>(null);

  // Only the latest read is shown: the read made on opening can answer after the one made after a
  // run, and would take the run's undo away.
  const reads = useRef(0);
  const loadHistory = useCallback(async () => {
    const read = ++reads.current;
    try {
      const receipts = await organizerHistory();
      if (read !== reads.current) return;
      setHistory(receipts);
      setHistoryFailure(null);
    } catch (reason) {
      if (read !== reads.current) return;
      setHistoryFailure({ reason });
    }
  }, []);

  useEffect(() => {
    void loadHistory();
  }, [loadHistory]);

  // One organizer action at a time: the buttons are disabled while one runs.
  const act = async (work: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };

  const preview = () => act(async () => {
    setMessage(null);
    let root: string | null;
    try {
      root = await pickFolder();
    } catch (reason) {
      setMessage({ text: 'Could not preview this folder.', error: { reason } });
      return;
    }
    if (!root) return;
    try {
      setPlan(await planOrganization(root));
    } catch (reason) {
      setPlan(null);
      setMessage({ text: 'Could not preview this folder.', error: { reason } });
    }
  });

  const run = () => act(async () => {
    if (!plan) return;
    try {
      const moved = await executeOrganization(plan.plan_id);
      // The run's receipt is read first, so the message never points at an undo not yet shown.
      await loadHistory();
      setPlan(null);
      setMessage({ text: 'Moved {count} files. You can undo this run below.', vars: { count: moved } });
    } catch (reason) {
      // A failed run uses its preview up (the desktop has put back what it moved): moving again
      // needs a new preview, so the used one is not offered for a retry that cannot succeed.
      setPlan(null);
      setMessage({ text: 'Could not organize this folder.', error: { reason } });
      await loadHistory();
    }
  });

  const undo = (receipt: OrganizerReceipt) => act(async () => {
    try {
      const restored = await undoOrganization(receipt.journal_id);
      await loadHistory();
      setMessage({ text: 'Restored {count} files to their original locations.', vars: { count: restored } });
    } catch (reason) {
      setMessage({ text: 'Could not undo this run.', error: { reason } });
    }
  });

  const shown = plan ? previewShown(plan) : null;
  const last = history[0];
  return (
    <section className="card panel settings-card" data-card="organizer">
      <h2>{t('Desktop & Downloads organizer')}</h2>
      <p className="muted">{t('Sort a folder’s loose files into category folders. Nothing is deleted, and each run can be undone.')}</p>
      <div className="actions">
        <button className="btn" disabled={busy} onClick={() => void preview()}>{t('Choose folder and preview')}</button>
      </div>
      {plan && shown ? (
        <div className="organizer-plan" data-organizer="preview">
          <div className="vrow-sub">
            {t('{ready} ready · {conflicts} conflicts · {skipped} untouched', { ready: plan.ready_count, conflicts: plan.conflict_count, skipped: plan.skipped_count })}
          </div>
          <ul className="deps">
            {shown.shown.map((item, index) => (
              <li key={`${item.name}-${index}`}>
                <span>{item.name}</span>
                <span className="muted">{item.status === 'conflict' ? t('Conflict') : `→ ${item.category}`}</span>
              </li>
            ))}
          </ul>
          {shown.more > 0 ? <div className="vrow-sub">{t('and {count} more…', { count: shown.more })}</div> : null}
          <div className="actions">
            <button className="btn primary" disabled={busy || plan.ready_count === 0} onClick={() => void run()}>
              {t('Move {count} files', { count: plan.ready_count })}
            </button>
          </div>
        </div>
      ) : null}
      {message ? <div className={message.error ? 'notice error' : 'notice'} role="status">{message.error ? rejectionMessage(message.error.reason, message.text, t) : t(message.text, message.vars)}</div> : null}
      {historyFailure ? (
        <div className="notice error" role="alert" data-organizer="history-failure">
          {rejectionMessage(historyFailure.reason, 'Could not read the organizer history.', t)}{' '}
          <button className="btn small" disabled={busy} onClick={() => void loadHistory()}>{t('Retry')}</button>
        </div>
      ) : null}
      {last ? (
        <div className="vrow" data-organizer="history">
          <div className="vrow-main vrow-sub">{t('Last run: {count} files in {folder}', { count: last.moved_count, folder: lastName(last.root) })}</div>
          <button className="btn" disabled={busy} onClick={() => void undo(last)}>{t('Undo last run')}</button>
        </div>
      ) : null}
    </section>
  );
}
