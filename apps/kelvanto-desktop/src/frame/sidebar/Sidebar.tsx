// The sidebar: brand header, entries, the history (pinned, projects, recent, scheduled,
// archived) and the account footer.
import { useCallback, useMemo, useState } from 'react';
import type { SessionSummary } from '../../api/endpoints';
import { presentFailure } from '../../api/errors';
import { useLocale } from '../../i18n/LocaleContext';
import { startWindowDrag } from '../../native/links';
import { modifierLabel } from '../../platform/globals';
import { projectOfTask, projectProductions, setProjectArchived } from '../../store/projects';
import { Icon } from '../../ui/Icon';
import { useFrame } from '../FrameContext';
import {
  BRESKO_LOGO, archivedSessions, hasContractAccess, hasLegacyContractEntry, hasMarketingAccess, hasMediaAccess, isBreskoEdition, pinnedSessions,
  projectSessions, recentSessions,
} from '../navigation';
import { usePageEvent, usePageEvents } from '../PageEventsContext';
import { AccountFooter } from './AccountFooter';
import { inboxOffered, useInboxEntry } from './inboxEntry';
import { CapabilityGroup, NavItem } from './NavEntries';
import { ProjectRows } from './ProjectRows';
import { RowAction } from './RowAction';
import { ScheduledBand } from './ScheduledBand';
import { SessionGroup } from './SessionGroup';
import { UpdateButton } from './UpdateButton';
import { useAutomations } from './useAutomations';
import { SIGN_OUT_FAILED, signOut } from '../signOut';
import { useProductions } from './useProductions';

const ACCOUNT_REFRESH_FAILED = 'Could not refresh the account status.';

