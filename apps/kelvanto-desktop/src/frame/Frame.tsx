// The application frame: the sidebar, the main area and the route that selects what it shows.
// The frame owns what several views share (FrameContext); each view lives in src/views/<key>/.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { accountKey, getPersonas, getSettings, sessionSummary, type AccountStatus, type ModelChoice, type Persona, type SessionSummary } from '../api/endpoints';
import { useLocale } from '../i18n/LocaleContext';
import { readStored, writeStored } from '../platform/storage';
import type { ShownBrand } from '../startup/brandSync';
import type { HealthAnswer } from '../startup/waitForService';
import { SAVE_FAILED, assignTask, loadProjects, migrateLegacyProjects, saveProjects, type ProjectStore } from '../store/projects';
import { canvasChange, EventsChannel } from '../stream/eventsChannel';
import { Icon } from '../ui/Icon';
import { FrameContext, type Conversation, type ConversationStart, type FrameValue } from './FrameContext';
import { MainArea } from './MainArea';
import { assistantLabel, newSessionId } from './navigation';
import { usePageEvent, usePageEvents } from './PageEventsContext';
import { withDefaults, type Route } from './routes';
import { SearchDialog } from './SearchDialog';
import { Sidebar } from './sidebar/Sidebar';
import { UnsentSenders } from './UnsentSenders';
import { UpdateProvider } from './UpdateContext';
import { usePolicyWatcher } from './usePolicyWatcher';
import { useSessionList } from './useSessionList';
import { UpdateButton } from './sidebar/UpdateButton';
import { applySavedProjectSettings } from '../views/projects/projectApi';
import { readAside, readAttachments, readDraft, readUnacknowledged, waitingConversations } from '../views/session/drafts';
import { lostConversations, readLost } from '../views/session/notReceived';

const NAV_COLLAPSED_KEY = 'kelvanto:nav-collapsed:v1';
const NOTICE_MS = 5000;

export interface FrameProps {
  status: AccountStatus;
  health: HealthAnswer | null;
  brand: ShownBrand;
  refreshStatus(refresh?: boolean): Promise<AccountStatus>;
  // The failure or start-up screen is over the frame: it is kept as it is, so nothing steers it.
  covered?: boolean;
}

// Something the user wrote waits in the conversation: a draft, files, a message not yet
// acknowledged, one the service lost or one it refused (set aside).
function writtenIn(id: string): boolean {
  return readDraft(id).trim() !== '' || readAttachments(id).length > 0 || readUnacknowledged(id).length > 0 || readLost(id).length > 0 || readAside(id) !== null;
}

// The row of an unsent new task in the task lists, titled by what the user wrote in it.
function unsentRow(c: Conversation, now: string): SessionSummary {
  const words = readUnacknowledged(c.id)[0]?.text ?? readLost(c.id)[0]?.text ?? readAside(c.id)?.text ?? readDraft(c.id);
  const title = (typeof words === 'string' ? words : '').trim().split('\n')[0]!.slice(0, 80);
  return sessionSummary(c.id, { title, agent: c.agent, workspace: c.workspace, conversation_mode: c.mode, updated_at: now });
}

function freshConversation(health: HealthAnswer | null, mode: 'task' | 'chat' = 'task'): Conversation {
  const workspace = typeof health?.default_workspace === 'string' ? health.default_workspace : '';
  return { id: newSessionId(), isNew: true, mode, agent: 'cowork', workspace };
}

