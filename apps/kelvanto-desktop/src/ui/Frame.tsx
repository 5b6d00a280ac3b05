// The application frame: sidebar, main area and the view key that selects what it shows.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  accountKey, deleteSession, getPersonas, getRecentWorkspaces, getSessions, getSettings, logout, patchSession,
  postLocale, type AccountStatus, type ModelChoice, type Persona, type SessionSummary,
} from '../api/endpoints';
import { deletionReason, presentFailure } from '../api/errors';
import { useLocale } from '../i18n/LocaleContext';
import type { Locale } from '../i18n/locale';
import { startWindowDrag } from '../native/links';
import { UpdateController, buttonLabel, type UpdateState } from '../native/update';
import { canInvoke } from '../platform/bridge';
import { modifierLabel } from '../platform/globals';
import { readFlag, readStored, writeStored } from '../platform/storage';
import type { ShownBrand } from '../startup/brandSync';
import type { HealthAnswer } from '../startup/waitForService';
import { SAVE_FAILED, loadProjects, migrateLegacyProjects, projectOfTask, saveProjects, type ProjectStore } from '../store/projects';
import { EventsChannel } from '../stream/eventsChannel';
import { Icon, type IconName } from './Icon';
import {
  MOUNTED_VIEWS, accountViewKey, assistantLabel, hasContractAccess, hasLegacyContractEntry, hasMarketingAccess, hasMediaAccess,
  newSessionId, pinnedSessions, recentSessions, sessionTitle, visibleSessions, type ViewKey,
} from './navigation';
import { SearchDialog } from './SearchDialog';
import { usePolicyWatcher } from './usePolicyWatcher';
import { ConversationView } from './views/ConversationView';
import { PlaceholderView } from './views/PlaceholderView';

const NAV_COLLAPSED_KEY = 'kelvanto:nav-collapsed:v1';

interface Conversation {
  id: string;
  isNew: boolean;
  mode: 'task' | 'chat';
  agent: string;
  workspace: string;
}

export interface FrameProps {
  status: AccountStatus;
  health: HealthAnswer | null;
  brand: ShownBrand;
  refreshStatus(refresh?: boolean): Promise<AccountStatus>;
}