export function Sidebar({ peek, onLeave, onSearch }: { peek: boolean; onLeave(): void; onSearch(): void }) {
  const { t } = useLocale();
  const frame = useFrame();
  const events = usePageEvents();
  const { status, route, navigate, brand, conversation, projects, sessions } = frame;
  const automations = useAutomations(frame.account);
  const productions = useProductions(frame.account, hasMediaAccess(status), projects);
  const view = route.view;
  // Media Studio stays mounted while hidden; the frame marks its entry while it has work in hand.
  const [mediaBusy, setMediaBusy] = useState(false);
  usePageEvent('kelvanto:media-studio-busy', (busy) => setMediaBusy(busy === true));

  const projectOf = useCallback((id: string) => projectOfTask(projects, id), [projects]);
  const openProjects = projects.projects.filter((p) => !p.archived);
  const closedProjects = projects.projects.filter((p) => p.archived);
  const archivedProjectIds = useMemo(() => new Set(closedProjects.map((p) => p.id)), [closedProjects]);
  // New tasks not yet listed by the service are found where the user finds their tasks.
  const list = useMemo(() => [...(frame.unsentTasks ?? []), ...sessions.sessions], [frame.unsentTasks, sessions.sessions]);
  const pinned = pinnedSessions(list, archivedProjectIds, projectOf);
  const recent = recentSessions(list, projectOf);
  const archived = archivedSessions(list);
  const legacy = inboxOffered();
  const inbox = useInboxEntry(legacy, list);
  const openSession = (s: SessionSummary) => frame.openSession(s);
  const bresko = isBreskoEdition(status);

  return (
    <aside className={`sidebar ${peek ? 'peek' : ''}`} onMouseLeave={onLeave} aria-label={t('Sidebar')}>
      <div className="side-head" onMouseDown={(e) => startWindowDrag(e)}>
        {bresko ? (
          <span className="brand-name brand-bresko">
            <img className="brand-logo wide" src={status.brand_policy?.logo_data_url || BRESKO_LOGO} alt="" />
            <span className="brand-wordmark">{brand.name ?? 'Kelvanto'}</span>
          </span>
        ) : (
          <>
            {brand.logo ? <img className="brand-logo" src={brand.logo} alt="" /> : <div className="brand-mark">{(brand.name ?? 'K').slice(0, 1)}</div>}
            <span className="brand-name">{brand.name ?? 'Kelvanto'}</span>
          </>
        )}
        <button
          className="icon-btn"
          onClick={frame.sidebar.toggle}
          aria-label={frame.sidebar.collapsed ? t('Dock sidebar') : t('Collapse sidebar')}
          title={`${frame.sidebar.collapsed ? t('Dock sidebar') : t('Collapse sidebar')} (${modifierLabel()}+B)`}
        >
          <Icon name={frame.sidebar.collapsed ? 'PanelLeftOpen' : 'PanelLeftClose'} />
        </button>
      </div>
      <nav className="nav">
        <NavItem icon="SquarePen" label={t('New task')} onClick={() => frame.newTask()} />
        {hasContractAccess(status) ? <NavItem icon="Scale" label={t('Contract Management')} active={view === 'bresko-contract'} onClick={() => navigate({ view: 'bresko-contract' })} /> : null}
        <NavItem icon="Search" label={t('Search')} onClick={onSearch} />
        <CapabilityGroup active={view === 'workflows'} tab={view === 'workflows' ? route.tab : undefined} onOpen={(tab) => navigate({ view: 'workflows', tab })} />
        {hasMediaAccess(status) ? <NavItem icon="Clapperboard" label={t('Media Studio')} active={view === 'media'} busy={mediaBusy} onClick={() => navigate({ view: 'media' })} /> : null}
        {hasMarketingAccess(status) ? <NavItem icon="Megaphone" label={t('Marketing center')} active={view === 'marketing'} onClick={() => navigate({ view: 'marketing' })} /> : null}
        <NavItem icon="Clock" label={t('Automations')} active={view === 'scheduled' && !route.automationId} onClick={() => navigate({ view: 'scheduled' })} />
        <NavItem icon="BookOpen" label={t('Knowledge Base')} active={view === 'knowledge'} onClick={() => navigate({ view: 'knowledge' })} />
        <NavItem icon="Blocks" label={t('More')} active={view === 'more'} onClick={() => navigate({ view: 'more' })} />
        {legacy ? (
          <>
            <NavItem icon="Wrench" label="旧技能管理" onClick={() => navigate({ view: 'settings', tab: 'skills' })} />
            {hasLegacyContractEntry(status) ? <NavItem icon="Scale" label="合同管理兼容入口" active={view === 'legal'} onClick={() => navigate({ view: 'legal' })} /> : null}
          </>
        ) : null}
      </nav>
      <div className="history">
        {pinned.length > 0 ? (
          <SessionGroup title={t('Pinned')} sessions={pinned} current={conversation.id} onOpen={openSession} onChanged={sessions.reload} limit={Infinity} />
        ) : null}
        <ProjectRows
          projects={openProjects}
          tasksOf={(id) => projectSessions(list, id, projectOf)}
          productionsOf={(id) => projectProductions(projects, id, productions)}
          onOpenProduction={(production) => navigate({ view: 'media', production })}
          current={conversation.id}
          onOpenSession={openSession}
          onSessionsChanged={sessions.reload}
          onOpenProjects={() => navigate({ view: 'projects' })}
          onNewProject={() => navigate({ view: 'projects', newProject: true })}
          onManage={(projectId) => navigate({ view: 'projects', projectId })}
          onNewTask={(projectId) => frame.newTask({ projectId })}
        />
        {sessions.state === 'loading' && sessions.sessions.length === 0 ? <div className="muted" style={{ padding: '4px 10px' }}>{t('Loading conversations…')}</div> : null}
        {sessions.state === 'error' ? (
          <div className="notice error" style={{ margin: '6px 4px' }}>
            {presentFailure('Could not load conversations.', sessions.failure, t)}{' '}
            <button className="btn small" onClick={sessions.reload}>
              {t('Retry')}
            </button>
          </div>
        ) : null}
        <SessionGroup title={t('Recent')} sessions={recent} current={conversation.id} onOpen={openSession} onChanged={sessions.reload} limit={4} />
        <ScheduledBand
          automations={automations}
          activeId={view === 'scheduled' ? route.automationId ?? null : null}
          onOpen={(automationId) => navigate({ view: 'scheduled', automationId })}
        />
        {archived.length + closedProjects.length > 0 ? (
          <SessionGroup
            title={t('Archived ({count})', { count: archived.length + closedProjects.length })}
            sessions={archived}
            current={conversation.id}
            onOpen={openSession}
            onChanged={sessions.reload}
            limit={0}
            collapsible
            leading={closedProjects.map((project) => (
              <div key={project.id} className="row project-row" onClick={() => navigate({ view: 'projects', projectId: project.id })}>
                <Icon name="Folder" size={15} />
                <span className="row-title">{project.name}</span>
                <span className="row-actions">
                  <RowAction icon="ArchiveRestore" label={t('Restore project')} onClick={() => frame.saveProjects(setProjectArchived(projects, project.id, false))} />
                </span>
              </div>
            ))}
          />
        ) : null}
      </div>
      <UpdateButton />
      <AccountFooter
        status={status}
        inbox={inbox}
        // The menu shows the status as last read: a refresh that failed says so, rather than
        // leave old details looking current.
        onRefresh={() => void frame.refreshStatus(true).catch((error: unknown) => frame.notify(presentFailure(ACCOUNT_REFRESH_FAILED, error, t)))}
        onOpen={(key) => navigate({ view: key })}
        onSignOut={async () => {
          // Still signed in after a failure: said, rather than the click left without an answer.
          await signOut(events, frame.refreshStatus).catch((error: unknown) => frame.notify(presentFailure(SIGN_OUT_FAILED, error, t)));
        }}
      />
    </aside>
  );
}
