// A task row of the sidebar: title, status marks and the "Session actions" menu.
import { useContext, useState } from 'react';
import { patchSession, type SessionSummary } from '../../api/endpoints';
import { presentFailure } from '../../api/errors';
import { useLocale } from '../../i18n/LocaleContext';
import { Icon } from '../../ui/Icon';
import { usePageDialogs } from '../../ui/PageDialog';
import { FrameContext } from '../FrameContext';
import { sessionTitle } from '../navigation';
import { DeleteTaskDialog } from './DeleteTaskDialog';
import { changeBody, changeFailureSentence, type SessionChange } from './sessionActions';

export function SessionRow({ session, active, onOpen, onChanged }: { session: SessionSummary; active: boolean; onOpen(): void; onChanged(): void }) {
  const { t } = useLocale();
  const frame = useContext(FrameContext);
  const [menu, setMenu] = useState(false);
  const dialogs = usePageDialogs();
  const [confirm, setConfirm] = useState(false);
  // The archive change under way, shown in the row until the service answers.
  const [archiving, setArchiving] = useState<boolean | null>(null);
  const title = t(sessionTitle(session));
  const channels = session.subscriptions ?? [];
  const attention = session.attention ?? 0;
  // A new task the service does not have yet: nothing to rename, pin, archive or delete there.
  const unsent = frame?.unsentTasks?.some((s) => s.session_id === session.session_id) === true;

  const change = async (next: SessionChange) => {
    setMenu(false);
    if (next.kind === 'archive') setArchiving(next.archived);
    try {
      const ok = await patchSession(session.session_id, changeBody(next));
      // An answer that does not acknowledge the change did not make it: said like any failure.
      if (!ok) throw new Error('not acknowledged');
    } catch (error) {
      void dialogs.alert(presentFailure(t(changeFailureSentence(next), { title }), error, t));
    } finally {
      setArchiving(null);
    }
    onChanged();
  };

  return (
    <div className={`row ${active ? 'active' : ''}`} onClick={onOpen} data-testid="session-row">
      {session.liveness === 'running' ? <span className="dot" /> : <Icon name="MessageSquare" size={15} />}
      <span className="row-title">{title}</span>
      {channels.length > 0 ? (
        <span className="row-mark" title={channels.join(', ')} aria-label={channels.join(', ')} data-testid="channel-mark">
          <Icon name="Plug" size={13} />
        </span>
      ) : null}
      {session.execution?.state === 'partial' && session.liveness !== 'running' ? <span className="badge">{t('Partially completed')}</span> : null}
      {attention > 0 ? <span className="badge attention" data-testid="attention-count">{attention}</span> : null}
      {archiving !== null ? <span className="badge">{archiving ? t('Archiving…') : t('Restoring…')}</span> : null}
      {unsent ? null : <span className={`row-actions ${menu ? 'open' : ''}`}>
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
      </span>}
      {menu ? (
        <div className="menu" style={{ right: 4, top: 30 }} onClick={(e) => e.stopPropagation()}>
          <button
            onClick={async () => {
              setMenu(false);
              const next = await dialogs.prompt(t('Rename'), session.title);
              if (next && next.trim() !== '') void change({ kind: 'rename', title: next.trim() });
            }}
          >
            <Icon name="Pencil" size={15} />
            {t('Rename')}
          </button>
          <button onClick={() => void change({ kind: 'pin', pinned: !session.pinned })}>
            <Icon name={session.pinned ? 'PinOff' : 'Pin'} size={15} />
            {session.pinned ? t('Unpin') : t('Pin')}
          </button>
          <button onClick={() => void change({ kind: 'archive', archived: !session.archived })} disabled={archiving !== null}>
            <Icon name="Archive" size={15} />
            {archiving !== null ? (archiving ? t('Archiving…') : t('Restoring…')) : session.archived ? t('Unarchive') : t('Archive')}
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
            // The open task is gone: a fresh one takes its place rather than a conversation
            // whose next message would go to a task that no longer exists.
            if (active) frame?.newTask();
            onChanged();
          }}
        />
      ) : null}
      {dialogs.element}
    </div>
  );
}