export function Frame({ status, health, brand, refreshStatus }: FrameProps) {
  const { t, locale, setLocale } = useLocale();
  const [view, setView] = useState<ViewKey>('session');
  const [visited, setVisited] = useState<Set<ViewKey>>(new Set());
  const [settingsTab, setSettingsTab] = useState('appearance');
  const [capabilityTab, setCapabilityTab] = useState('skill');
  const [collapsed, setCollapsed] = useState(() => readStored(NAV_COLLAPSED_KEY) === 'true');
  const [peek, setPeek] = useState(false);
  const [searchOpen, setSearchOpen] = useState(false);
  const [sessions, setSessions] = useState<SessionSummary[]>([]);
  const [sessionsState, setSessionsState] = useState<'loading' | 'ready' | 'error'>('loading');
  const [personas, setPersonas] = useState<Persona[]>([]);
  const [models, setModels] = useState<ModelChoice[]>([]);
  const [conversation, setConversation] = useState<Conversation>(() => freshConversation(health));
  const [toast, setToast] = useState<string | null>(null);
  const [projects, setProjects] = useState<ProjectStore>(() => loadProjects(accountKey(status)));
  const [update, setUpdate] = useState<UpdateState | null>(null);
  const loading = useRef<{ running: boolean; again: boolean }>({ running: false, again: false });
  const account = accountKey(status);

  usePolicyWatcher(refreshStatus);

  // Projects: one store per account; older unsuffixed stores are folded in once.
  useEffect(() => {
    const result = migrateLegacyProjects(account);
    if ('error' in result) setToast(result.error);
    setProjects(loadProjects(account));
  }, [account]);

  const loadSessions = useCallback(async () => {
    if (loading.current.running) {
      loading.current.again = true;
      return;
    }
    loading.current.running = true;
    try {
      do {
        loading.current.again = false;
        try {
          const [list] = await Promise.all([getSessions(), getRecentWorkspaces().catch(() => [])]);
          setSessions(list);
          setSessionsState('ready');
        } catch {
          setSessionsState((s) => (s === 'ready' ? s : 'error'));
        }
      } while (loading.current.again);
    } finally {
      loading.current.running = false;
    }
  }, []);

  useEffect(() => {
    void loadSessions();
    getPersonas().then(setPersonas).catch(() => setPersonas([]));
    getSettings().then((s) => setModels(s.models)).catch(() => setModels([]));
    const onChanged = () => void loadSessions();
    window.addEventListener('kelvanto:account-changed', onChanged);
    return () => window.removeEventListener('kelvanto:account-changed', onChanged);
  }, [loadSessions, account]);

  // The service-wide events channel lives as long as the frame.
  useEffect(() => {
    const channel = new EventsChannel((event) => {
      if (event.type === 'automation_run_started') {
        setToast(t('Automation started'));
        window.dispatchEvent(new Event('kelvanto:automations-changed'));
      } else if (event.type === 'marketing_reminders_changed_v1') {
        window.dispatchEvent(new Event('kelvanto:marketing-reminders'));
      }
    });
    channel.start();
    return () => channel.stop();
  }, [t]);

  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), 5000);
    return () => clearTimeout(timer);
  }, [toast]);

  // Updates exist only in the desktop.
  useEffect(() => {
    if (!canInvoke()) return;
    const controller = new UpdateController();
    const unsubscribe = controller.subscribe(setUpdate);
    const stop = controller.startSchedule();
    (window as unknown as { __kelvantoUpdate?: UpdateController }).__kelvantoUpdate = controller;
    return () => {
      unsubscribe();
      stop();
    };
  }, []);

  const show = useCallback((key: ViewKey) => {
    setView(key);
    if (MOUNTED_VIEWS.includes(key)) setVisited((v) => (v.has(key) ? v : new Set(v).add(key)));
  }, []);

  const newTask = useCallback(() => {
    setConversation(freshConversation(health));
    show('session');
  }, [health, show]);

  const openSettings = useCallback((tab = 'appearance') => {
    setSettingsTab(tab);
    show('settings');
  }, [show]);

  // The tray's menu posts these into the page.
  useEffect(() => {
    const onSettings = () => openSettings('appearance');
    const onNew = () => newTask();
    window.addEventListener('kelvanto:open-settings', onSettings);
    window.addEventListener('kelvanto:new-session', onNew);
    return () => {
      window.removeEventListener('kelvanto:open-settings', onSettings);
      window.removeEventListener('kelvanto:new-session', onNew);
    };
  }, [openSettings, newTask]);

  const toggleSidebar = useCallback(() => {
    setCollapsed((c) => {
      writeStored(NAV_COLLAPSED_KEY, String(!c));
      return !c;
    });
    setPeek(false);
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey)) return;
      if (event.key.toLowerCase() === 'b') {
        event.preventDefault();
        toggleSidebar();
      } else if (event.key === ',') {
        event.preventDefault();
        openSettings('appearance');
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [toggleSidebar, openSettings]);

  const openSession = (s: SessionSummary) => {
    setConversation({ id: s.session_id, isNew: false, mode: s.conversation_mode, agent: s.agent || 'cowork', workspace: s.workspace });
    setSearchOpen(false);
    show('session');
  };

  const personaName = useCallback((id: string) => personas.find((p) => p.id === id)?.name ?? null, [personas]);
  const label = useCallback((s: SessionSummary) => assistantLabel(s, personaName), [personaName]);
  const projectOf = useCallback((id: string) => projectOfTask(projects, id), [projects]);
  const archivedProjects = useMemo(() => new Set(projects.projects.filter((p) => p.archived).map((p) => p.id)), [projects]);

  const media = hasMediaAccess(status);
  const marketing = hasMarketingAccess(status);
  const contract = hasContractAccess(status);
  const legacy = readFlag('kelvanto.flag.legacy-sidebar-modules', false);
  const viewKey = accountViewKey(status);
  const current = visibleSessions(sessions).find((s) => s.session_id === conversation.id);
  const pinned = pinnedSessions(sessions, archivedProjects, projectOf);
  const recent = recentSessions(sessions, projectOf);
  const archived = visibleSessions(sessions).filter((s) => s.archived);

  const changeLocale = (next: Locale) => {
    setLocale(next);
    void postLocale(next).catch(() => undefined);
  };

  const saveProjectStore = (next: ProjectStore) => {
    if (saveProjects(account, next)) setProjects(next);
    else setToast(t(SAVE_FAILED));
  };

  const sidebar = (
    <aside className={`sidebar ${peek ? 'peek' : ''}`} onMouseLeave={() => collapsed && setPeek(false)} aria-label={t('Sidebar')}>
      <div className="side-head" onMouseDown={(e) => startWindowDrag(e)}>
        {brand.logo ? <img className="brand-logo" src={brand.logo} alt="" /> : <div className="brand-mark">{(brand.name ?? 'K').slice(0, 1)}</div>}
        <span className="brand-name">{brand.name ?? 'Kelvanto'}</span>
        <button
          className="icon-btn"
          onClick={toggleSidebar}
          aria-label={collapsed ? t('Dock sidebar') : t('Collapse sidebar')}
          title={`${collapsed ? t('Dock sidebar') : t('Collapse sidebar')} (${modifierLabel()}+B)`}
        >
          <Icon name={collapsed ? 'PanelLeftOpen' : 'PanelLeftClose'} />
        </button>
      </div>
      <nav className="nav">
        <NavItem icon="SquarePen" label={t('New task')} onClick={newTask} />
        {contract ? <NavItem icon="Scale" label={t('Contract Management')} active={view === 'bresko-contract'} onClick={() => show('bresko-contract')} /> : null}
        <NavItem icon="Search" label={t('Search')} onClick={() => setSearchOpen(true)} />
        <CapabilityGroup
          active={view === 'workflows'}
          tab={capabilityTab}
          onOpen={(tab) => {
            setCapabilityTab(tab);
            show('workflows');
          }}
        />
        {media ? <NavItem icon="Clapperboard" label={t('Media Studio')} active={view === 'media'} onClick={() => show('media')} /> : null}
        {marketing ? <NavItem icon="Megaphone" label={t('Marketing center')} active={view === 'marketing'} onClick={() => show('marketing')} /> : null}
        <NavItem icon="Clock" label={t('Automations')} active={view === 'scheduled'} onClick={() => show('scheduled')} />
        <NavItem icon="BookOpen" label={t('Knowledge Base')} active={view === 'knowledge'} onClick={() => show('knowledge')} />
        {legacy ? (
          <>
            <NavItem icon="Wrench" label="旧技能管理" onClick={() => openSettings('skills')} />
            {hasLegacyContractEntry(status) ? <NavItem icon="Scale" label="合同管理兼容入口" active={view === 'legal'} onClick={() => show('legal')} /> : null}
          </>
        ) : null}
      </nav>
      <div className="history">
        {pinned.length > 0 ? (
          <SessionGroup title={t('Pinned')} sessions={pinned} current={conversation.id} onOpen={openSession} onChanged={loadSessions} limit={Infinity} />
        ) : null}
        <div className="group-title">
          <button onClick={() => show('projects')}>{t('Projects')}</button>
          <button className="icon-btn" aria-label={t('New project')} onClick={() => show('projects')}>
            <Icon name="FolderPlus" size={15} />
          </button>
        </div>
        {projects.projects.filter((p) => !p.archived).map((p) => (
          <div key={p.id} className="row" onClick={() => show('projects')}>
            <Icon name="Folder" size={15} />
            <span className="row-title">{p.name}</span>
          </div>
        ))}
        {sessionsState === 'loading' && sessions.length === 0 ? <div className="muted" style={{ padding: '4px 10px' }}>{t('Loading conversations…')}</div> : null}
        {sessionsState === 'error' ? (
          <div className="notice error" style={{ margin: '6px 4px' }}>
            {t('Could not load conversations.')}{' '}
            <button className="btn small" onClick={() => void loadSessions()}>
              {t('Retry')}
            </button>
          </div>
        ) : null}
        <SessionGroup title={t('Recent')} sessions={recent} current={conversation.id} onOpen={openSession} onChanged={loadSessions} limit={4} />
        {archived.length > 0 ? (
          <SessionGroup title={t('Archived ({count})', { count: archived.length })} sessions={archived} current={conversation.id} onOpen={openSession} onChanged={loadSessions} limit={0} collapsible />
        ) : null}
      </div>
      {update && update.update ? <UpdateButton state={update} /> : null}
      <AccountFooter
        status={status}
        onRefresh={() => void refreshStatus(true).catch(() => undefined)}
        onOpen={(key) => (key === 'settings' ? openSettings('appearance') : show(key))}
        onSignOut={async () => {
          await logout().catch(() => undefined);
          window.dispatchEvent(new CustomEvent('kelvanto:account-changed', { detail: 'identity' }));
          await refreshStatus(false).catch(() => undefined);
        }}
      />
    </aside>
  );

  const title =
    view === 'session' ? (current ? t(sessionTitle(current)) : conversation.mode === 'chat' ? t('New chat') : t('New task')) : '';

  return (
    <div className={`frame ${collapsed ? 'collapsed' : ''}`}>
      {collapsed ? <div className="hover-zone" onMouseEnter={() => setPeek(true)} /> : null}
      {sidebar}
      <main className="main">
        {view === 'session' ? (
          <header className="topbar" onMouseDown={(e) => startWindowDrag(e)}>
            {collapsed ? (
              <button className="icon-btn" onClick={toggleSidebar} aria-label={t('Show sidebar')} title={t('Show sidebar')}>
                <Icon name="PanelLeftOpen" />
              </button>
            ) : null}
            <div className="topbar-title">
              <span data-testid="conversation-title">{title}</span>
              <span className="badge">{conversation.mode === 'chat' ? t('Chat') : t('Task')}</span>
            </div>
            {health?.text_chat_enabled === true ? (
              <div className="segmented" role="group" aria-label={t('Conversation type')}>
                {(['task', 'chat'] as const).map((mode) => (
                  <button
                    key={mode}
                    className={conversation.mode === mode ? 'on' : ''}
                    onClick={() => conversation.mode !== mode && setConversation({ ...freshConversation(health), mode })}
                  >
                    {mode === 'task' ? t('Task') : t('Chat')}
                  </button>
                ))}
              </div>
            ) : null}
          </header>
        ) : collapsed ? (
          <header className="topbar" onMouseDown={(e) => startWindowDrag(e)}>
            <button className="icon-btn" onClick={toggleSidebar} aria-label={t('Show sidebar')}>
              <Icon name="PanelLeftOpen" />
            </button>
          </header>
        ) : null}
        {view === 'session' ? (
          <div className="view">
            <ConversationView
              key={conversation.id}
              sessionId={conversation.id}
              isNew={conversation.isNew}
              mode={conversation.mode}
              agent={conversation.agent}
              workspace={conversation.workspace}
              models={models}
              preferredModel={current?.model || (typeof health?.model === 'string' ? health.model : '') || models[0]?.id || ''}
              onTurnDone={() => void loadSessions()}
              onTitle={() => void loadSessions()}
            />
          </div>
        ) : null}
        {MOUNTED_VIEWS.filter((key) => visited.has(key)).map((key) => (
          <div key={`${key}-${viewKey}`} className={`view ${view === key ? '' : 'view-hidden'}`}>
            {mountedView(key, { media, marketing, capabilityTab, setCapabilityTab })}
          </div>
        ))}
        {view !== 'session' && !MOUNTED_VIEWS.includes(view) ? (
          <div className="view">
            <SimpleView view={view} settingsTab={settingsTab} setSettingsTab={setSettingsTab} locale={locale} setLocale={changeLocale} projects={projects} onSaveProjects={saveProjectStore} />
          </div>
        ) : null}
      </main>
      {searchOpen ? <SearchDialog sessions={sessions} label={label} onOpen={openSession} onClose={() => setSearchOpen(false)} /> : null}
      {toast ? (
        <div className="card toast" role="status">
          <Icon name="Info" />
          {toast}
        </div>
      ) : null}
    </div>
  );
}

