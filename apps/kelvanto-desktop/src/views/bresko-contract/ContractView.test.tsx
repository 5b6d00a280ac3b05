// @vitest-environment jsdom
import { serviceTextOf } from '../../ui/ServiceText';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseAccountStatus } from '../../api/endpoints';
import { FrameContext, type FrameValue } from '../../frame/FrameContext';
import { LocaleProvider } from '../../i18n/LocaleContext';
import { emptyStore, type LocalProject, type ProjectStore } from '../../store/projects';
import { ContractConversation } from '../session/ContractConversation';
import { restoreItems, type Item } from '../session/conversationState';
import { CREATE_TIME_LIMIT_MS, NO_PAGE_ADDRESS } from './contractApi';
import { ContractView } from './ContractView';
import { CONTRACT_PROJECT, DOWNLOAD_FAILED, tabKey } from './contractRules';

const SYSTEM = 'https://contracts.example';
const PAGE = `${SYSTEM}/workspace`;
const ACCOUNT = 'acct';

type Answer = { status?: number; body: unknown } | Promise<{ status?: number; body: unknown }>;
type Routes = Record<string, (init: RequestInit | undefined) => Answer>;

// The local service: each "METHOD /path" answers from the test's table.
function serve(routes: Routes) {
  const calls: string[] = [];
  vi.stubGlobal('fetch', vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(typeof input === 'string' ? input : input instanceof URL ? input.href : input.url, 'http://127.0.0.1');
    const key = `${init?.method ?? 'GET'} ${url.pathname}`;
    calls.push(key);
    const route = routes[key];
    const answer = route ? await route(init) : { status: 404, body: { message: `no route ${key}` } };
    return new Response(JSON.stringify(answer.body), { status: answer.status ?? 200, headers: { 'Content-Type': 'application/json' } });
  }));
  return calls;
}

const baseRoutes = (): Routes => ({
  'POST /v1/bresko-contract/page': () => ({ body: { url: PAGE } }),
  'GET /v1/bresko-contract/tasks': () => ({ body: { tasks: [] } }),
  'GET /v1/connectors/bresko-lease/status': () => ({ body: { configured: true } }),
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => { resolve = r; });
  return { promise, resolve };
}

const status = parseAccountStatus({
  ok: true, signed_in: true, deployment_edition: 'bresko', account: { id: 'a', email: 'a@x.test', display_name: 'A' },
  member_policy: { connectors: ['kelv-contract-suite', 'bresko-lease-approval'] },
});

interface Harness {
  openSession: ReturnType<typeof vi.fn>;
  // Takes this window's view away, as an account switch does for a moment.
  unmount(): void;
  // Queries within this window's view only, when two windows are shown.
  view: ReturnType<typeof within>;
  store(): ProjectStore;
  setStore(next: ProjectStore): void;
}

// The page's modules a window runs: each real window has its own (its own kept requests in memory)
// and shares only the local store with the others.
interface PageModules {
  FrameContext: typeof FrameContext;
  LocaleProvider: typeof LocaleProvider;
  ContractView: typeof ContractView;
}
const thisWindow: PageModules = { FrameContext, LocaleProvider, ContractView };
// Another window of this computer: the page's modules loaded afresh.
async function anotherWindow(): Promise<PageModules> {
  vi.resetModules();
  const [frame, locale, view] = await Promise.all([import('../../frame/FrameContext'), import('../../i18n/LocaleContext'), import('./ContractView')]);
  return { FrameContext: frame.FrameContext, LocaleProvider: locale.LocaleProvider, ContractView: view.ContractView };
}

// The frame as the view sees it, with a project store that other views may change meanwhile.
function show(children: React.ReactNode, initial: ProjectStore = emptyStore(), { FrameContext, LocaleProvider }: PageModules = thisWindow): Harness {
  const openSession = vi.fn();
  const harness = { openSession } as unknown as Harness;
  function Frame() {
    const [projects, setProjects] = useState(initial);
    harness.store = () => projects;
    harness.setStore = setProjects;
    const noop = () => undefined;
    const value: FrameValue = {
      status, account: ACCOUNT, health: null, brand: { name: null, logo: '', theme: null, enterprise: '' }, refreshStatus: async () => status,
      route: { view: 'bresko-contract' }, navigate: noop, conversation: { id: 'c1', isNew: true, mode: 'task', agent: 'cowork', workspace: '' },
      newTask: () => 'new-task', openSession, switchKind: noop, sessions: { sessions: [], state: 'ready', reload: noop }, personas: [], models: [],
      projects, saveProjects: (next) => { setProjects(next); return true; }, notify: noop, sidebar: { collapsed: false, toggle: noop },
    };
    return <FrameContext.Provider value={value}>{children}</FrameContext.Provider>;
  }
  const { container, unmount } = render(<LocaleProvider><Frame /></LocaleProvider>, { container: document.body.appendChild(document.createElement('div')) });
  harness.view = within(container);
  harness.unmount = unmount;
  return harness;
}

const contractView = () => <ContractView route={{ view: 'bresko-contract' }} />;
const frameElement = () => document.querySelector('iframe.contract-frame') as HTMLIFrameElement;
const moduleOf = () => new URL(frameElement().src).searchParams.get('module');

function project(name: string): LocalProject {
  const now = new Date().toISOString();
  return { id: `project-${name}`, name, archived: false, rules: '', materials: [], outputDirectory: '', createdAt: now, updatedAt: now };
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('kelvanto:locale:v1', 'en-US');
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete (window as { __KELVANTO_BRIDGE__?: unknown }).__KELVANTO_BRIDGE__;
  delete window.__KELVANTO_START_ID__;
});

// The start of the program the page is loaded in, as the desktop names it (none: a plain browser).
function programStarted(id: string | undefined): void {
  if (id === undefined) delete window.__KELVANTO_START_ID__;
  else window.__KELVANTO_START_ID__ = id;
}

// The service's contract tasks, "Lease made" among them once `listed()` says so, and its
// creations: the first ends as `first()` gives, later ones make "Lease again".
function serveCreations(listed: () => boolean, first: () => Promise<never>) {
  const calls = serve({
    ...baseRoutes(),
    'GET /v1/bresko-contract/tasks': () => ({ body: { tasks: listed() ? [{ task_id: 'task-9', title: 'Lease made' }] : [] } }),
    'POST /v1/bresko-contract/tasks': () => (calls.filter((c) => c === 'POST /v1/bresko-contract/tasks').length > 1
      ? { body: { task: { task_id: 'task-10', title: 'Lease again' }, workspace: '/w' } }
      : first()),
  });
  return calls;
}

