// The confirmation before a task is deleted, shared by the sidebar and the Projects view.
import { useState } from 'react';
import { deleteSession, type SessionSummary } from '../../api/endpoints';
import { deletionReason } from '../../api/errors';
import { useLocale } from '../../i18n/LocaleContext';
import { sessionTitle } from '../navigation';

export function DeleteTaskDialog({ session, onClose, onDeleted }: { session: SessionSummary; onClose(): void; onDeleted(): void }) {
  const { t } = useLocale();
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const title = t(sessionTitle(session));

  const remove = async () => {
    setBusy(true);
    const answer = await deleteSession(session.session_id);
    setBusy(false);
    // A retry that finds no such task: the attempt whose answer was lost deleted it.
    const goneOnRetry = failure !== null && (answer.code === 'SESSION_NOT_FOUND' || answer.code === 'HTTP_404');
    if (answer.ok || goneOnRetry) onDeleted();
    else setFailure(deletionReason(answer, t));
  };

  return (
    <div className="overlay" onClick={(e) => e.stopPropagation()}>
      <div className="card confirm" role="alertdialog" aria-modal="true">
        <h2>{t('Delete “{title}”? This cannot be undone.', { title })}</h2>
        <p>{t('Its conversation and task workspace will be permanently removed. Published snapshots and project outputs are kept.')}</p>
        {failure ? <div className="notice error">{failure}</div> : null}
        <div className="actions">
          <button className="btn" onClick={onClose}>
            {t('Cancel')}
          </button>
          <button className="btn primary" disabled={busy} onClick={() => void remove()}>
            {busy ? t('Deleting…') : failure ? t('Retry deletion') : t('Delete permanently')}
          </button>
        </div>
      </div>
    </div>
  );
}