function freshConversation(health: HealthAnswer | null): Conversation {
  const workspace = typeof health?.default_workspace === 'string' ? health.default_workspace : '';
  return { id: newSessionId(), isNew: true, mode: 'task', agent: 'cowork', workspace };
}

function NavItem({ icon, label, onClick, active }: { icon: IconName; label: string; onClick(): void; active?: boolean }) {
  return (
    <button className={`nav-item ${active ? 'active' : ''}`} onClick={onClick} aria-current={active ? 'page' : undefined}>
      <Icon name={icon} />
      <span>{label}</span>
    </button>
  );
}

function CapabilityGroup({ active, tab, onOpen }: { active: boolean; tab: string; onOpen(tab: string): void }) {
  const { t } = useLocale();
  const [open, setOpen] = useState(active);
  useEffect(() => {
    if (active) setOpen(true);
  }, [active]);
  return (
    <>
      <button className="nav-item" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <Icon name="LayoutGrid" />
        <span style={{ flex: 1 }}>{t('Capability Center')}</span>
        <Icon name={open ? 'ChevronDown' : 'ChevronRight'} size={15} />
      </button>
      {open ? (
        <div className="nav-sub">
          <NavItem icon="Sparkles" label={t('Skills')} active={active && tab === 'skill'} onClick={() => onOpen('skill')} />
          <NavItem icon="Workflow" label={t('Workflows')} active={active && tab === 'workflow'} onClick={() => onOpen('workflow')} />
          <NavItem icon="Plug" label={t('Connectors')} active={active && tab === 'connector'} onClick={() => onOpen('connector')} />
        </div>
      ) : null}
    </>
  );
}

