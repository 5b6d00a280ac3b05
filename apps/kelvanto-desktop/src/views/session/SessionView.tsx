// The conversation view: its top bar (title, kind, task/chat switch, artifacts, side panel)
// over the conversation.
import { useCallback, useState } from 'react';
import { sessionSummary } from '../../api/endpoints';
import { useFrame } from '../../frame/FrameContext';
import { assistantLabel, sessionTitle, visibleSessions } from '../../frame/navigation';
import { TopBar } from '../../frame/TopBar';
import type { ViewProps } from '../../frame/viewTable';
import { useLocale } from '../../i18n/LocaleContext';
import { DEFAULT_PROJECT, projectOfTask } from '../../store/projects';
import { Icon } from '../../ui/Icon';
import { ConversationView } from './ConversationView';

// The list's title once the service gave one; until then the title the conversation was opened
// with (an automation run is opened before the list knows it), else what a new one is called.
function conversationTitle(listed: string | undefined, conversation: { mode: 'task' | 'chat'; title?: string }): string {
  const named = (title: string | undefined) => title !== undefined && title !== '' && title !== 'New session';
  if (named(listed)) return listed as string;
  if (named(conversation.title)) return conversation.title as string;
  if (listed !== undefined) return sessionTitle({ title: listed });
  return conversation.mode === 'chat' ? 'New chat' : 'New task';
}

// Where a branched chat came from, so it can offer the way back.
const branchedFrom = new Map<string, string>();

// The side panel opens by itself only where the conversation keeps its width beside it: in a
// small window it would squeeze the start screen's cards and the answers into a narrow column.
const SIDE_PANEL_ROOM = 1200;

export function SessionView(_props: ViewProps) {
  const { t } = useLocale();
  const { conversation, health, sessions, models, switchKind, openSession, projects, personas, navigate } = useFrame();
  const [panelOpen, setPanelOpen] = useState(() => window.innerWidth >= SIDE_PANEL_ROOM);
  const [artifactCount, setArtifactCount] = useState(0);
  const current = visibleSessions(sessions.sessions).find((s) => s.session_id === conversation.id);
  const title = t(conversationTitle(current?.title, conversation));
  const preferredModel = current?.model || (typeof health?.model === 'string' ? health.model : '') || models[0]?.id || '';
  const origin = branchedFrom.get(conversation.id);
  const projectId = projectOfTask(projects, conversation.id);
  const project = projectId === DEFAULT_PROJECT ? undefined : projects.projects.find((p) => p.id === projectId);
  const assistant = assistantLabel(
    sessionSummary(conversation.id, { agent: conversation.agent, workspace: conversation.workspace }),
    (id) => personas.find((p) => p.id === id)?.name ?? null,
  );
  const openById = useCallback(
    (id: string) => {
      const known = sessions.sessions.find((s) => s.session_id === id);
      openSession(known ?? sessionSummary(id, { workspace: conversation.workspace, agent: conversation.agent, conversation_mode: 'chat' }));
    },
    [sessions.sessions, openSession, conversation.workspace, conversation.agent],
  );
  return (
    <>
      <TopBar>
        <div className="topbar-title">
          <span data-testid="conversation-title">{title}</span>
          <span className="badge">{conversation.mode === 'chat' ? t('Chat') : t('Task')}</span>
          {project && conversation.mode === 'task' ? (
            <button className="btn small ghost" title={t('Projects')} onClick={() => navigate({ view: 'projects', projectId: project.id })}>
              <Icon name="Folder" size={13} />
              {project.name}
            </button>
          ) : null}
          {conversation.mode === 'task' ? <span className="muted topbar-sub">{t(assistant)}</span> : null}
          {origin ? (
            <button className="btn small ghost" onClick={() => openById(origin)}>
              {t('Original chat')}
            </button>
          ) : null}
        </div>
        {health?.text_chat_enabled === true ? (
          <div className="segmented" role="group" aria-label={t('Conversation type')}>
            {(['task', 'chat'] as const).map((mode) => (
              <button key={mode} className={conversation.mode === mode ? 'on' : ''} onClick={() => conversation.mode !== mode && switchKind(mode)}>
                {mode === 'task' ? t('Task') : t('Chat')}
              </button>
            ))}
          </div>
        ) : null}
        {conversation.mode === 'task' ? (
          <>
            <button className="btn small ghost" title={t('Show files this conversation produced')} onClick={() => setPanelOpen(true)}>
              {t('Artifacts')} <span className="count">{artifactCount}</span>
            </button>
            <button className="icon-btn" aria-label={panelOpen ? t('Hide side panel') : t('Show side panel')} title={panelOpen ? t('Hide side panel') : t('Show side panel')} onClick={() => setPanelOpen((o) => !o)}>
              <Icon name="LayoutGrid" size={16} />
            </button>
          </>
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
          panelOpen={panelOpen}
          onArtifactCount={setArtifactCount}
          onTurnDone={sessions.reload}
          onTitle={sessions.reload}
          onBranch={(id) => {
            branchedFrom.set(id, conversation.id);
            sessions.reload();
            openById(id);
          }}
        />
      </div>
    </>
  );
}
