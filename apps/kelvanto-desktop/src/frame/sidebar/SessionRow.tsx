// A task row of the sidebar: title, status marks and the "Session actions" menu.
import { useState } from 'react';
import { patchSession, type SessionSummary } from '../../api/endpoints';
import { presentFailure } from '../../api/errors';
import { useLocale } from '../../i18n/LocaleContext';
import { Icon } from '../../ui/Icon';
import { sessionTitle } from '../navigation';
import { DeleteTaskDialog } from './DeleteTaskDialog';
import { changeBody, changeFailureSentence, type SessionChange } from './sessionActions';

export function SessionRow({ session, active, onOpen, onChanged }: { session: SessionSummary; active: boolean; onOpen(): void; onChanged(): void }) {
  const { t } = useLocale();
  const [menu, setMenu] = useState(false);
  const [confirm, setConfirm] = useState(false);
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
        <DeleteTaskDialog
          session={session}
          onClose={() => setConfirm(false)}
          onDeleted={() => {
            setConfirm(false);
            onChanged();
          }}
        />
      ) : null}
    </div>
  );
}