function SessionGroup({
  title, sessions, current, onOpen, onChanged, limit, collapsible,
}: {
  title: string;
  sessions: SessionSummary[];
  current: string;
  onOpen(s: SessionSummary): void;
  onChanged(): void;
  limit: number;
  collapsible?: boolean;
}) {
  const { t } = useLocale();
  const [expanded, setExpanded] = useState(!collapsible);
  const [all, setAll] = useState(false);
  if (sessions.length === 0 && !collapsible) return <div className="group-title">{title}</div>;
  const shown = collapsible ? (expanded ? sessions : []) : all ? sessions : sessions.slice(0, limit);
  const hidden = sessions.length - Math.min(sessions.length, limit);
  return (
    <div>
      <div className="group-title">
        {collapsible ? (
          <button onClick={() => setExpanded((e) => !e)}>
            <Icon name={expanded ? 'ChevronDown' : 'ChevronRight'} size={13} />
            {title}
          </button>
        ) : (
          <span>{title}</span>
        )}
      </div>
      {shown.map((s) => (
        <SessionRow key={s.session_id} session={s} active={s.session_id === current} onOpen={() => onOpen(s)} onChanged={onChanged} />
      ))}
      {!collapsible && hidden > 0 ? (
        <button className="more-btn" onClick={() => setAll((a) => !a)}>
          {all ? t('Show less') : `${t('Show more')} (${hidden})`}
        </button>
      ) : null}
    </div>
  );
}