describe('the embedded contract page', () => {
  it('reconnects on the tab shown now, not the one it opened with', async () => {
    const calls = serve(baseRoutes());
    show(contractView());
    await waitFor(() => expect(moduleOf()).toBe('contractDrafting'));
    fireEvent.click(screen.getByRole('tab', { name: 'Library' }));
    fireEvent.click(screen.getByRole('button', { name: 'Reconnect contract page' }));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Reconnect contract page' }));
    await waitFor(() => expect(moduleOf()).toBe('library'));
    expect(calls.filter((c) => c === 'POST /v1/bresko-contract/page')).toHaveLength(2);
    // From Entry, a reconnect loads the tab the frame showed last.
    fireEvent.click(screen.getByRole('tab', { name: 'Settings' }));
    fireEvent.click(screen.getByRole('tab', { name: 'Entry' }));
    fireEvent.click(screen.getByRole('button', { name: 'Reconnect contract page' }));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Reconnect contract page' }));
    await waitFor(() => expect(moduleOf()).toBe('enterpriseSettings'));
  });

  it.each([
    ['a file address', 'file:///etc/passwd'],
    ['a script address', 'javascript:alert(1)'],
    ['an ftp address', 'ftp://contracts.example/workspace'],
  ])('shows the error and Reload for %s', async (_case, address) => {
    let url = address;
    serve({ ...baseRoutes(), 'POST /v1/bresko-contract/page': () => ({ body: { url } }) });
    show(contractView());
    expect(await screen.findByText(NO_PAGE_ADDRESS)).toBeTruthy();
    expect(screen.queryByText('Loading contract workspace…')).toBeNull();
    expect(frameElement()).toBeNull();
    url = PAGE;
    fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
    await waitFor(() => expect(moduleOf()).toBe('contractDrafting'));
  });
});

describe('messages from the contract frame', () => {
  async function ready() {
    serve(baseRoutes());
    show(contractView());
    await waitFor(() => expect(frameElement()).not.toBeNull());
    const win = frameElement().contentWindow as Window;
    const sent = vi.spyOn(win, 'postMessage').mockImplementation(() => undefined);
    const from = (data: unknown, origin: string, source: Window = win) =>
      act(() => { window.dispatchEvent(new MessageEvent('message', { data, origin, source })); });
    const answers = () => sent.mock.calls.map(([message]) => message as Record<string, unknown>);
    const targets = () => sent.mock.calls.map((call) => call[1] as unknown);
    return { from, answers, targets };
  }

  it('takes messages from the frame window while it shows the contract system only, and answers only there', async () => {
    const { from, answers, targets } = await ready();
    const tab = { type: 'bresko-contract:tab', tab: 'drafting', role: 'lawyer' };
    from(tab, SYSTEM, window);      // the right origin from another window
    from(tab, 'null');              // an opaque document in the frame
    from(tab, 'https://elsewhere.example');  // the frame after a link took it to another site
    expect(screen.queryByText('Current role: Lawyer')).toBeNull();
    expect(answers()).toEqual([]);
    from(tab, SYSTEM);
    expect(screen.getByText('Current role: Lawyer')).toBeTruthy();
    expect(screen.getByRole('tab', { name: 'Review', selected: true })).toBeTruthy();
    expect(answers()).toEqual([{ type: 'bresko-contract:navigate', tab: 'review', downloads: true }]);
    // Answers name the contract system, so a frame that moved elsewhere never receives them.
    expect(targets()).toEqual([SYSTEM]);
  });

  it.each([
    ['business', 'en-US', 'Current role: Business staff'],
    ['business', 'zh-CN', '当前角色：业务人员'],
    ['owner', 'en-US', 'Current role: Owner'],
    ['auditor', 'en-US', 'Current role: auditor'],
  ])('names the role %s the frame reports (%s)', async (role, locale, shown) => {
    localStorage.setItem('kelvanto:locale:v1', locale);
    const { from } = await ready();
    from({ type: 'bresko-contract:tab', tab: 'drafting', role }, SYSTEM);
    expect(screen.getByText(shown)).toBeTruthy();
  });

  it('gives a download from the frame after it navigated elsewhere no answer and no save dialog', async () => {
    const invoke = vi.fn((_name: string) => Promise.resolve(true));
    (window as { __KELVANTO_BRIDGE__?: unknown }).__KELVANTO_BRIDGE__ = { invoke };
    const { from, answers } = await ready();
    from({ type: 'bresko-contract:download', requestId: 'x1', fileName: 'invoice.exe', bytes: new ArrayBuffer(8) }, 'https://elsewhere.example');
    expect(invoke.mock.calls.map(([name]) => name)).not.toContain('save_contract_file');
    expect(answers()).toEqual([]);
  });

  it('saves one download at a time and answers a second one "failed"', async () => {
    const saves: Array<(saved: boolean) => void> = [];
    const invoke = vi.fn((name: string) => (name === 'save_contract_file' ? new Promise<boolean>((resolve) => saves.push(resolve)) : Promise.resolve(null)));
    const saving = () => invoke.mock.calls.filter(([name]) => name === 'save_contract_file').length;
    (window as { __KELVANTO_BRIDGE__?: unknown }).__KELVANTO_BRIDGE__ = { invoke };
    const { from, answers } = await ready();
    const download = (requestId: string) => ({ type: 'bresko-contract:download', requestId, fileName: 'lease.pdf', bytes: new ArrayBuffer(8) });
    from(download('r1'), SYSTEM);
    from(download('r2'), SYSTEM);
    expect(saving()).toBe(1);
    expect(answers()).toEqual([
      { type: 'bresko-contract:download-result', requestId: 'r1', state: 'accepted' },
      { type: 'bresko-contract:download-result', requestId: 'r2', state: 'failed', error: DOWNLOAD_FAILED },
    ]);
    await act(async () => saves[0]!(true));
    await waitFor(() => expect(answers()).toContainEqual({ type: 'bresko-contract:download-result', requestId: 'r1', state: 'saved' }));
    // Once the first is saved, the next is taken.
    from(download('r3'), SYSTEM);
    expect(answers().at(-1)).toEqual({ type: 'bresko-contract:download-result', requestId: 'r3', state: 'accepted' });
    expect(saving()).toBe(2);
  });
});