export function Frame({ status, health, brand, refreshStatus, covered = false }: FrameProps) {
  const { t } = useLocale();
  const coveredRef = useRef(covered);
  coveredRef.current = covered;
  const events = usePageEvents();
  const account = accountKey(status);
  const [route, setRoute] = useState<Route>({ view: 'session' });
  const [collapsed, setCollapsed] = useState(() => readStored(NAV_COLLAPSED_KEY) === 'true');
  const [peek, setPeek] = useState(false);
  const [searchOpen, setSearchOpen] = useState(false);
  const [conversation, setConversation] = useState<Conversation>(() => freshConversation(health));
  // Another account's conversation is never left open: a new identity starts a fresh task.
  const [conversationAccount, setConversationAccount] = useState(account);
  if (conversationAccount !== account) {
    setConversationAccount(account);
    setConversation(freshConversation(health));
  }
  const [personas, setPersonas] = useState<Persona[]>([]);
  const [models, setModels] = useState<ModelChoice[]>([]);
  const [notice, setNotice] = useState<string | null>(null);
  // The automation run the notice announces, opened by its "View run".
  const [noticeRun, setNoticeRun] = useState<SessionSummary | null>(null);
  const [projects, setProjects] = useState<ProjectStore>(() => loadProjects(account));
  const sessions = useSessionList(account);

  usePolicyWatcher(refreshStatus, events);
  usePageEvent('kelvanto:account-changed', sessions.reload);
  const reloadPersonas = useCallback(() => void getPersonas().then(setPersonas, () => undefined), []);
  usePageEvent('kelvanto:personas-changed', reloadPersonas);

  // Projects: one store per account; the older stores are folded in once.
  useEffect(() => {
    const result = migrateLegacyProjects(account);
    if ('error' in result) setNotice(t(result.error));
    setProjects(loadProjects(account));
  }, [account, t]);

  useEffect(() => {
    // Answers read for an account the frame has since left are dropped.
    let current = true;
    getPersonas().then((list) => current && setPersonas(list), () => current && setPersonas([]));
    getSettings().then((s) => current && setModels(s.models), () => current && setModels([]));
    return () => {
      current = false;
    };
  }, [account]);

  // The service-wide events channel lives as long as the frame.
  useEffect(() => {
    const channel = new EventsChannel((event) => {
      if (event.type === 'automation_run_started') {
        const d = event.data;
        const field = (key: string) => (typeof d[key] === 'string' ? (d[key] as string) : '');
        setNotice(t('Automation started'));
        setNoticeRun(
          field('session_id')
            ? sessionSummary(field('session_id'), { title: field('task_title'), workspace: field('workspace'), agent: field('agent') || 'cowork', conversation_mode: 'task' })
            : null,
        );
        events.emit('kelvanto:automations-changed');
      } else if (event.type === 'marketing_reminders_changed_v1') {
        events.emit('kelvanto:marketing-reminders');
      } else if (event.type === 'commercial_canvas_changed_v1') {
        const change = canvasChange(event.data);
        if (change) events.emit('kelvanto:canvas-changed', change);
      } else if (event.type === 'ready') {
        events.emit('kelvanto:canvas-changed', null);
      }
    });
    channel.start();
    return () => channel.stop();
  }, [t, events]);

  usePageEvent('kelvanto:notice', (text) => {
    setNotice(text);
    setNoticeRun(null);
  });

  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => {
      setNotice(null);
      setNoticeRun(null);
    }, NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  const navigate = useCallback((next: Route) => setRoute(withDefaults(next)), []);

  const saveProjectStore = useCallback(
    (next: ProjectStore) => {
      if (!saveProjects(account, next)) {
        setNotice(t(SAVE_FAILED));
        return false;
      }
      setProjects(next);
      return true;
    },
    [account, t],
  );

  // What "New task" finds: an unsent new task with something written in it (a draft, files, a
  // message that waits for the connection or that the service lost) is in no list the service
  // keeps, so leaving it (for another view, or to look at an earlier task) and asking for a new
  // task brings it back instead of dropping it. New tasks are remembered whatever is opened after
  // them (one holding a lost or a waiting message also across a reload), and the latest one written in comes back
  // (an empty one started since does not hide it). One brought back and then left with "New task"
  // has been seen again: it stays in the task lists, and "New task" brings back the next one.
  const current = useRef({ conversation, route, sessions: sessions.sessions, listRead: sessions.state === 'ready' });
  current.current = { conversation, route, sessions: sessions.sessions, listRead: sessions.state === 'ready' };
  const newTasks = useRef<Conversation[]>([]);
  const broughtBack = useRef(new Set<string>());
  // The titles their rows were last shown with.
  const rowTitles = useRef(new Map<string, string>());
  const passed = useRef(new Set<string>());
  if (conversation.isNew) {
    // One opened again keeps its place among them (its row does not move under the pointer).
    // Twenty are remembered; beyond them the oldest empty ones go, never one holding something written.
    const others = newTasks.current.filter((c) => c.id !== conversation.id);
    const at = newTasks.current.findIndex((c) => c.id === conversation.id);
    if (at >= 0) newTasks.current = newTasks.current.map((c) => (c.id === conversation.id ? conversation : c));
    else {
      const dropped = new Set(others.filter((c) => !writtenIn(c.id)).slice(0, Math.max(0, others.length - 19)).map((c) => c.id));
      newTasks.current = [...others.filter((c) => !dropped.has(c.id)), conversation];
    }
  }
  const unsentTasks = (): Conversation[] => {
    const { sessions: listed, listRead } = current.current;
    const known = new Set(newTasks.current.map((c) => c.id));
    // A conversation kept from before a reload is a new task only if the service does not list
    // it, which its list, once read, says.
    const kept = (listRead ? [...lostConversations(), ...waitingConversations()] : [])
      .filter((c, n, all) => !known.has(c.id) && all.findIndex((o) => o.id === c.id) === n)
      .map(({ messages: _messages, listed: _listed, ...c }): Conversation => ({ ...c, isNew: true }));
    // The open one keeps its row while it is shown: what it holds is then its view's.
    const open = current.current.conversation.id;
    return [...kept, ...newTasks.current].filter((c) => !listed.some((s) => s.session_id === c.id) && (writtenIn(c.id) || (c.id === open && rowTitles.current.has(c.id))));
  };
  // The latest unsent conversation of the kind not already brought back and left.
  const latestUnsent = (mode: 'task' | 'chat'): Conversation | null => [...unsentTasks()].reverse().find((c) => c.mode === mode && !passed.current.has(c.id)) ?? null;
  const unsentDraft = (): Conversation | null => {
    const { conversation: open, route: shown } = current.current;
    // From a new task in view, "New task" is a fresh one (from a new chat, it is the unsent task).
    if (open.isNew && open.mode === 'task' && shown.view === 'session') return null;
    return latestUnsent('task');
  };

  const newTask = useCallback(
    (options: { projectId?: string; projects?: ProjectStore; mode?: 'task' | 'chat'; start?: ConversationStart; workspace?: string } = {}): string => {
      const plain = Object.keys(options).length === 0;
      const open = current.current.conversation;
      if (plain && broughtBack.current.has(open.id) && current.current.route.view === 'session') passed.current.add(open.id);
      const kept = plain ? unsentDraft() : null;
      if (kept) {
        broughtBack.current.add(kept.id);
        // Its start, if any, was used when it was first shown.
        if (kept.id !== current.current.conversation.id) setConversation({ ...kept, start: undefined });
        navigate({ view: 'session' });
        return kept.id;
      }
      const fresh = { ...freshConversation(health, options.mode), ...(options.workspace ? { workspace: options.workspace } : {}), start: options.start };
      const base = options.projects ?? projects;
      // A task started in a project is its project's from the start; if that cannot be stored the
      // task starts in the default project, and the notice says why.
      if (options.projectId && saveProjectStore(assignTask(base, fresh.id, options.projectId))) {
        const project = base.projects.find((p) => p.id === options.projectId) ?? null;
        applySavedProjectSettings(fresh.id, project).catch(() => setNotice(t('Could not apply project settings.')));
      }
      setConversation(fresh);
      navigate({ view: 'session' });
      return fresh.id;
    },
    [health, navigate, projects, saveProjectStore, t],
  );

  const openSession = useCallback(
    (s: SessionSummary, start?: ConversationStart) => {
      // A new task the service does not list yet opens as it was left.
      const unsent = unsentTasks().find((c) => c.id === s.session_id);
      if (unsent) {
        if (unsent.id !== current.current.conversation.id) setConversation({ ...unsent, start: undefined });
        setSearchOpen(false);
        navigate({ view: 'session' });
        return;
      }
      setConversation({ id: s.session_id, isNew: false, mode: s.conversation_mode, agent: s.agent || 'cowork', workspace: s.workspace, title: s.title, start });
      setSearchOpen(false);
      navigate({ view: 'session' });
    },
    [navigate],
  );

  const byKind = useRef<Partial<Record<'task' | 'chat', Conversation>>>({});
  useEffect(() => {
    byKind.current = {};
  }, [account]);
  useEffect(() => {
    byKind.current[conversation.mode] = conversation;
  }, [conversation]);
  const switchKind = useCallback(
    (mode: 'task' | 'chat') => {
      // Otherwise the latest unsent one of the kind (a chat left unsent before a reload too).
      const kept = byKind.current[mode] ?? latestUnsent(mode);
      if (!kept) return newTask({ mode });
      // Once the service lists it, the conversation is read back instead of started afresh; what
      // it opened with was used the first time and is not sent again.
      const stored = sessions.sessions.some((s) => s.session_id === kept.id);
      setConversation({ ...kept, isNew: kept.isNew && !stored, start: undefined });
      navigate({ view: 'session' });
    },
    [navigate, newTask, sessions.sessions],
  );

  const toggleSidebar = useCallback(() => {
    setCollapsed((c) => {
      writeStored(NAV_COLLAPSED_KEY, String(!c));
      return !c;
    });
    setPeek(false);
  }, []);

  // The tray's menu posts these into the window.
  useEffect(() => {
    const onSettings = () => !coveredRef.current && navigate({ view: 'settings' });
    const onNew = () => !coveredRef.current && newTask();
    window.addEventListener('kelvanto:open-settings', onSettings);
    window.addEventListener('kelvanto:new-session', onNew);
    return () => {
      window.removeEventListener('kelvanto:open-settings', onSettings);
      window.removeEventListener('kelvanto:new-session', onNew);
    };
  }, [navigate, newTask]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || coveredRef.current) return;
      if (event.key.toLowerCase() === 'b') {
        event.preventDefault();
        toggleSidebar();
      } else if (event.key === ',') {
        event.preventDefault();
        navigate({ view: 'settings' });
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [toggleSidebar, navigate]);

  const label = useCallback(
    (s: SessionSummary) => assistantLabel(s, (id) => personas.find((p) => p.id === id)?.name ?? null),
    [personas],
  );

  // Read as the frame renders (on each change of view, conversation or list): a task left with
  // something written in it is listed from then on.
  // A conversation's view keeps what it leaves behind as it goes, after the render that left it:
  // the lists are read once more then.
  const [, setLeft] = useState(0);
  useEffect(() => setLeft((n) => n + 1), [conversation.id, route.view]);
  // Read once per render: each reading goes through the kept lists on this computer.
  const unsentList = unsentTasks();
  const unsentNow = JSON.stringify(
    unsentList.map((c) => {
      const row = unsentRow(c, '');
      const title = row.title || rowTitles.current.get(c.id) || '';
      rowTitles.current.set(c.id, title);
      return { ...row, title };
    }),
  );
  const unsentRows = useMemo(() => {
    // The latest new task first among them, all above what the service lists.
    const rows = JSON.parse(unsentNow) as SessionSummary[];
    const now = Date.now() + rows.length;
    return rows.map((row, n) => ({ ...row, updated_at: new Date(now - rows.length + n + 1).toISOString() }));
  }, [unsentNow]);

  // Conversations not in view whose messages wait for the connection (unsent new ones, and those
  // the service lists, left or kept across a reload) send them from the frame; the one in view
  // sends its own, so each has one sender at a time.
  const withWaiting = [
    ...unsentList,
    ...waitingConversations().map(({ messages: _messages, listed: _listed, ...c }): Conversation => ({ ...c, isNew: !sessions.sessions.some((s) => s.session_id === c.id) })),
  ].filter((c, n, all) => all.findIndex((o) => o.id === c.id) === n && !(c.id === conversation.id && route.view === 'session') && readUnacknowledged(c.id).length > 0);
  const waitingNow = withWaiting.map((c) => `${c.id}\n${c.mode}\n${c.agent}\n${c.workspace}`).join('\n\n');
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const waitingElsewhere = useMemo(() => withWaiting, [waitingNow]);

  const value = useMemo<FrameValue>(
    () => ({
      status, account, health, brand, refreshStatus, route, navigate, conversation, newTask, openSession, switchKind, sessions, personas, models,
      projects, saveProjects: saveProjectStore, notify: setNotice, sidebar: { collapsed, toggle: toggleSidebar }, unsentTasks: unsentRows,
    }),
    [status, account, health, brand, refreshStatus, route, navigate, conversation, newTask, openSession, switchKind, sessions, personas, models, projects, saveProjectStore, collapsed, toggleSidebar, unsentRows],
  );

  return (
    <FrameContext.Provider value={value}>
      <UpdateProvider>
        <div className={`frame ${collapsed ? 'collapsed' : ''}`}>
          {collapsed ? <div className="hover-zone" onMouseEnter={() => setPeek(true)} /> : null}
          <Sidebar peek={peek} onLeave={() => collapsed && setPeek(false)} onSearch={() => setSearchOpen(true)} />
          <UnsentSenders tasks={waitingElsewhere} onTaken={sessions.reload} />
          <MainArea footer={collapsed ? <UpdateButton corner concealed={peek} /> : null} />
          {searchOpen ? <SearchDialog sessions={sessions.sessions} failure={sessions.state === 'error' ? sessions.failure : undefined} label={label} onOpen={openSession} onClose={() => setSearchOpen(false)} /> : null}
          {notice ? (
            <div className="card toast" role="status">
              <Icon name="Info" />
              {notice}
              {noticeRun ? (
                <button
                  className="btn small"
                  onClick={() => {
                    openSession(noticeRun);
                    setNotice(null);
                    setNoticeRun(null);
                  }}
                >
                  {t('View run')}
                </button>
              ) : null}
            </div>
          ) : null}
        </div>
      </UpdateProvider>
    </FrameContext.Provider>
  );
}
