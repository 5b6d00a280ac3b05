// The conversation view: its top bar (title, kind, task/chat switch) over the conversation.
import { useFrame } from '../../frame/FrameContext';
import { sessionTitle, visibleSessions } from '../../frame/navigation';
import { TopBar } from '../../frame/TopBar';
import type { ViewProps } from '../../frame/viewTable';
import { useLocale } from '../../i18n/LocaleContext';
import { ConversationView } from './ConversationView';

export function SessionView(_props: ViewProps) {
  const { t } = useLocale();
  const { conversation, health, sessions, models, newTask } = useFrame();
  const current = visibleSessions(sessions.sessions).find((s) => s.session_id === conversation.id);
  const title = current ? t(sessionTitle(current)) : conversation.mode === 'chat' ? t('New chat') : t('New task');
  const preferredModel = current?.model || (typeof health?.model === 'string' ? health.model : '') || models[0]?.id || '';
  return (
    <>
      <TopBar>
        <div className="topbar-title">
          <span data-testid="conversation-title">{title}</span>
          <span className="badge">{conversation.mode === 'chat' ? t('Chat') : t('Task')}</span>
        </div>
        {health?.text_chat_enabled === true ? (
          <div className="segmented" role="group" aria-label={t('Conversation type')}>
            {(['task', 'chat'] as const).map((mode) => (
              <button key={mode} className={conversation.mode === mode ? 'on' : ''} onClick={() => conversation.mode !== mode && newTask({ mode })}>
                {mode === 'task' ? t('Task') : t('Chat')}
              </button>
            ))}
          </div>
        ) : null}
      </TopBar>
      <div className="view-body">
      <ConversationView
        key={conversation.id}
        sessionId={conversation.id}
        isNew={conversation.isNew}
        mode={conversation.mode}
        agent={conversation.agent}
        workspace={conversation.workspace}
        start={conversation.start}
        models={models}
        preferredModel={preferredModel}
        onTurnDone={sessions.reload}
        onTitle={sessions.reload}
      />
      </div>
    </>
  );
}
