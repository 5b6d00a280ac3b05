// A task row of the sidebar: title, status marks and the "Session actions" menu.
import { useState } from 'react';
import { deleteSession, patchSession, type SessionSummary } from '../../api/endpoints';
import { deletionReason, presentFailure } from '../../api/errors';
import { useLocale } from '../../i18n/LocaleContext';
import { Icon } from '../../ui/Icon';
import { sessionTitle } from '../navigation';
import { changeBody, changeFailureSentence, type SessionChange } from './sessionActions';

export function SessionRow({ session, active, onOpen, onChanged }: { session: SessionSummary; active: boolean; onOpen(): void; onChanged(): void }) {
  const { t } = useLocale();
  const [menu, setMenu] = useState(false);
  const [confirm, setConfirm] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const title = t(sessionTitle(session));

  const change = async (next: SessionChange) => {
    setMenu(false);
    try {
      const ok = await patchSession(session.session_id, changeBody(next));
      if (!ok && next.kind === 'archive') throw new Error('not acknowledged');
    } catch (error) {
      window.alert(presentFailure(t(changeFailureSentence(next), { title }), error, t));
    }
    onChanged();
  };

  const remove = async () => {
    setBusy(true);
    const answer = await deleteSession(session.session_id);
    setBusy(false);
    if (answer.ok) {
      setConfirm(false);
      onChanged();
    } else {
      setFailure(deletionReason(answer, t));
    }
  };

  return (
    <div className={`row ${active ? 'active' : ''}`} onClick={onOpen} data-testid="session-row">
      {session.liveness === 'running' ? <span className="dot" /> : <Icon name="MessageSquare" size={15} />}
      <span className="row-title">{title}</span>
      {session.execution?.state === 'partial' && session.liveness !== 'running' ? <span className="badge">{t('Partially completed')}</span> : null}
      <span className={`row-actions ${menu ? 'open' : ''}`}>
        <button
          className="icon-btn"
          aria-label={t('Session actions')}
          onClick={(e) => {
            e.stopPropagation();
            setMenu((m) => !m);
          }}
        >
          <Icon name="Ellipsis" size={15} />
        </button>
      </span>
      {menu ? (
        <div className="menu" style={{ right: 4, top: 30 }} onClick={(e) => e.stopPropagation()}>
          <button
            onClick={() => {
              const next = window.prompt(t('Rename'), session.title);
              if (next && next.trim() !== '') void change({ kind: 'rename', title: next.trim() });
              else setMenu(false);
            }}
          >
            <Icon name="Pencil" size={15} />
            {t('Rename')}
          </button>
          <button onClick={() => void change({ kind: 'pin', pinned: !session.pinned })}>
            <Icon name={session.pinned ? 'PinOff' : 'Pin'} size={15} />
            {session.pinned ? t('Unpin') : t('Pin')}
          </button>
          <button onClick={() => void change({ kind: 'archive', archived: !session.archived })}>
            <Icon name="Archive" size={15} />
            {session.archived ? t('Unarchive') : t('Archive')}
          </button>
          <button
            className="danger"
            onClick={() => {
              setMenu(false);
              setConfirm(true);
            }}
          >
            <Icon name="Trash" size={15} />
            {t('Delete')}
          </button>
        </div>
      ) : null}
      {confirm ? (
        <div className="overlay" onClick={(e) => e.stopPropagation()}>
          <div className="card confirm" role="alertdialog" aria-modal="true">
            <h2>{t('Delete “{title}”? This cannot be undone.', { title })}</h2>
            <p>{t('Its conversation and task workspace will be permanently removed. Published snapshots and project outputs are kept.')}</p>
            {failure ? <div className="notice error">{failure}</div> : null}
            <div className="actions">
              <button className="btn" onClick={() => setConfirm(false)}>
                {t('Cancel')}
              </button>
              <button className="btn primary" disabled={busy} onClick={() => void remove()}>
                {busy ? t('Deleting…') : failure ? t('Retry deletion') : t('Delete permanently')}
              </button>
            </div>
          </div>
        </div>
      ) : null}
    </div>
  );
}