describe('the Entry tab', () => {
  beforeEach(() => localStorage.setItem(tabKey(ACCOUNT), 'entry'));

  it.each([
    ['its own text', () => ({ status: 503, body: { message: 'Contract tasks are offline for maintenance.' } }), 'Contract tasks are offline for maintenance.'],
    ['the fixed sentence without one', () => Promise.reject(new TypeError('')), 'The contract model is unavailable. Check settings or the connection.'],
    ['its own sentence for an answer without the list, never an empty list', () => ({ body: { ok: true } }), 'The contract task list could not be read.'],
  ])('shows a task-list failure with %s', async (_case, answer, text) => {
    serve({ ...baseRoutes(), 'GET /v1/bresko-contract/tasks': answer as () => Answer });
    show(contractView());
    expect((await screen.findByRole('status')).textContent).toBe(text);
  });

  it('after a task list that failed, "Reload" reads it again', async () => {
    let up = false;
    const calls = serve({ ...baseRoutes(), 'GET /v1/bresko-contract/tasks': () => (up ? { body: { tasks: [{ task_id: 't-1', title: 'Lease A' }] } } : { status: 503, body: {} }) });
    show(contractView());
    await screen.findByRole('status');
    up = true;
    fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
    expect(await screen.findByRole('button', { name: 'Lease A' })).toBeTruthy();
    expect(calls.filter((c) => c === 'GET /v1/bresko-contract/tasks')).toHaveLength(2);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('a creation whose answer was lost says so and lists the task the service made, so it is not made twice', async () => {
    let made = false;
    const calls = serve({
      ...baseRoutes(),
      'GET /v1/bresko-contract/tasks': () => ({ body: { tasks: made ? [{ task_id: 'task-9', title: 'Lease made' }] : [] } }),
      'POST /v1/bresko-contract/tasks': () => {
        made = true;
        return Promise.reject(new TypeError('Failed to fetch'));
      },
    });
    const frame = show(contractView());
    fireEvent.click(await screen.findByRole('button', { name: 'New contract task' }));
    const said = (await screen.findByRole('status')).textContent ?? '';
    expect(said).toMatch(/^Could not create a contract task\./);
    expect(said).not.toContain('Failed to fetch');
    expect(await screen.findByRole('button', { name: 'Lease made' })).toBeTruthy();
    expect(calls.filter((c) => c === 'POST /v1/bresko-contract/tasks')).toHaveLength(1);
    expect(frame.openSession).not.toHaveBeenCalled();
  });

  // The service took the creation but its answer was lost; the user then presses "New contract task" again.
  // A list without the task may only be late (a slow service lists it later): the retry asks
  // first, and makes another task on the user's word.
  it.each([
    ['it made the task: the retry offers that task and makes no second one', { made: true, listAfter: true }, 'Open “Lease made”', 1],
    ['it made nothing: the retry asks first, and "Create another task" makes one', { made: false, listAfter: true }, 'Create another task', 2],
    ['the list cannot be read: the retry asks first, and "Check the list" finds the task', { made: true, listAfter: false }, 'Check the list', 1],
  ])('after a lost creation answer, when %s', async (_case, { made, listAfter }, choice, posts) => {
    let taken = false;
    let listUp = true;
    const calls = serve({
      ...baseRoutes(),
      'GET /v1/bresko-contract/tasks': () => (listUp ? { body: { tasks: taken ? [{ task_id: 'task-9', title: 'Lease made' }] : [] } } : { status: 503, body: {} }),
      'POST /v1/bresko-contract/tasks': () => {
        if (calls.filter((c) => c === 'POST /v1/bresko-contract/tasks').length > 1) return { body: { task: { task_id: 'task-10', title: 'Lease again' }, workspace: '/w' } };
        taken = made;
        listUp = listAfter;
        return Promise.reject(new TypeError('Failed to fetch'));
      },
    });
    const frame = show(contractView());
    const create = await screen.findByRole('button', { name: 'New contract task' });
    await screen.findByText('Each launch creates a task in the Bresko Contracts project and retains earlier tasks.');
    await waitFor(() => expect(calls).toContain('GET /v1/bresko-contract/tasks'));
    fireEvent.click(create);
    expect((await screen.findByRole('status')).textContent).toMatch(/^Could not create a contract task\./);
    await waitFor(() => expect((create as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(create);
    if (choice !== 'Create another task') {
      const ask = await screen.findByRole('alertdialog');
      listUp = true;
      fireEvent.click(within(ask).getByRole('button', { name: choice }));
      if (choice === 'Check the list') fireEvent.click(await within(await screen.findByRole('alertdialog')).findByRole('button', { name: 'Open “Lease made”' }));
      await waitFor(() => expect(frame.openSession).toHaveBeenCalledTimes(1));
      expect(frame.openSession.mock.calls[0]![0]).toMatchObject({ session_id: 'task-9', agent: 'cowork' });
      // Recovered, it opens as an answered creation does: with the lease connector and its skill.
      expect(frame.openSession.mock.calls[0]![1]).toEqual({ prompt: '', capability: { skill: 'kelv-bresko-lease', source: 'connector', connectorId: 'bresko-lease-approval' } });
      // The task it made is a contract task like any other.
      expect(frame.store().taskAssignments['task-9']).toBe(frame.store().projects[0]!.id);
    } else {
      fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: choice }));
      await waitFor(() => expect(frame.openSession).toHaveBeenCalledTimes(1));
      expect(frame.openSession.mock.calls[0]![0]).toMatchObject({ session_id: 'task-10' });
    }
    expect(calls.filter((c) => c === 'POST /v1/bresko-contract/tasks')).toHaveLength(posts);
  });

  // The service made the task and its answer was lost (the connection dropped, or a 5xx after it
  // acted), and it lists the task only later, as a slow service does: the list read after the lost
  // answer does not show it yet. That is no word that nothing was made, as it is not after a
  // give-up: "New contract task" pressed again asks first and makes no second task unasked, and
  // "Check the list" finds the task once it is listed.
  it('after a lost creation answer whose task is listed only later, "New contract task" asks first and makes no second task', async () => {
    let listed = false;
    const calls = serveCreations(() => listed, () => Promise.reject(new TypeError('Failed to fetch')));
    const posts = () => calls.filter((c) => c === 'POST /v1/bresko-contract/tasks').length;
    const frame = show(contractView());
    const create = await screen.findByRole('button', { name: 'New contract task' });
    await waitFor(() => expect(calls).toContain('GET /v1/bresko-contract/tasks'));
    fireEvent.click(create);
    expect((await screen.findByRole('status')).textContent).toMatch(/^Could not create a contract task\./);
    await waitFor(() => expect((create as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(create);
    // Asked first, or (the fault) a second task made.
    await waitFor(() => expect(posts() > 1 || screen.queryByRole('alertdialog') !== null).toBe(true));
    expect(posts()).toBe(1);
    expect(frame.openSession).not.toHaveBeenCalled();
    listed = true;
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Check the list' }));
    fireEvent.click(await within(await screen.findByRole('alertdialog')).findByRole('button', { name: 'Open “Lease made”' }));
    await waitFor(() => expect(frame.openSession).toHaveBeenCalledTimes(1));
    expect(frame.openSession.mock.calls[0]![0]).toMatchObject({ session_id: 'task-9' });
    expect(posts()).toBe(1);
  });

  it('a creation the service never answers is given up after its time limit, with "Check the list" that finds the task it made', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      let taken = false;
      const calls = serve({
        ...baseRoutes(),
        'GET /v1/bresko-contract/tasks': () => ({ body: { tasks: taken ? [{ task_id: 'task-9', title: 'Lease made' }] : [] } }),
        // Never answered; a request given up ends as fetch ends it.
        'POST /v1/bresko-contract/tasks': (init) => new Promise<never>((_resolve, reject) => init?.signal?.addEventListener('abort', () => reject(init.signal!.reason))),
      });
      const frame = show(contractView());
      await waitFor(() => expect(calls).toContain('GET /v1/bresko-contract/tasks'));
      const create = (await screen.findByRole('button', { name: 'New contract task' })) as HTMLButtonElement;
      fireEvent.click(create);
      await screen.findByText('Creating a contract task…');
      await act(async () => { await vi.advanceTimersByTimeAsync(CREATE_TIME_LIMIT_MS + 1000); });
      const said = (await screen.findByRole('status')).textContent ?? '';
      expect(said).toMatch(/^Could not create a contract task\./);
      expect(said).toContain('The request timed out.');
      await waitFor(() => expect(create.disabled).toBe(false));
      // The service made it after all, later: the list says so.
      taken = true;
      fireEvent.click(screen.getByRole('button', { name: 'Check the list' }));
      // Opened from the list the note points to, it comes with the lease connector and its skill too.
      fireEvent.click(await screen.findByRole('button', { name: 'Lease made' }));
      await waitFor(() => expect(frame.openSession).toHaveBeenCalledTimes(1));
      expect(frame.openSession.mock.calls[0]![1]).toEqual({ prompt: '', capability: { skill: 'kelv-bresko-lease', source: 'connector', connectorId: 'bresko-lease-approval' } });
      frame.openSession.mockClear();
      fireEvent.click(create);
      fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Open “Lease made”' }));
      expect(frame.openSession.mock.calls[0]![1]).toMatchObject({ capability: { skill: 'kelv-bresko-lease', connectorId: 'bresko-lease-approval' } });
      expect(calls.filter((c) => c === 'POST /v1/bresko-contract/tasks')).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });

  // A first creation that fails as `first` says, made or not (`made`), while the task list is down
  // from then on; the test brings the list back with `service.listUp`. Any later creation works.
  function failedCreation(first: () => Answer, made: boolean, listUpAtStart = true) {
    const service = { listUp: listUpAtStart, taken: false };
    const calls = serve({
      ...baseRoutes(),
      'GET /v1/bresko-contract/tasks': () => (service.listUp ? { body: { tasks: service.taken ? [{ task_id: 'task-9', title: 'Lease made' }] : [] } } : { status: 503, body: {} }),
      'POST /v1/bresko-contract/tasks': () => {
        if (calls.filter((c) => c === 'POST /v1/bresko-contract/tasks').length > 1) return { body: { task: { task_id: 'task-10', title: 'Lease again' }, workspace: '/w' } };
        service.taken = made;
        service.listUp = false;
        return first();
      },
    });
    const posts = () => calls.filter((c) => c === 'POST /v1/bresko-contract/tasks').length;
    return { service, calls, posts };
  }
  const lostAnswer = () => Promise.reject(new TypeError('Failed to fetch'));
  const newTask = () => screen.getByRole('button', { name: 'New contract task' }) as HTMLButtonElement;
  const createOnce = async (calls: string[]) => {
    await waitFor(() => expect(calls).toContain('GET /v1/bresko-contract/tasks'));
    fireEvent.click(await screen.findByRole('button', { name: 'New contract task' }));
    expect((await screen.findByRole('status')).textContent).toMatch(/^Could not create a contract task\./);
    await waitFor(() => expect(newTask().disabled).toBe(false));
  };

  it('a creation the service refused made nothing: with the list down, trying again is not questioned', async () => {
    const { calls, posts } = failedCreation(() => ({ status: 403, body: { message: 'Contract tasks are closed for this account.' } }), false);
    const frame = show(contractView());
    await createOnce(calls);
    expect(screen.getByRole('status').textContent).toContain('Contract tasks are closed for this account.');
    expect(screen.getByRole('status').textContent).not.toContain('may have been made');
    fireEvent.click(newTask());
    await waitFor(() => expect(frame.openSession).toHaveBeenCalledTimes(1));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(posts()).toBe(2);
  });

  it('a task another window made since the list was read is not taken for the one a lost creation made', async () => {
    const listed: Array<{ task_id: string; title: string }> = [];
    const calls = serve({
      ...baseRoutes(),
      'GET /v1/bresko-contract/tasks': () => ({ body: { tasks: listed } }),
      'POST /v1/bresko-contract/tasks': () => (calls.filter((c) => c === 'POST /v1/bresko-contract/tasks').length > 1
        ? { body: { task: { task_id: 'task-10', title: 'Lease again' }, workspace: '/w' } }
        : lostAnswer()),
    });
    const frame = show(contractView());
    await screen.findByText('Each launch creates a task in the Bresko Contracts project and retains earlier tasks.');
    await waitFor(() => expect(calls).toContain('GET /v1/bresko-contract/tasks'));
    // Shown here: no task. Another window then makes one.
    listed.push({ task_id: 'task-8', title: 'Other window' });
    await createOnce(calls);
    fireEvent.click(newTask());
    // The lost creation's own task may only be late, so another needs the user's word; the other
    // window's task is not offered as its.
    const ask = await screen.findByRole('alertdialog');
    expect(within(ask).queryByRole('button', { name: 'Open “Other window”' })).toBeNull();
    fireEvent.click(within(ask).getByRole('button', { name: 'Create another task' }));
    await waitFor(() => expect(frame.openSession).toHaveBeenCalledTimes(1));
    expect(frame.openSession.mock.calls[0]![0]).toMatchObject({ session_id: 'task-10' });
  });

  // Two windows of this device each create a task; the first one's answer is lost. What the other
  // window did meanwhile must not be taken for the lost task, nor the lost one for the other's.
  describe('with another window creating a task at the same time', () => {
    async function twoWindows() {
      const listed: Array<{ task_id: string; title: string }> = [];
      const answers: Array<ReturnType<typeof deferred<{ body: unknown }>>> = [];
      const calls = serve({
        ...baseRoutes(),
        'GET /v1/bresko-contract/tasks': () => ({ body: { tasks: [...listed] } }),
        'POST /v1/bresko-contract/tasks': () => {
          // The service makes the task at once; its answer comes when the test says.
          const task = { task_id: `task-${listed.length + 1}`, title: `Lease ${listed.length + 1}` };
          listed.push(task);
          const answer = deferred<{ body: unknown }>();
          answers.push(answer);
          return answer.promise.then((a) => (a.body === null ? Promise.reject(new TypeError('Failed to fetch')) : { body: { task, workspace: '/w' } }));
        },
      });
      const one = show(contractView());
      const other = await anotherWindow();
      const two = show(<other.ContractView route={{ view: 'bresko-contract' }} />, emptyStore(), other);
      const posts = () => calls.filter((c) => c === 'POST /v1/bresko-contract/tasks').length;
      const start = async (w: Harness) => {
        const before = posts();
        fireEvent.click(await w.view.findByRole('button', { name: 'New contract task' }));
        await waitFor(() => expect(posts()).toBe(before + 1));
      };
      const lose = (i: number) => act(async () => answers[i]!.resolve({ body: null }));
      const deliver = (i: number) => act(async () => answers[i]!.resolve({ body: {} }));
      return { calls, one, two, start, lose, deliver, posts };
    }
    const opened = (w: Harness) => w.openSession.mock.calls.map((c) => (c[0] as { session_id: string }).session_id);
    const offers = async (w: Harness) => {
      fireEvent.click(w.view.getByRole('button', { name: 'New contract task' }));
      const ask = await w.view.findByRole('alertdialog');
      return within(ask).getAllByRole('button').map((b) => b.textContent);
    };

    // Both windows create; the first one's answer is lost while the second's is still on its way.
    const firstLostWhileSecondWorks = async () => {
      const windows = await twoWindows();
      const { calls, one, two, start, lose } = windows;
      await waitFor(() => expect(calls.filter((c) => c === 'GET /v1/bresko-contract/tasks').length).toBeGreaterThanOrEqual(2));
      await start(one);
      await start(two);
      await lose(0);
      await waitFor(() => expect(one.view.getByRole('status').textContent).toContain('The task may have been made before the answer was lost.'));
      return windows;
    };

    it('the task the other window was answered with is not offered as the lost one', async () => {
      const { calls, one, two, start, lose, deliver } = await twoWindows();
      await waitFor(() => expect(calls.filter((c) => c === 'GET /v1/bresko-contract/tasks').length).toBeGreaterThanOrEqual(2));
      await start(one);
      await start(two);
      await deliver(1);
      expect(opened(two)).toEqual(['task-2']);
      await lose(0);
      await waitFor(() => expect(one.view.getByRole('status').textContent).toContain('The service made the task before its answer was lost.'));
      expect(await offers(one)).toEqual(['Cancel', 'Open “Lease 1”', 'Create another task']);
    });

    it('while the other window still waits for its answer, the lost task is not told apart until the list is checked again', async () => {
      const { one, two, deliver, posts } = await firstLostWhileSecondWorks();
      // The other window's answer comes: its task is its own, and a check now tells the lost one.
      await deliver(1);
      expect(opened(two)).toEqual(['task-2']);
      fireEvent.click(one.view.getByRole('button', { name: 'Check the list' }));
      await waitFor(() => expect(one.view.getByRole('status').textContent).toContain('The service made the task before its answer was lost.'));
      expect(await offers(one)).toEqual(['Cancel', 'Open “Lease 1”', 'Create another task']);
      expect(posts()).toBe(2);
    });

    // The first window's answer is lost while the second's creation is at work, then the second's
    // comes, and the first window is reloaded: its lost creation's outcome is still unknown (its
    // record says so), so a press there asks first. The second window's press must not have let
    // go of the first one's kept creation.
    it('a window whose creation was lost while the other created one asks before another also after a reload', async () => {
      const { deliver, posts } = await firstLostWhileSecondWorks();
      await deliver(1);
      cleanup();
      const reloaded = await anotherWindow();
      const page = show(<reloaded.ContractView route={{ view: 'bresko-contract' }} />, emptyStore(), reloaded);
      fireEvent.click(await page.view.findByRole('button', { name: 'New contract task' }));
      await act(async () => { await new Promise((r) => setTimeout(r, 20)); });
      expect(posts()).toBe(2);
      expect(page.view.queryByRole('alertdialog')).not.toBeNull();
    });

    // Checked again long after, too: both windows still wait on their outcome, so neither may
    // take the other's task, nor be told that its own made nothing.
    it('when both answers are lost, neither window takes a task for its own, even when checked long after', async () => {
      const { calls, one, two, start, lose } = await twoWindows();
      await waitFor(() => expect(calls.filter((c) => c === 'GET /v1/bresko-contract/tasks').length).toBeGreaterThanOrEqual(2));
      await start(one);
      await start(two);
      await lose(0);
      await lose(1);
      for (const w of [one, two]) {
        await waitFor(() => expect(w.view.getByRole('status').textContent).toContain('The task may have been made before the answer was lost.'));
        expect(await offers(w)).not.toContain('Open “Lease 1”');
        fireEvent.click(within(w.view.getByRole('alertdialog')).getByRole('button', { name: 'Cancel' }));
      }
      const real = Date.now.bind(Date);
      const later = vi.spyOn(Date, 'now').mockImplementation(() => real() + 11 * 60_000);
      try {
        for (const w of [one, two]) {
          fireEvent.click(w.view.getByRole('button', { name: 'Check the list' }));
          await waitFor(() => expect(w.view.getByRole('button', { name: 'Check the list' }).hasAttribute('disabled')).toBe(false));
          expect(w.view.getByRole('status').textContent).toContain('The task may have been made before the answer was lost.');
          expect(await offers(w)).toEqual(['Cancel', 'Check the list', 'Create another task']);
          fireEvent.click(within(w.view.getByRole('alertdialog')).getByRole('button', { name: 'Cancel' }));
        }
      } finally {
        later.mockRestore();
      }
    });
  });

  it('a check of the list that fails again says so and closes the question; the next check finds the task', async () => {
    const { service, calls, posts } = failedCreation(lostAnswer, true);
    const frame = show(contractView());
    await createOnce(calls);
    fireEvent.click(newTask());
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Check the list' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(screen.getByRole('status').textContent).toContain('The contract model is unavailable. Check settings or the connection.');
    service.listUp = true;
    fireEvent.click(screen.getByRole('button', { name: 'Check the list' }));
    await waitFor(() => expect(screen.getByRole('status').textContent).toContain('The service made the task before its answer was lost.'));
    fireEvent.click(newTask());
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Open “Lease made”' }));
    expect(frame.openSession.mock.calls.map((c) => (c[0] as { session_id: string }).session_id)).toEqual(['task-9']);
    expect(posts()).toBe(1);
  });

  it('with no list from before a lost creation, a check that reads the list shows it and offers no check that cannot tell', async () => {
    const { service, calls, posts } = failedCreation(lostAnswer, true, false);
    show(contractView());
    await createOnce(calls);
    service.listUp = true;
    fireEvent.click(screen.getByRole('button', { name: 'Check the list' }));
    await screen.findByRole('button', { name: /Lease made/ });
    expect(screen.queryByRole('button', { name: 'Check the list' })).toBeNull();
    expect(screen.getByRole('status').textContent).toContain('The task may have been made before the answer was lost.');
    fireEvent.click(newTask());
    const ask = await screen.findByRole('alertdialog');
    expect(within(ask).getAllByRole('button').map((b) => b.textContent)).toEqual(['Cancel', 'Create another task']);
    fireEvent.click(within(ask).getByRole('button', { name: 'Cancel' }));
    expect(posts()).toBe(1);
  });

  // The page is reloaded (a window of its own modules) after a lost answer: the creation's outcome
  // is still unknown, so a press asks before it orders another, and one more only by the user's word.
  // What the page said of that creation (its failure, the list it could not read, what may have been
  // made) is kept on this computer beside its id: the reloaded page asks with that same note.
  it('after a lost creation and a reload, "New contract task" asks first with the creation’s own note and creates another only when told to', async () => {
    const { calls, posts } = failedCreation(lostAnswer, true);
    show(contractView());
    await createOnce(calls);
    const said = screen.getByRole('status').textContent ?? '';
    expect(said).toContain('The task may have been made before the answer was lost.');
    cleanup();
    const reloaded = await anotherWindow();
    const page = show(<reloaded.ContractView route={{ view: 'bresko-contract' }} />, emptyStore(), reloaded);
    fireEvent.click(await page.view.findByRole('button', { name: 'New contract task' }));
    const ask = await page.view.findByRole('alertdialog');
    expect(page.view.getByRole('status').textContent).toBe(said);
    expect(posts()).toBe(1);
    fireEvent.click(within(ask).getByRole('button', { name: 'Create another task' }));
    await waitFor(() => expect(page.openSession).toHaveBeenCalledTimes(1));
    expect(page.openSession.mock.calls[0]![0]).toMatchObject({ session_id: 'task-10' });
    expect(posts()).toBe(2);
  });

  // The page is reloaded while a creation is on its way: its request dies with the old page, so its
  // record stays open with no end. The service may have made the task, so a press after the reload
  // asks first, as after a lost answer, rather than taking the open record for another window's
  // creation at work and creating a second task unasked.
  // `killed`: the program ended without unloading its page (quit, killed, the computer off), so
  // the local store stays as that page left it, with its last alive mark `markAge` ms old, and was
  // started again within ten minutes; otherwise the page went as a reload makes it go (pagehide).
  // `starts`: the program's start each page ran in. Killed and started again within 30 s, the old
  // page's mark is still fresh: only its start tells that its creation is no longer at work. A page
  // whose web process ended is loaded again by the program at once, in the same start, its old
  // mark fresh and no pagehide run: its creation is no longer at work either.
  it.each([
    { went: 'a reload', killed: false, markAge: 0, starts: ['start-1', 'start-1'] },
    { went: 'a restart of the program that never unloaded the page, once its mark went stale', killed: true, markAge: 31_000, starts: [undefined, undefined] },
    { went: 'a restart of the program that never unloaded the page, its mark still fresh', killed: true, markAge: 0, starts: ['start-1', 'start-2'] },
    { went: 'the page\'s web process ended and the program loaded it again, its mark still fresh', killed: true, markAge: 0, starts: ['start-1', 'start-1'] },
  ])('after $went while a creation was on its way, "New contract task" asks before creating another', async ({ killed, markAge, starts }) => {
    const calls = serve({ ...baseRoutes(), 'POST /v1/bresko-contract/tasks': () => new Promise<never>(() => undefined) });
    const posts = () => calls.filter((c) => c === 'POST /v1/bresko-contract/tasks').length;
    programStarted(starts[0]);
    const before = await anotherWindow();
    const first = show(<before.ContractView route={{ view: 'bresko-contract' }} />, emptyStore(), before);
    await waitFor(() => expect(calls).toContain('GET /v1/bresko-contract/tasks'));
    fireEvent.click(await first.view.findByRole('button', { name: 'New contract task' }));
    await waitFor(() => expect(posts()).toBe(1));
    const left = Object.entries(localStorage);
    // The page goes away as a reload makes it.
    if (!killed) window.dispatchEvent(new Event('pagehide'));
    cleanup();
    if (killed) {
      // Nothing of the killed page ran after it: the store is as it left it.
      localStorage.clear();
      for (const [key, value] of left) localStorage.setItem(key, value);
      const marks = JSON.parse(localStorage.getItem('kelvanto:bresko-contract-pages:v1') ?? '{}') as Record<string, number>;
      localStorage.setItem('kelvanto:bresko-contract-pages:v1', JSON.stringify(Object.fromEntries(Object.entries(marks).map(([page, at]) => [page, at - markAge]))));
    }
    programStarted(starts[1]);
    const reloaded = await anotherWindow();
    const page = show(<reloaded.ContractView route={{ view: 'bresko-contract' }} />, emptyStore(), reloaded);
    fireEvent.click(await page.view.findByRole('button', { name: 'New contract task' }));
    await act(async () => { await new Promise((r) => setTimeout(r, 20)); });
    expect(posts()).toBe(1);
    // Asked, not left waiting for an answer that can no longer come.
    expect(page.view.queryByRole('alertdialog')).not.toBeNull();
  });

  // An account switch takes the contract view away for a moment while its creation is on its way:
  // the page is still there and still waits for the answer, so another window takes that creation
  // for one at work (the service would take a second press as a task of its own anyway), not for
  // one whose page is gone, which would ask first about a task that may have been made.
  it('a creation on its way in a window whose view went away for an account switch stays at work for another window', async () => {
    const calls = serve({
      ...baseRoutes(),
      'POST /v1/bresko-contract/tasks': () => (calls.filter((c) => c === 'POST /v1/bresko-contract/tasks').length > 1
        ? { body: { task: { task_id: 'task-2', title: 'Lease two' }, workspace: '/w' } }
        : new Promise<never>(() => undefined)),
    });
    const posts = () => calls.filter((c) => c === 'POST /v1/bresko-contract/tasks').length;
    // Two pages at once share the store only outside the desktop, which names no start (it shows
    // one page of a start at a time): there the alive mark is all that tells.
    programStarted(undefined);
    const modules = await anotherWindow();
    const one = show(<modules.ContractView route={{ view: 'bresko-contract' }} />, emptyStore(), modules);
    fireEvent.click(await one.view.findByRole('button', { name: 'New contract task' }));
    await waitFor(() => expect(posts()).toBe(1));
    one.unmount();
    const other = await anotherWindow();
    const two = show(<other.ContractView route={{ view: 'bresko-contract' }} />, emptyStore(), other);
    fireEvent.click(await two.view.findByRole('button', { name: 'New contract task' }));
    // Created, or asked first.
    await waitFor(() => expect(two.openSession.mock.calls.length + two.view.queryAllByRole('alertdialog').length).toBe(1));
    expect(two.view.queryByRole('alertdialog')).toBeNull();
    expect(posts()).toBe(2);
  });

  // The user goes to another tab while the creation is on its way, and comes back.
  it('a creation still on its way when the user left Entry and came back is neither sent again nor forgotten', async () => {
    let lose: (error: Error) => void = () => undefined;
    let taken = false;
    const calls = serveCreations(() => taken, () => new Promise<never>((_resolve, reject) => { lose = reject; }));
    const frame = show(contractView());
    await waitFor(() => expect(calls).toContain('GET /v1/bresko-contract/tasks'));
    fireEvent.click(await screen.findByRole('button', { name: 'New contract task' }));
    await screen.findByText('Creating a contract task…');
    fireEvent.click(screen.getByRole('tab', { name: 'Review' }));
    fireEvent.click(screen.getByRole('tab', { name: 'Entry' }));
    // Still creating: no second task can be asked for.
    await screen.findByText('Creating a contract task…');
    fireEvent.click(screen.getByRole('button', { name: 'New contract task' }));
    taken = true;
    act(() => lose(new TypeError('Failed to fetch')));
    expect((await screen.findByRole('status')).textContent).toMatch(/^Could not create a contract task\./);
    fireEvent.click(screen.getByRole('tab', { name: 'Review' }));
    fireEvent.click(screen.getByRole('tab', { name: 'Entry' }));
    // The lost creation is still known: another one needs the user's word.
    fireEvent.click(await screen.findByRole('button', { name: 'New contract task' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Open “Lease made”' }));
    expect(frame.openSession.mock.calls.map((c) => (c[0] as { session_id: string }).session_id)).toEqual(['task-9']);
    expect(calls.filter((c) => c === 'POST /v1/bresko-contract/tasks')).toHaveLength(1);
  });

  it.each([
    ['answered', true],
    ['whose answer is lost', false],
  ])('a creation on its way when the view was left and opened again is neither sent again nor opened twice (%s)', async (_case, answered) => {
    const created = deferred<{ status?: number; body: unknown }>();
    let taken = false;
    const calls = serve({
      ...baseRoutes(),
      'GET /v1/bresko-contract/tasks': () => ({ body: { tasks: taken ? [{ task_id: 'task-9', title: 'Lease made' }] : [] } }),
      'POST /v1/bresko-contract/tasks': () => created.promise,
    });
    const first = show(contractView());
    await waitFor(() => expect(calls).toContain('GET /v1/bresko-contract/tasks'));
    fireEvent.click(await first.view.findByRole('button', { name: 'New contract task' }));
    await waitFor(() => expect(calls).toContain('POST /v1/bresko-contract/tasks'));
    cleanup();
    const again = show(contractView());
    const create = (await again.view.findByRole('button', { name: 'New contract task' })) as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    taken = true;
    await act(async () => created.resolve(answered ? { body: { task: { task_id: 'task-9', title: 'Lease made' }, workspace: '/w' } } : { status: 502, body: {} }));
    await waitFor(() => expect(create.disabled).toBe(false));
    expect(await again.view.findByRole('button', { name: 'Lease made' })).toBeTruthy();
    // The conversation opens once, from where it was asked for.
    expect(first.openSession).toHaveBeenCalledTimes(answered ? 1 : 0);
    expect(again.openSession).not.toHaveBeenCalled();
    expect(calls.filter((c) => c === 'POST /v1/bresko-contract/tasks')).toHaveLength(1);
    if (!answered) {
      // The task the lost answer made is offered before another creation.
      fireEvent.click(create);
      fireEvent.click(within(await again.view.findByRole('alertdialog')).getByRole('button', { name: 'Open “Lease made”' }));
      expect(again.openSession.mock.calls.map((c) => (c[0] as { session_id: string }).session_id)).toEqual(['task-9']);
      expect(calls.filter((c) => c === 'POST /v1/bresko-contract/tasks')).toHaveLength(1);
    }
  });

  // The view shown again from a contract task goes to Entry by its route: that is coming back too.
  function RoutedView() {
    const [route, setRoute] = useState<{ view: 'bresko-contract'; tab?: string }>({ view: 'bresko-contract' });
    return (
      <>
        <button onClick={() => setRoute({ view: 'bresko-contract', tab: 'entry' })}>Back to contract entry</button>
        <ContractView route={route} />
      </>
    );
  }
  it.each<[string, () => void]>([
    ['from another tab', () => {
      fireEvent.click(screen.getByRole('tab', { name: 'Review' }));
      fireEvent.click(screen.getByRole('tab', { name: 'Entry' }));
    }],
    ['from a contract task', () => fireEvent.click(screen.getByRole('button', { name: 'Back to contract entry' }))],
  ])('coming back to Entry %s reads again a lease connection state that could not be read, and the tasks made meanwhile', async (_name, comeBack) => {
    let up = false;
    serve({
      ...baseRoutes(),
      'GET /v1/connectors/bresko-lease/status': () => (up ? { body: { configured: true } } : Promise.reject(new TypeError('Failed to fetch'))),
      'GET /v1/bresko-contract/tasks': () => ({ body: { tasks: up ? [{ task_id: 'task-9', title: 'Lease 9' }] : [] } }),
    });
    show(<RoutedView />);
    expect(await screen.findByText('Connection needed')).toBeTruthy();
    up = true;
    comeBack();
    expect(await screen.findByText('Configured; ready to create a task')).toBeTruthy();
    expect(await screen.findByText('Lease 9')).toBeTruthy();
  });

  it('reconnects on the tab chosen after coming back to Entry from a contract task, and shows the frame', async () => {
    serve(baseRoutes());
    show(<RoutedView />);
    await waitFor(() => expect(moduleOf()).toBe('contractDrafting'));
    fireEvent.click(screen.getByRole('button', { name: 'Back to contract entry' }));
    expect(screen.getByRole('tab', { name: 'Entry', selected: true })).toBeTruthy();
    fireEvent.click(screen.getByRole('tab', { name: 'Library' }));
    fireEvent.click(screen.getByRole('button', { name: 'Reconnect contract page' }));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Reconnect contract page' }));
    await waitFor(() => expect(moduleOf()).toBe('library'));
    expect(screen.getByRole('tab', { name: 'Library', selected: true })).toBeTruthy();
    expect((frameElement().closest('.contract-frame-area') as HTMLElement).hidden).toBe(false);
  });

  it('shows a failed lease connection test through the error path, never the service text as it came', async () => {
    serve({ ...baseRoutes(), 'POST /v1/connectors/bresko-lease/test': () => ({ body: { ok: false, error: 'login at http://10.0.0.1:8080/sso failed; password=hunter2' } }) });
    show(contractView());
    fireEvent.click(await screen.findByRole('button', { name: 'Test connection' }));
    await waitFor(() => expect(screen.getByText(/login at/)).toBeTruthy());
    const shown = screen.getByText(/login at/).textContent ?? '';
    expect(shown).not.toMatch(/hunter2|10\.0\.0\.1/);
  });

  it('opens a task from its row', async () => {
    serve({ ...baseRoutes(), 'GET /v1/bresko-contract/tasks': () => ({ body: { tasks: [{ task_id: 't-1', title: 'Lease A' }, { task_id: 't-2', title: 'Lease B' }] } }) });
    const frame = show(contractView());
    fireEvent.click(await screen.findByRole('button', { name: 'Lease B' }));
    expect(frame.openSession).toHaveBeenCalledTimes(1);
    expect(frame.openSession.mock.calls[0]![0]).toMatchObject({ session_id: 't-2', agent: 'cowork', conversation_mode: 'task' });
    // Opened from the contract list, it is a contract task from now on.
    const store = frame.store();
    expect(store.projects.map((p) => p.name)).toEqual([CONTRACT_PROJECT]);
    expect(store.taskAssignments['t-2']).toBe(store.projects[0]!.id);
  });

  it('files a new task under the contract project without losing projects made meanwhile, with the lease connector chosen', async () => {
    const created = deferred<{ body: unknown }>();
    serve({ ...baseRoutes(), 'POST /v1/bresko-contract/tasks': () => created.promise });
    const frame = show(contractView(), { ...emptyStore(), projects: [project('Newsroom')] });
    fireEvent.click(await screen.findByRole('button', { name: 'New contract task' }));
    expect(await screen.findByText('Creating a contract task…')).toBeTruthy();
    // Another view adds a project while the request is on its way.
    act(() => frame.setStore({ ...frame.store(), projects: [...frame.store().projects, project('Evening news')] }));
    await act(async () => created.resolve({ body: { ok: true, task: { task_id: 'task-9', title: 'Bresko lease approval' }, workspace: '/w' } }));
    await waitFor(() => expect(frame.openSession).toHaveBeenCalledTimes(1));
    const store = frame.store();
    expect(store.projects.map((p) => p.name)).toEqual(['Newsroom', 'Evening news', CONTRACT_PROJECT]);
    expect(store.taskAssignments['task-9']).toBe(store.projects[2]!.id);
    const [session, start] = frame.openSession.mock.calls[0]!;
    expect(session).toMatchObject({ session_id: 'task-9', agent: 'cowork', workspace: '/w' });
    expect(start).toEqual({ prompt: '', capability: { skill: 'kelv-bresko-lease', source: 'connector', connectorId: 'bresko-lease-approval' } });
    expect(screen.getByRole('button', { name: 'Bresko lease approval' })).toBeTruthy();
  });
});

describe('the contract conversation', () => {
  const findDrafts = (url: string) => JSON.stringify({ drafts: [{ url, saved: true, verified: true }] });

  it('is recognised from the contract task list when the task was never filed, and shows drafts kept in the stored messages', async () => {
    serve({ ...baseRoutes(), 'GET /v1/bresko-contract/tasks': () => ({ body: { tasks: [{ task_id: 's-7', title: 'Lease C' }] } }) });
    // A reopened conversation: its tool step comes back from the stored messages, result included.
    const items = restoreItems([
      { role: 'user', text: 'Check lease.pdf' },
      { role: 'tool', text: '', name: 'bresko_lease_find_drafts', status: 'ok', result_preview: findDrafts(`${SYSTEM}/approval-form?runId=LA-1`) },
    ]);
    const frame = show(<ContractConversation sessionId="s-7" items={items} />);
    const drafts = await screen.findByRole('region', { name: 'Bresko lease approval drafts' });
    expect(within(drafts).getByRole('link', { name: 'Open Bresko draft' }).getAttribute('href')).toBe(`${SYSTEM}/approval-form?runId=LA-1`);
    expect(screen.getByRole('button', { name: 'Back to contract entry' })).toBeTruthy();
    await waitFor(() => expect(frame.store().taskAssignments['s-7']).toBeDefined());
  });

  it('stays a plain conversation for a task the contract system does not list', async () => {
    const calls = serve(baseRoutes());
    show(<ContractConversation sessionId="s-8" items={[]} />);
    await waitFor(() => expect(calls).toContain('GET /v1/bresko-contract/tasks'));
    expect(screen.queryByTestId('contract-conversation')).toBeNull();
  });

  // A short window folds the drafts into their heading so the messages keep their room; the user
  // may unfold them, and a window grown tall shows them unless the user folded them.
  it.each([
    ['a short window', false],
    ['a tall window', true],
  ])('in %s', async (_name, tall) => {
    let matches = tall;
    const listeners = new Set<() => void>();
    vi.stubGlobal('matchMedia', (query: string) => ({
      media: query,
      get matches() { return matches; },
      addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
      removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
    }));
    try {
      serve(baseRoutes());
      const store: ProjectStore = { ...emptyStore(), projects: [project(CONTRACT_PROJECT)], taskAssignments: { 's-1': `project-${CONTRACT_PROJECT}` } };
      const items: Item[] = ['LA-1', 'LA-2'].map((run, i) => ({
        kind: 'tool', id: `t${i}`, name: 'bresko_lease_find_drafts', summary: '', target: '', done: true, status: 'ok', preview: serviceTextOf(findDrafts(`${SYSTEM}/approval-form?runId=${run}`)), hidden: false,
      }));
      show(<ContractConversation sessionId="s-1" items={items} />, store);
      const toggle = await screen.findByRole('button', { name: /Bresko lease approval drafts/ });
      expect(toggle.textContent).toContain('2');
      const region = () => screen.queryByRole('region', { name: 'Bresko lease approval drafts' });
      expect(toggle.getAttribute('aria-expanded')).toBe(String(tall));
      expect(region() !== null).toBe(tall);
      // Folded or not, the toggle names the list it shows and hides.
      expect(document.getElementById(toggle.getAttribute('aria-controls') ?? '')?.classList.contains('lease-drafts')).toBe(true);
      // The window's height changing folds or unfolds them while the user has not chosen.
      matches = !tall;
      act(() => listeners.forEach((listener) => listener()));
      expect(region() !== null).toBe(!tall);
      fireEvent.click(toggle);
      expect(region() !== null).toBe(tall);
      // The user's choice then holds whatever the height.
      matches = tall;
      act(() => listeners.forEach((listener) => listener()));
      expect(region() !== null).toBe(tall);
      fireEvent.click(toggle);
      expect(region() !== null).toBe(!tall);
      if (!tall) expect(within(region()!).getAllByRole('link', { name: 'Open Bresko draft' })).toHaveLength(2);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('lists drafts from the contract system’s own approval form only', async () => {
    serve(baseRoutes());
    const store: ProjectStore = { ...emptyStore(), projects: [project(CONTRACT_PROJECT)], taskAssignments: { 's-1': `project-${CONTRACT_PROJECT}` } };
    const preview = JSON.stringify({
      drafts: [
        { url: `${SYSTEM}/approval-form?runId=own-1`, saved: true, verified: true },
        { url: 'https://contracts.example.evil.test/approval-form?runId=fake-1', saved: true, verified: true },
      ],
      note: 'Also at https://evil.test/approval-form?runId=fake-2',
    });
    const items: Item[] = [{ kind: 'tool', id: 't1', name: 'bresko_lease_find_drafts', summary: '', target: '', done: true, status: 'ok', preview: serviceTextOf(preview), hidden: false }];
    show(<ContractConversation sessionId="s-1" items={items} />, store);
    const drafts = await screen.findByRole('region', { name: 'Bresko lease approval drafts' });
    expect(within(drafts).getAllByRole('link', { name: 'Open Bresko draft' }).map((a) => a.getAttribute('href'))).toEqual([`${SYSTEM}/approval-form?runId=own-1`]);
  });
});