function SessionRow({ session, active, onOpen, onChanged }: { session: SessionSummary; active: boolean; onOpen(): void; onChanged(): void }) {
  const { t } = useLocale();
  const [menu, setMenu] = useState(false);
  const [confirm, setConfirm] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const title = t(sessionTitle(session));

  const change = async (patch: { pinned?: boolean; archived?: boolean; title?: string }) => {
    setMenu(false);
    try {
      const ok = await patchSession(session.session_id, patch);
      if (!ok && patch.archived !== undefined) throw new Error('not acknowledged');
    } catch (error) {
      const sentence = patch.archived === false ? 'Could not restore “{title}”. Please try again.' : 'Could not archive “{title}”. Please try again.';
      window.alert(presentFailure(t(sentence, { title }), error, t));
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
              if (next && next.trim() !== '') void change({ title: next.trim() });
              else setMenu(false);
            }}
          >
            <Icon name="Pencil" size={15} />
            {t('Rename')}
          </button>
          <button onClick={() => void change({ pinned: !session.pinned })}>
            <Icon name={session.pinned ? 'PinOff' : 'Pin'} size={15} />
            {session.pinned ? t('Unpin') : t('Pin')}
          </button>
          <button onClick={() => void change({ archived: !session.archived })}>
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

function AccountFooter({ status, onRefresh, onOpen, onSignOut }: { status: AccountStatus; onRefresh(): void; onOpen(key: ViewKey): void; onSignOut(): Promise<void> }) {
  const { t } = useLocale();
  const [open, setOpen] = useState(false);
  const name = status.account?.display_name || status.account?.email.split('@')[0] || t('{product} user');
  const shownName = status.signed_in ? name : t('Not signed in');
  return (
    <div className="account">
      {open ? (
        <div className="menu" role="menu">
          <div className="menu-info">
            {status.signed_in ? (
              <>
                <div style={{ fontWeight: 600, color: 'var(--theme-text)' }}>{status.account?.email}</div>
                <div>{status.entitlement?.plan}</div>
              </>
            ) : (
              t('Sign in with your employee account to access the features assigned to you.')
            )}
          </div>
          <button role="menuitem" onClick={() => { setOpen(false); onOpen('integrations'); }}>
            <Icon name="Plug" size={15} />
            {t('Connectors')}
          </button>
          <button role="menuitem" onClick={() => { setOpen(false); onOpen('settings'); }}>
            <Icon name="Settings" size={15} />
            <span style={{ flex: 1 }}>{t('Settings')}</span>
            <span className="muted">{modifierLabel()}+,</span>
          </button>
          <button role="menuitem" onClick={() => { setOpen(false); onOpen('audit'); }}>
            <Icon name="Activity" size={15} />
            {t('Activity')}
          </button>
          {status.signed_in ? (
            <button role="menuitem" onClick={() => { setOpen(false); void onSignOut(); }}>
              <Icon name="LogOut" size={15} />
              {t('Sign out')}
            </button>
          ) : null}
        </div>
      ) : null}
      <button
        className="account-row"
        aria-label={status.signed_in ? t('Account: {account}', { account: name }) : t('Account: not signed in')}
        onClick={() => {
          if (!open) onRefresh();
          setOpen((o) => !o);
        }}
      >
        <span className="avatar">{shownName.slice(0, 1).toUpperCase()}</span>
        <span className="account-text">
          <span className="account-name">{shownName}</span>
          <span className="account-state">
            {status.signed_in ? <span className="dot" /> : null}
            {status.signed_in ? t('Signed in to {product}') : t('Not signed in')}
          </span>
        </span>
      </button>
    </div>
  );
}

function UpdateButton({ state }: { state: UpdateState }) {
  const { t } = useLocale();
  const { label, hint, disabled, vars } = buttonLabel(state);
  return (
    <div style={{ padding: '0 12px 8px' }}>
      <button
        className="btn primary small"
        style={{ width: '100%', justifyContent: 'center' }}
        title={t(hint, vars)}
        disabled={disabled}
        onClick={() => void (window as unknown as { __kelvantoUpdate?: UpdateController }).__kelvantoUpdate?.start()}
      >
        <Icon name="Download" size={15} />
        {t(label, vars)}
      </button>
    </div>
  );
}

function mountedView(
  key: ViewKey,
  ctx: { media: boolean; marketing: boolean; capabilityTab: string; setCapabilityTab(tab: string): void },
) {
  switch (key) {
    case 'workflows':
      return (
        <PlaceholderView
          icon="LayoutGrid"
          title="Capability Center"
          description="Skills, workflows and connectors that your assistant can use. Browse what is assigned to your account and connect company systems."
          tabs={[{ key: 'skill', label: 'Skills' }, { key: 'workflow', label: 'Workflows' }, { key: 'connector', label: 'Connectors' }]}
          tab={ctx.capabilityTab}
          onTab={ctx.setCapabilityTab}
          panelTitle="Your capabilities will appear here"
          panelText="Refresh company access to load the skills, workflows and connectors assigned to you."
        />
      );
    case 'media':
      return ctx.media ? (
        <PlaceholderView icon="Clapperboard" title="Media Studio" description="Create images, short videos, short dramas and talking presenters from your briefs." />
      ) : (
        <PlaceholderView icon="Clapperboard" title="Media Studio" description="Media Studio requires company access. Contact your administrator." panelTitle="Access required" panelText="Media Studio requires company access. Contact your administrator." />
      );
    case 'marketing':
      return ctx.marketing ? (
        <PlaceholderView icon="Megaphone" title="Marketing center" description="Platform analytics, operations and content planning for your shops and channels." />
      ) : (
        <PlaceholderView icon="Megaphone" title="Marketing center" description="Marketing content requires company access. Contact your administrator." panelTitle="Access required" panelText="Marketing content requires company access. Contact your administrator." />
      );
    case 'bresko-contract':
      return <PlaceholderView icon="Scale" title="Contract Management" description="Review contracts, follow their risk analysis and keep the contract workspace in one place." />;
    default:
      return null;
  }
}

function SimpleView({
  view, settingsTab, setSettingsTab, locale, setLocale, projects,
}: {
  view: ViewKey;
  settingsTab: string;
  setSettingsTab(tab: string): void;
  locale: Locale;
  setLocale(locale: Locale): void;
  projects: ProjectStore;
  onSaveProjects(store: ProjectStore): void;
}) {
  const { t } = useLocale();
  switch (view) {
    case 'settings':
      return (
        <PlaceholderView
          icon="Settings"
          title="Settings"
          description="Appearance, language, voice input, personas and the desktop behaviour of {product}."
          tabs={[{ key: 'appearance', label: 'General' }, { key: 'personas', label: 'Personas' }, { key: 'skills', label: 'Skills' }, { key: 'voice', label: 'Voice Input' }]}
          tab={settingsTab}
          onTab={setSettingsTab}
          panelTitle="More settings are on the way"
          panelText="Further preferences for this tab will appear here."
        >
          {settingsTab === 'appearance' ? (
            <section className="card panel">
              <h2>{t('Language')}</h2>
              <div className="segmented" role="group" aria-label={t('Language')}>
                <button className={locale === 'zh-CN' ? 'on' : ''} onClick={() => setLocale('zh-CN')}>
                  简体中文
                </button>
                <button className={locale === 'en-US' ? 'on' : ''} onClick={() => setLocale('en-US')}>
                  English
                </button>
              </div>
            </section>
          ) : null}
        </PlaceholderView>
      );
    case 'scheduled':
      return <PlaceholderView icon="Clock" title="Automations" description="Run tasks on a schedule and review each run's results." panelTitle="No automations yet" panelText="Scheduled tasks you create will be listed here with their next run." />;
    case 'projects':
      return (
        <PlaceholderView
          icon="Folder"
          title="Projects"
          description="Group tasks into projects with shared rules, materials and an output folder."
          panelTitle={projects.projects.length === 0 ? 'No projects yet' : 'Projects'}
          panelText={projects.projects.length === 0 ? 'Tasks without a project stay in Recent.' : projects.projects.map((p) => p.name).join(' · ')}
        />
      );
    case 'knowledge':
      return <PlaceholderView icon="BookOpen" title="Knowledge Base" description="Personal and company knowledge bases that tasks can mount and cite." panelTitle="No knowledge bases yet" panelText="Knowledge bases you can use will be listed here." />;
    case 'legal':
      return <PlaceholderView icon="Scale" title="Contract portal" description="Open the company contract system in a protected window." />;
    case 'more':
      return <PlaceholderView icon="Blocks" title="More" description="Professional applications assigned to your account." />;
    case 'integrations':
      return <PlaceholderView icon="Plug" title="Connectors" description="Connect mail, calendars, chat and company systems so tasks can read and act on them." />;
    case 'audit':
      return <PlaceholderView icon="Activity" title="Activity" description="A record of the tools your assistant used, with their approvals and results." panelTitle="No activity yet" panelText="Tool calls will be listed here as tasks run." />;
    case 'inbox':
      return <PlaceholderView icon="Inbox" title="Inbox" description="Approvals and questions waiting for you across tasks." />;
    case 'persona':
      return <PlaceholderView icon="Bot" title="Persona" description="An assistant's tools, recommended connectors and default models." />;
    default:
      return null;
  }
}

