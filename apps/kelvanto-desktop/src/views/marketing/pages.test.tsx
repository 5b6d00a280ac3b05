// @vitest-environment jsdom
// The center's pages rendered with a center of the test's own, against a local service and a
// desktop bridge imitated at their edges (fetch and the bridge's invoke).
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setIdentity } from '../../api/client';
import { FrameContext, type FrameValue } from '../../frame/FrameContext';
import { PageEventsProvider } from '../../frame/PageEventsContext';
import { PageEvents } from '../../frame/pageEvents';
import { LocaleProvider, useLocale } from '../../i18n/LocaleContext';
import { CenterProvider, type CenterValue, type PageKey } from './center';
import { parseOperations } from './marketingApi';
import { PageBody } from './pages';
import { answerDialog } from '../viewTestKit';
import type { OperationRecord } from './rules';
import { emptyUser, type MarketingTask, type MarketingUser } from './store';

type Route = (url: URL, init: RequestInit) => unknown;
type Bridge = (name: string, args: Record<string, unknown>) => Promise<unknown>;

let routes: Record<string, Route>;
let requests: Array<{ path: string; method: string; body: unknown }>;
let bridge: ReturnType<typeof vi.fn<Bridge>>;
let notify: ReturnType<typeof vi.fn>;

const actionOf = (args: Record<string, unknown>) => (args.request as { action?: string } | undefined)?.action;
const browserCalls = () => bridge.mock.calls.filter(([name]) => name === 'marketing_browser');

const json = (value: unknown, status = 200) => new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });


beforeEach(() => {
  localStorage.setItem('kelvanto:locale:v1', 'en-US');
  routes = { '/v1/marketing/analytics': () => ({ platforms: [], captures: [] }) };
  requests = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
      const url = new URL(typeof input === 'string' ? input : input instanceof URL ? input.href : input.url, 'http://127.0.0.1');
      const body = typeof init.body === 'string' ? JSON.parse(init.body) : init.body;
      requests.push({ path: url.pathname, method: init.method ?? 'GET', body });
      const route = routes[url.pathname];
      if (!route) return json({ error: 'not found' }, 404);
      const answer = await route(url, init);
      return answer instanceof Response ? answer : json(answer);
    }),
  );
  bridge = vi.fn<Bridge>(async () => ({ ok: true }));
  window.__KELVANTO_BRIDGE__ = { invoke: (name: string, args: Record<string, unknown>) => bridge(name, args) } as never;
  notify = vi.fn();
  navigate = vi.fn();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete (window as { __KELVANTO_BRIDGE__?: unknown }).__KELVANTO_BRIDGE__;
});

let navigate: ReturnType<typeof vi.fn>;

function frame(): FrameValue {
  const noop = () => undefined;
  // The folders the service gave the center's earlier conversations.
  const sessions = { sessions: [{ session_id: 't0', workspace: '/home/u/tasks/t0' }, { session_id: 't1', workspace: 'C:\\Users\\u\\t1' }] };
  return { notify, sessions, navigate } as unknown as FrameValue & { notify: typeof noop };
}

// The language chooser of the settings, as the test's hand.
let chooseLocale: (locale: 'en-US' | 'zh-CN') => void = () => undefined;
function LocaleSwitch() {
  chooseLocale = useLocale().setLocale;
  return null;
}

interface Shown {
  center: CenterValue;
  user: () => MarketingUser;
  unmount: () => void;
  // Another page of the center, chosen in its menu.
  go: (page: PageKey) => void;
  events: PageEvents;
}

function show(page: PageKey, center: Partial<CenterValue> = {}, user: Partial<MarketingUser> = {}): Shown {
  let current: MarketingUser = { ...emptyUser(), ...user };
  const value: CenterValue = {
    // As the center gives it: the record as last changed, whenever a page renders.
    get user() {
      return current;
    },
    updateUser: (change) => {
      current = change(current);
    },
    operations: { records: [], reminders: [] },
    operationsError: '',
    reloadOperations: vi.fn(),
    saveRecords: vi.fn(async () => true),
    startTask: vi.fn(),
    openTask: vi.fn(),
    go: vi.fn(),
    month: '2026-12',
    ...center,
  };
  const shownFrame = frame();
  const events = new PageEvents();
  const tree = (shownPage: PageKey) => (
    <LocaleProvider>
      <LocaleSwitch />
      <PageEventsProvider events={events}>
        <FrameContext.Provider value={shownFrame}>
          <CenterProvider value={value}>
            <PageBody page={shownPage} />
          </CenterProvider>
        </FrameContext.Provider>
      </PageEventsProvider>
    </LocaleProvider>
  );
  const rendered = render(tree(page));
  return { center: value, user: () => current, unmount: rendered.unmount, go: (next) => rendered.rerender(tree(next)), events };
}

const task = (id: string, extra: Partial<MarketingTask> = {}): MarketingTask => ({
  id, key: 'workbench-copy', title: `Task ${id}`, group: 'production', projectId: 'p', sources: [], createdAt: '2026-12-01T00:00:00Z', adopted: [], ...extra,
});

const capture = (platform: string, days: 7 | 30, extra: Record<string, unknown> = {}) => ({
  platform, name: '岚禾抖音', days, captured_at: '2026-12-13T08:00:00Z', last_day: '2026-12-12', metrics: { views: 700 }, ...extra,
});

const analytics = (platforms: Array<Record<string, unknown>>, captures: unknown[] = []) => () => ({ platforms, captures });

describe('Refresh data', () => {
  const douyin = { id: 'dy', kind: 'account', platform: 'douyin', name: '岚禾抖音', connected: true };
  const actions = () => browserCalls().map(([, args]) => actionOf(args));
  const requestOf = (action: string) => browserCalls().map(([, args]) => args.request as Record<string, unknown>).filter((r) => r.action === action);

  beforeEach(() => {
    routes['/v1/marketing/analytics'] = analytics([douyin]);
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      return (this.hasAttribute('data-signin-area') ? { left: 10, top: 20, width: 400, height: 300 } : { left: 0, top: 0, width: 0, height: 0 }) as DOMRect;
    });
  });

  // A refresh whose synchronization first answers `first`, then the figures.
  async function refreshed(first: 'login' | 'running') {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const answers = [{ ok: true, sync: first }, { ok: true, captures: [capture('douyin', 7), capture('douyin', 30)] }];
    bridge.mockImplementation(async (_, args) => (actionOf(args) === 'sync_periods' ? answers.shift() : { ok: true }));
    show('analytics');
    fireEvent.click(await screen.findByRole('button', { name: 'Refresh data' }));
  }

  it('shows the platform view at its area when the platform asks for sign-in, and completes once signed in', async () => {
    await refreshed('login');
    // Opened out of sight first.
    await waitFor(() => expect(requestOf('open')).toHaveLength(1));
    expect(requestOf('open')[0]!.bounds).toEqual({ x: 0, y: 0, width: 0, height: 0 });
    // Asked to sign in: the view is laid over the area, less a pixel on every side.
    await screen.findByRole('region', { name: 'Platform sign-in' });
    await waitFor(() => expect(requestOf('layout').at(-1)?.bounds).toEqual({ x: 11, y: 21, width: 398, height: 298 }));
    // A dialog over the page hides it.
    const dialog = document.createElement('div');
    dialog.setAttribute('role', 'dialog');
    await act(async () => void document.body.appendChild(dialog));
    await waitFor(() => expect(requestOf('layout').at(-1)?.bounds).toBeNull());
    dialog.remove();
    await waitFor(() => expect(requestOf('layout').at(-1)?.bounds).toEqual({ x: 11, y: 21, width: 398, height: 298 }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(3000)));
    expect(await screen.findByText(/Synchronized 岚禾抖音/)).toBeTruthy();
    expect(screen.queryByRole('region', { name: 'Platform sign-in' })).toBeNull();
    expect(actions().at(-1)).toBe('close');
  });

  it('keeps the result when a placement of the view is answered after its close', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    // As a busy desktop may answer: the placement runs only after the refresh closed the view,
    // and so fails "cancelled".
    let closeView = () => undefined as void;
    const viewClosed = new Promise<void>((resolve) => (closeView = resolve));
    const answers = [{ ok: true, sync: 'login' }, { ok: true, captures: [capture('douyin', 7), capture('douyin', 30)] }];
    bridge.mockImplementation(async (_, args) => {
      const action = actionOf(args);
      if (action === 'close') closeView();
      if (action === 'layout') {
        await viewClosed;
        throw { code: 'cancelled' };
      }
      return action === 'sync_periods' ? answers.shift() : { ok: true };
    });
    show('analytics');
    fireEvent.click(await screen.findByRole('button', { name: 'Refresh data' }));
    await screen.findByRole('region', { name: 'Platform sign-in' });
    await waitFor(() => expect(actions()).toContain('layout'));
    await act(async () => void (await vi.advanceTimersByTimeAsync(3000)));
    await waitFor(() => expect(actions().at(-1)).toBe('close'));
    await act(async () => void (await vi.advanceTimersByTimeAsync(100)));
    expect(screen.getByText(/Synchronized 岚禾抖音/)).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['a capture of another platform', [capture('xiaohongshu', 7), capture('xiaohongshu', 30)], 'Unexpected analytics platform'],
  ])('refuses %s', async (_, captures, text) => {
    bridge.mockImplementation(async (_, args) => (actionOf(args) === 'sync_periods' ? { ok: true, captures } : { ok: true }));
    show('analytics');
    fireEvent.click(await screen.findByRole('button', { name: 'Refresh data' }));
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(actions().at(-1)).toBe('close');
  });

  it.each([
    ['company_unavailable', 'Company analytics are unavailable right now. Ask your administrator to check the marketing service.'],
    ['access', 'This account cannot read the platform’s analytics. Sign in with an account that has access, then refresh again.'],
    ['no_metrics', 'The platform returned no figures for this account and period.'],
    ['sync_limit', 'The platform limits how often its data can be read. Wait a while, then refresh again.'],
    ['browser', 'Native browser operation failed'],
    // The platform's own reference of a failed read follows the page's sentence, never alone.
    ['sync_failed', 'The data was not refreshed.\noverview/request/500/-1', 'overview/request/500/-1'],
  ])('keeps the meaning of the refusal %s', async (code, text, detail?: string) => {
    bridge.mockImplementation(async (_, args) => {
      if (actionOf(args) === 'sync_periods') throw { code, detail };
      return { ok: true };
    });
    show('analytics');
    fireEvent.click(await screen.findByRole('button', { name: 'Refresh data' }));
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(actions().at(-1)).toBe('close');
  });

  it('gives up when the platform page does not open in time', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    bridge.mockImplementation(async (_, args) => (actionOf(args) === 'open' ? new Promise(() => undefined) : { ok: true }));
    show('analytics');
    fireEvent.click(await screen.findByRole('button', { name: 'Refresh data' }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(60_000)));
    expect((await screen.findByRole('alert')).textContent).toBe('Analytics refresh timed out');
    expect(actions()).toEqual(['open', 'close']);
  });

  it('says so when the refresh page cannot be closed, and when leaving the page cannot close it', async () => {
    bridge.mockImplementation(async (_, args) => {
      const action = actionOf(args);
      if (action === 'close') throw { code: 'browser' };
      return action === 'sync_periods' ? { ok: true, sync: 'running' } : { ok: true };
    });
    const shown = show('analytics');
    fireEvent.click(await screen.findByRole('button', { name: 'Refresh data' }));
    await waitFor(() => expect(actions()).toContain('sync_periods'));
    shown.unmount();
    await waitFor(() => expect(notify).toHaveBeenCalledWith('Could not close the marketing page'));

    bridge.mockImplementation(async (_, args) => {
      const action = actionOf(args);
      if (action === 'close') throw { code: 'browser' };
      return action === 'sync_periods' ? { ok: true, captures: [capture('douyin', 7), capture('douyin', 30)] } : { ok: true };
    });
    show('analytics');
    fireEvent.click(await screen.findByRole('button', { name: 'Refresh data' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Could not close the analytics refresh page');
  });

  // Each question to the desktop that is never answered ends in its own sentence, and every
  // button can be used again.
  it.each([
    { step: 'sync_periods', button: 'Refresh data', wait: 180_000, text: 'Synchronization timed out' },
    { step: 'close', button: 'Refresh data', wait: 60_000, text: 'Could not close the analytics refresh page' },
    { step: 'sign_out', button: 'Sign out', wait: 60_000, text: 'Analytics refresh timed out' },
  ])('gives $button up when $step is never answered', async ({ step, button, wait, text }) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    bridge.mockImplementation(async (_, args) => {
      const action = actionOf(args);
      if (action === step) return new Promise(() => undefined);
      return action === 'sync_periods' ? { ok: true, captures: [capture('douyin', 7), capture('douyin', 30)] } : { ok: true };
    });
    show('analytics');
    fireEvent.click(await screen.findByRole('button', { name: button }));
    await waitFor(() => expect(actions()).toContain(step));
    await act(async () => void (await vi.advanceTimersByTimeAsync(wait)));
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect((screen.getByRole('button', { name: 'Refresh data' }) as HTMLButtonElement).disabled).toBe(false);
    expect((screen.getByRole('button', { name: 'Sign out' }) as HTMLButtonElement).disabled).toBe(false);
    if (step === 'sync_periods') expect(actions().at(-1)).toBe('close');
  });

  // "Social accounts" and "Store analytics" are two pages: going from one to the other leaves it.
  it.each([
    { from: 'analytics' as const, to: 'stores' as const },
    { from: 'stores' as const, to: 'analytics' as const },
  ])('stops the refresh and closes its view once when $from is left for $to', async ({ from, to }) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    routes['/v1/marketing/analytics'] = analytics([douyin, { id: 'tb', kind: 'store', platform: 'taobao', name: '岚禾旗舰店', connected: true }]);
    bridge.mockImplementation(async (_, args) => (actionOf(args)?.startsWith('sync') ? { ok: true, sync: 'login' } : { ok: true }));
    const shown = show(from);
    fireEvent.click(await screen.findByRole('button', { name: 'Refresh data' }));
    await waitFor(() => expect(screen.queryByRole('region', { name: 'Platform sign-in' })).not.toBeNull());
    shown.go(to);
    const asked = actions().length;
    await act(async () => void (await vi.advanceTimersByTimeAsync(10_000)));
    expect(actions().slice(asked - 1)).toEqual(['close']);
    expect(screen.queryByRole('region', { name: 'Platform sign-in' })).toBeNull();
    expect((await screen.findByRole('button', { name: 'Refresh data' }) as HTMLButtonElement).disabled).toBe(false);
  });

  // The desktop closes a view whose opening is still under way: the opening then ends as
  // cancelled, or, when it had already made the view, that view is closed by the close.
  it.each([
    { answer: 'cancelled', open: () => Promise.reject({ code: 'cancelled' }) },
    { answer: 'opened', open: async () => ({ ok: true }) },
  ])('closes the view once and asks nothing more when the page is left while it opens ($answer)', async ({ open }) => {
    let answer: (() => void) | undefined;
    bridge.mockImplementation((_, args) => {
      if (actionOf(args) !== 'open') return Promise.resolve({ ok: true, sync: 'running' });
      return new Promise((resolve, reject) => (answer = () => void open().then(resolve, reject)));
    });
    const shown = show('analytics');
    fireEvent.click(await screen.findByRole('button', { name: 'Refresh data' }));
    await waitFor(() => expect(answer).toBeDefined());
    shown.unmount();
    expect(actions()).toEqual(['open', 'close']);
    expect(requestOf('close')[0]!.view_id).toBe(requestOf('open')[0]!.view_id);
    await act(async () => answer!());
    await new Promise((r) => setTimeout(r, 50));
    expect(actions()).toEqual(['open', 'close']);
    expect(notify).not.toHaveBeenCalled();
  });

  // A sign-out given up may still be carried out by the desktop: once it answers, the accounts
  // are read again and show what it did.
  it('reads the accounts again when a sign-out that was given up is answered later', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let signedOut = false;
    routes['/v1/marketing/analytics'] = () => ({ platforms: [{ ...douyin, connected: !signedOut }], captures: [] });
    let answer: (() => void) | undefined;
    bridge.mockImplementation((_, args) => (actionOf(args) === 'sign_out' ? new Promise((resolve) => (answer = () => ((signedOut = true), resolve({ ok: true })))) : Promise.resolve({ ok: true })));
    show('analytics');
    fireEvent.click(await screen.findByRole('button', { name: 'Sign out' }));
    await waitFor(() => expect(answer).toBeDefined());
    await act(async () => void (await vi.advanceTimersByTimeAsync(60_000)));
    expect((await screen.findByRole('alert')).textContent).toBe('Analytics refresh timed out');
    expect(screen.getByRole('button', { name: 'Sign out' })).toBeTruthy();
    await act(async () => answer!());
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Sign out' })).toBeNull());
    expect(screen.getByText('Not connected')).toBeTruthy();
  });

  it('places the platform view again at the next change of the page after a placement failed', async () => {
    let refused = false;
    bridge.mockImplementation(async (_, args) => {
      const action = actionOf(args);
      if (action === 'layout' && !refused) {
        refused = true;
        throw { code: 'browser' };
      }
      return action === 'sync_periods' ? { ok: true, sync: 'login' } : { ok: true };
    });
    show('analytics');
    fireEvent.click(await screen.findByRole('button', { name: 'Refresh data' }));
    await waitFor(() => expect(requestOf('layout')).toHaveLength(1));
    expect((await screen.findByRole('alert')).textContent).toBe('Native browser operation failed');
    act(() => void window.dispatchEvent(new Event('resize')));
    await waitFor(() => expect(requestOf('layout')).toHaveLength(2));
    expect(requestOf('layout')[1]!.bounds).toEqual({ x: 11, y: 21, width: 398, height: 298 });
  });

  // The outcome is said in the language chosen meanwhile, not in the one the refresh began in.
  it.each([
    { outcome: 'the figures', last: async () => ({ ok: true, captures: [capture('douyin', 7), capture('douyin', 30)] }), said: '已同步 岚禾抖音：播放量 700' },
    { outcome: 'a refusal', last: () => Promise.reject({ code: 'sync_limit' }), said: '平台限制了数据读取频率，请稍后再刷新。' },
  ])('goes on refreshing when the language is changed meanwhile, and says $outcome in the new language', async ({ last, said }) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const answers = [async () => ({ ok: true, sync: 'running' }), last];
    bridge.mockImplementation(async (_, args) => (actionOf(args) === 'sync_periods' ? answers.shift()!() : { ok: true }));
    show('analytics');
    fireEvent.click(await screen.findByRole('button', { name: 'Refresh data' }));
    await waitFor(() => expect(actions()).toContain('sync_periods'));
    act(() => chooseLocale('zh-CN'));
    await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
    expect(await screen.findByText(said)).toBeTruthy();
    expect(actions()).toEqual(['open', 'sync_periods', 'sync_periods', 'close']);
  });

  it.each([
    { at: 'while the synchronization runs', sync: { ok: true, sync: 'running' } },
    { at: 'while the platform asks for sign-in', sync: { ok: true, sync: 'login' } },
  ])('stops asking and closes the view once when the page is left $at', async ({ sync }) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    bridge.mockImplementation(async (_, args) => (actionOf(args) === 'sync_periods' ? sync : { ok: true }));
    const shown = show('analytics');
    fireEvent.click(await screen.findByRole('button', { name: 'Refresh data' }));
    await waitFor(() => expect(actions()).toContain('sync_periods'));
    shown.unmount();
    const asked = actions().length;
    await act(async () => void (await vi.advanceTimersByTimeAsync(10_000)));
    expect(actions().slice(asked - 1)).toEqual(['close']);
    expect(actions().filter((a) => a === 'close')).toHaveLength(1);
    expect(notify).not.toHaveBeenCalled();
  });

  it.each([
    { outcome: 'a refusal', sync: () => Promise.reject({ code: 'access' }), said: 'This account cannot read the platform’s analytics. Sign in with an account that has access, then refresh again.' },
    { outcome: 'the figures', sync: async () => ({ ok: true, captures: [capture('douyin', 7), capture('douyin', 30)] }), said: 'Synchronized 岚禾抖音: Views 700' },
  ])('keeps $outcome in sight when the refresh page then cannot be closed', async ({ sync, said }) => {
    bridge.mockImplementation(async (_, args) => {
      const action = actionOf(args);
      if (action === 'close') throw { code: 'browser' };
      return action === 'sync_periods' ? sync() : { ok: true };
    });
    show('analytics');
    fireEvent.click(await screen.findByRole('button', { name: 'Refresh data' }));
    expect(await screen.findByText('Could not close the analytics refresh page')).toBeTruthy();
    expect(screen.getByText(said)).toBeTruthy();
  });

  it('shows each of two accounts on one platform its own figures', async () => {
    routes['/v1/marketing/analytics'] = analytics(
      [douyin, { id: 'dy2', kind: 'account', platform: 'douyin', name: '岚禾新闻', connected: true }],
      [capture('douyin', 7, { metrics: { views: 700 } }), capture('douyin', 7, { name: '岚禾新闻', metrics: { views: 55 } })],
    );
    show('analytics');
    await waitFor(() => expect(document.querySelector('[data-platform="dy2"]')).toBeTruthy());
    const views = (id: string) => within(document.querySelector(`[data-platform="${id}"]`) as HTMLElement).getByText('Views').previousElementSibling?.textContent;
    expect([views('dy'), views('dy2')]).toEqual(['700', '55']);
  });

  it.each([
    ['en-US', ['Last 7 days', 'Last 30 days'], ['Views', 'Total followers'], 'Visitors'],
    ['zh-CN', ['近7天', '近30天'], ['播放量', '粉丝总数'], '访客数'],
  ] as const)('names the figures and periods in the page’s language (%s)', async (locale, chips, labels, store) => {
    localStorage.setItem('kelvanto:locale:v1', locale);
    routes['/v1/marketing/analytics'] = analytics(
      [douyin, { id: 'tb', kind: 'store', platform: 'taobao', name: '岚禾优选', connected: true }],
      [capture('douyin', 7, { metrics: { views: 700, followers: 12 } }), capture('taobao', 7, { name: '岚禾优选', metrics: { visitors: 30 } })],
    );
    const shown = show('analytics');
    await waitFor(() => expect(document.querySelector('[data-platform="dy"] .mkt-metric')).toBeTruthy());
    const card = document.querySelector('[data-platform="dy"]') as HTMLElement;
    expect(within(screen.getByRole('group', { name: locale === 'en-US' ? 'Period' : '周期' })).getAllByRole('button').map((b) => b.textContent)).toEqual(chips);
    expect([...card.querySelectorAll('.mkt-metric .muted')].map((e) => e.textContent)).toEqual(labels);
    shown.go('stores');
    expect(await screen.findByText(store)).toBeTruthy();
  });

  it.each([
    ['profiles', { id: 'pr', kind: 'profile', title: 'Lanhe on Douyin', platform: 'douyin' }],
    ['plans', { id: 'pl', kind: 'plan', title: 'Backstage', date: '2026-12-15', platform: 'xiaohongshu', status: 'planned' }],
  ] as const)('shows the platform of %s by its name', async (page, record) => {
    show(page, { operations: { records: [record], reminders: [] } });
    expect(await screen.findByText(record.platform === 'douyin' ? '抖音' : '小红书')).toBeTruthy();
    expect(screen.queryByText(record.platform)).toBeNull();
  });

  it('signs a connected platform out through the desktop browser', async () => {
    bridge.mockImplementation(async () => ({ ok: true, connected: false }));
    show('analytics');
    fireEvent.click(await screen.findByRole('button', { name: 'Sign out' }));
    expect(await screen.findByText('Signed out of 抖音.')).toBeTruthy();
    expect(requestOf('sign_out')[0]).toMatchObject({ platform: 'douyin' });
  });
});

describe('Marketing works', () => {
  const artifacts = (names: string[]) => () => ({ artifacts: names.map((name) => ({ name, path: `out/${name}`, role: 'deliverable', modified_at: '2026-12-01' })) });

  it('saves the publishing checklist with its platform, account and date as text, and shows a refusal', async () => {
    routes['/v1/sessions/t1/artifacts'] = artifacts(['poster-spring-v1.png']);
    const first = show('works', {}, { tasks: [task('t1')], drafts: { 'adopted:t1:posters:poster-spring': 'poster-spring-v1.png' } });
    const cleanupAndKeep = () => (first.unmount(), first.user());
    fireEvent.click(await screen.findByRole('button', { name: 'Historical versions (1)' }));
    fireEvent.click(screen.getByRole('button', { name: 'Prepare publishing package' }));
    const checklist = screen.getByRole('group', { name: 'Publishing checklist' });
    fireEvent.change(within(checklist).getByLabelText('Platform'), { target: { value: '小红书' } });
    fireEvent.change(within(checklist).getByLabelText('Account'), { target: { value: '岚禾' } });
    fireEvent.change(within(checklist).getByLabelText('Date'), { target: { value: '2026-12-20' } });
    let refusal: Error | null = null;
    bridge.mockImplementation(async (name) => {
      if (name !== 'save_transcript') return null;
      if (refusal) throw refusal;
      return true;
    });
    fireEvent.click(screen.getByRole('button', { name: 'Download checklist' }));
    expect(await screen.findByText('Checklist saved.')).toBeTruthy();
    const [, args] = bridge.mock.calls.find(([name]) => name === 'save_transcript')!;
    expect(args.name).toBe('poster-spring-checklist.txt');
    expect(args.text).toContain('Platform: 小红书');
    expect(args.text).toContain('Account: 岚禾');
    expect(args.text).toContain('Date: 2026-12-20');
    expect(args.text).toContain('Version: poster-spring-v1.png');

    // Left without leaving the field first (a shortcut, another window's navigation): kept all the same.
    const left = screen.getByRole('group', { name: 'Publishing checklist' });
    fireEvent.change(within(left).getByLabelText('Account'), { target: { value: '岚禾茶' } });
    const before = cleanupAndKeep();
    show('works', {}, before);
    fireEvent.click(await screen.findByRole('button', { name: 'Historical versions (1)' }));
    fireEvent.click(screen.getByRole('button', { name: 'Prepare publishing package' }));
    const back = screen.getByRole('group', { name: 'Publishing checklist' });
    expect([within(back).getByLabelText('Platform'), within(back).getByLabelText('Account'), within(back).getByLabelText('Date')].map((e) => (e as HTMLInputElement).value)).toEqual(['小红书', '岚禾茶', '2026-12-20']);

    // The desktop refuses in the words of transcripts; the checklist says its own.
    for (const [said, shown] of [
      ['Could not save the transcript.', 'Could not save the checklist.'],
      ['Invalid transcript filename.', 'The checklist’s file name is not valid. Rename the work and retry.'],
    ]) {
      refusal = new Error(said);
      fireEvent.click(screen.getByRole('button', { name: 'Download checklist' }));
      await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(shown));
    }
  });

  it('keeps the checklist’s fields when the page is left, and refuses an empty checklist', async () => {
    routes['/v1/sessions/t1/artifacts'] = artifacts(['poster-spring-v1.png']);
    const drafts = { 'adopted:t1:posters:poster-spring': 'poster-spring-v1.png', 'prepared:t1:posters:poster-spring': '1' };
    const first = show('works', {}, { tasks: [task('t1')], drafts });
    fireEvent.click(await screen.findByRole('button', { name: 'Historical versions (1)' }));
    fireEvent.click(screen.getByRole('button', { name: 'Download checklist' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Enter the platform, account or date of the publication before saving the checklist.');
    expect(bridge.mock.calls.some(([name]) => name === 'save_transcript')).toBe(false);
    const checklist = screen.getByRole('group', { name: 'Publishing checklist' });
    for (const [label, value] of [['Platform', '小红书'], ['Account', '岚禾'], ['Date', '2026-12-20']]) {
      const input = within(checklist).getByLabelText(label!);
      fireEvent.change(input, { target: { value } });
      fireEvent.blur(input);
    }
    const kept = first.user();
    first.unmount();

    show('works', {}, kept);
    fireEvent.click(await screen.findByRole('button', { name: 'Historical versions (1)' }));
    const again = screen.getByRole('group', { name: 'Publishing checklist' });
    expect(['Platform', 'Account', 'Date'].map((label) => (within(again).getByLabelText(label) as HTMLInputElement).value)).toEqual(['小红书', '岚禾', '2026-12-20']);
  });

  it('adopts a proposal only when its plans are saved, on the proposal’s dates', async () => {
    routes['/v1/sessions/t1/artifacts'] = artifacts(['marketing-proposal.json']);
    routes['/v1/sessions/t1/artifacts/read'] = () => ({
      content: { plans: [{ title: 'Spring launch', date: '2027-01-05', platform: 'douyin' }, { title: 'Review', date: '2027-01-12' }] },
    });
    const saveRecords = vi.fn(async () => false);
    const shown = show('works', { saveRecords }, { tasks: [task('t1')] });
    fireEvent.click(await screen.findByRole('button', { name: 'Adopt' }));
    expect((await screen.findByRole('alert')).textContent).toBe('The plans were not saved. Adopt the proposal again.');
    expect(shown.user().tasks[0]!.adopted).toEqual([]);
    const [records, proposal] = saveRecords.mock.calls[0] as unknown as [OperationRecord[], unknown];
    expect(records.map((r) => [r.title, r.date, r.platform])).toEqual([['Spring launch', '2027-01-05', 'douyin'], ['Review', '2027-01-12', '']]);
    expect(proposal).toMatchObject({ plans: expect.any(Array) });

    saveRecords.mockResolvedValueOnce(true);
    fireEvent.click(screen.getByRole('button', { name: 'Adopt' }));
    await waitFor(() => expect(shown.user().tasks[0]!.adopted).toEqual(['marketing-proposal.json']));
  });

  it('starts a follow-up that carries the adopted analysis itself, or its full path when it is large', async () => {
    routes['/v1/sessions/t1/artifacts'] = () => ({ artifacts: [{ name: 'marketing-analysis.json', path: 'out/marketing-analysis.json', role: 'deliverable', size: 30 }] });
    routes['/v1/sessions/t1/artifacts/read'] = () => ({ content: '{"summary":"Evenings sell"}' });
    const shown = show('works', {}, { tasks: [task('t1', { adopted: ['marketing-analysis.json'] })] });
    fireEvent.click(await screen.findByRole('button', { name: 'Start a follow-up task' }));
    await waitFor(() => expect(shown.center.startTask).toHaveBeenCalledTimes(1));
    const sourcesOf = (n: number) => ((shown.center.startTask as ReturnType<typeof vi.fn>).mock.calls[n]![0] as { sources: string[] }).sources;
    expect(sourcesOf(0)).toEqual(['Task t1: marketing-analysis.json\nContent:\n{"summary":"Evenings sell"}']);

    shown.unmount();
    routes['/v1/sessions/t1/artifacts'] = () => ({ artifacts: [{ name: 'marketing-analysis.json', path: 'out/marketing-analysis.json', role: 'deliverable', size: 500_000 }] });
    const large = show('works', {}, { tasks: [task('t1', { adopted: ['marketing-analysis.json'] })] });
    fireEvent.click(await screen.findByRole('button', { name: 'Start a follow-up task' }));
    await waitFor(() => expect(large.center.startTask).toHaveBeenCalledTimes(1));
    expect(((large.center.startTask as ReturnType<typeof vi.fn>).mock.calls[0]![0] as { sources: string[] }).sources).toEqual([
      'Task t1: marketing-analysis.json (File: C:\\Users\\u\\t1\\out\\marketing-analysis.json)',
    ]);
  });

  // A delivered analysis whose reading waits for the test, offered for adoption or (adopted) for a follow-up.
  const ANALYSIS_ACTIONS = [
    { button: 'Start a follow-up task', adopted: ['marketing-analysis.json'] },
    { button: 'Adopt', adopted: [] },
  ];
  function heldAnalysis(adopted: string[]) {
    routes['/v1/sessions/t1/artifacts'] = () => ({ artifacts: [{ name: 'marketing-analysis.json', path: 'out/marketing-analysis.json', role: 'deliverable', size: 30 }] });
    const reads: Array<() => void> = [];
    routes['/v1/sessions/t1/artifacts/read'] = () => new Promise((resolve) => reads.push(() => resolve({ content: { competitor: 'comp-1', evidence: [{ date: '2026-12-01', text: 'New pack' }] } })));
    const saveRecords = vi.fn(async () => true);
    const shown = show('works', { saveRecords, operations: { records: [{ id: 'comp-1', kind: 'competitor', title: 'Rival' }], reminders: [] } }, { tasks: [task('t1', { adopted })] });
    const acted = () => (shown.center.startTask as ReturnType<typeof vi.fn>).mock.calls.length + saveRecords.mock.calls.length;
    return { reads, shown, acted };
  }

  it.each(ANALYSIS_ACTIONS)('acts once on "$button" however often it is clicked while the delivered file is read', async ({ button, adopted }) => {
    const { reads, acted } = heldAnalysis(adopted);
    const target = await screen.findByRole('button', { name: button });
    fireEvent.click(target);
    fireEvent.click(target);
    await waitFor(() => expect(reads).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: button }));
    reads[0]!();
    await waitFor(() => expect(acted()).toBe(1));
    await new Promise((r) => setTimeout(r, 50));
    expect(reads).toHaveLength(1);
    expect(acted()).toBe(1);
  });

  it.each(ANALYSIS_ACTIONS)('does nothing for another account chosen while the delivered file is read on "$button"', async ({ button, adopted }) => {
    setIdentity('user-a');
    try {
      const { reads, shown, acted } = heldAnalysis(adopted);
      fireEvent.click(await screen.findByRole('button', { name: button }));
      await waitFor(() => expect(reads).toHaveLength(1));
      setIdentity('user-b');
      reads[0]!();
      await waitFor(() => expect((screen.getByRole('button', { name: button }) as HTMLButtonElement).disabled).toBe(false));
      expect(acted()).toBe(0);
      expect(shown.user().tasks[0]!.adopted).toEqual(adopted);
    } finally {
      setIdentity('');
    }
  });

  it('starts one follow-up task when the page is left while the delivered file is read and pressed again on return', async () => {
    const { reads, shown } = heldAnalysis(['marketing-analysis.json']);
    fireEvent.click(await screen.findByRole('button', { name: 'Start a follow-up task' }));
    await waitFor(() => expect(reads).toHaveLength(1));
    shown.unmount();
    const again = show('works', {}, shown.user());
    fireEvent.click(await screen.findByRole('button', { name: 'Start a follow-up task' }));
    await act(async () => reads[0]!());
    await waitFor(() => expect((screen.getByRole('button', { name: 'Start a follow-up task' }) as HTMLButtonElement).disabled).toBe(false));
    const started = [shown, again].map((s) => (s.center.startTask as ReturnType<typeof vi.fn>).mock.calls.length);
    expect(started.reduce((a, b) => a + b)).toBe(1);
    expect(reads).toHaveLength(1);
  });

  it('refuses a proposal with an undated plan and saves nothing', async () => {
    routes['/v1/sessions/t1/artifacts'] = artifacts(['marketing-proposal.json']);
    routes['/v1/sessions/t1/artifacts/read'] = () => ({ content: { plans: [{ title: 'Someday' }] } });
    const saveRecords = vi.fn(async () => true);
    show('works', { saveRecords }, { tasks: [task('t1')] });
    fireEvent.click(await screen.findByRole('button', { name: 'Adopt' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Every plan of the proposal needs a date (YYYY-MM-DD).');
    expect(saveRecords).not.toHaveBeenCalled();
  });
});

describe('Content workbench', () => {
  it('prepares the reference video chosen in the desktop’s picker and starts the task with every chosen source', async () => {
    routes['/v1/marketing/analytics'] = analytics([{ id: 'dy', kind: 'account', platform: 'douyin', name: '岚禾抖音', connected: true }]);
    routes['/v1/sessions/t0/artifacts'] = () => ({
      artifacts: [
        { name: 'copy-v1.md', path: 'out/copy-v1.md', role: 'deliverable' },
        { name: 'clip.mp4', path: 'out/clip.mp4', role: 'deliverable' },
      ],
    });
    routes['/v1/sessions/t0/artifacts/read'] = (url) => ({ path: url.searchParams.get('path'), content: '# Spring\nTea for the season.' });
    routes['/v1/marketing/studio/analysis/prepare'] = () => ({ request: { kind: 'source', value: 'src-1' } });
    bridge.mockImplementation(async (name) => (name === 'plugin:dialog|open' ? '/home/demo/Videos/ref.mov' : { ok: true }));
    const shown = show('workbench', {}, { tasks: [task('t0', { title: 'Spring copy' })] });
    fireEvent.click(screen.getByRole('button', { name: 'Video storyboards' }));
    expect(screen.getByText('Reuse a saved text or image. For video, supply its transcript or a public source link.')).toBeTruthy();
    await waitFor(() => expect(screen.getByRole('option', { name: 'Spring copy / copy-v1.md' })).toBeTruthy());
    expect(screen.queryByRole('option', { name: 'Spring copy / clip.mp4' })).toBeNull();
    fireEvent.change(screen.getByLabelText('Choose a delivered work'), { target: { value: 't0:out/copy-v1.md' } });
    await waitFor(() => expect(screen.getByRole('option', { name: '抖音 · 岚禾抖音' })).toBeTruthy());
    fireEvent.change(screen.getByLabelText('Connected account'), { target: { value: 'dy' } });
    fireEvent.change(screen.getByLabelText('Public profile link'), { target: { value: 'https://www.douyin.com/user/lanhe' } });
    fireEvent.click(screen.getByRole('button', { name: 'Choose video' }));
    await waitFor(() => expect((screen.getByLabelText('Reference video') as HTMLInputElement).value).toBe('/home/demo/Videos/ref.mov'));
    fireEvent.click(screen.getByRole('button', { name: 'Start task' }));
    await waitFor(() => expect(shown.center.startTask).toHaveBeenCalled());
    // The service reads the video from its path: no byte of it passes through the page.
    expect(requests.find((r) => r.path === '/v1/marketing/studio/analysis/prepare')?.body).toEqual({ source_id: '/home/demo/Videos/ref.mov' });
    expect(requests.some((r) => r.path === '/v1/media/sources')).toBe(false);
    const { sources } = (shown.center.startTask as ReturnType<typeof vi.fn>).mock.calls[0]![0] as { sources: string[] };
    expect(sources).toEqual([
      'Account: 抖音 · 岚禾抖音',
      'Public profile: https://www.douyin.com/user/lanhe',
      // In the page's language, as the period chooser shows it.
      'Reporting period: Last 7 days',
      // The new conversation works in its own folder: a small text goes with it as its content.
      'Delivered work: Spring copy / copy-v1.md\nContent:\n# Spring\nTea for the season.',
      'Reference video: /home/demo/Videos/ref.mov',
      'Prepared analysis: {"request":{"kind":"source","value":"src-1"}}',
    ]);
  });

  // The alert's text when it describes the reference video's field; else nothing.
  const videoFieldAlert = (alert: HTMLElement, label = 'Reference video') => {
    const described = screen.getByLabelText(label).getAttribute('aria-describedby');
    return described !== null && described === alert.id ? alert.textContent : null;
  };

  // What the desktop's video picker answers, and what the field and the page then show.
  it.each<[string, () => Promise<unknown>, string, string | null]>([
    ['one path', async () => '/home/demo/Videos/参考.MP4', '/home/demo/Videos/参考.MP4', null],
    ['nothing chosen', async () => null, '/typed/before.mov', null],
    ['a list of one path', async () => ['D:\\clips\\a.mov'], 'D:\\clips\\a.mov', null],
    ['a list of two paths', async () => ['/a.mp4', '/b.mp4'], '/typed/before.mov', 'Choose a local MP4 or MOV video.'],
    ['a path that is no MP4 or MOV', async () => '/home/demo/notes.txt', '/typed/before.mov', 'Choose a local MP4 or MOV video.'],
    ['a path on a network share', async () => '\\\\fileserver\\share\\ref.mp4', '/typed/before.mov', 'Choose a local MP4 or MOV video.'],
    ['a rejection', () => Promise.reject(new Error('dialog failed')), '/typed/before.mov', 'Could not open the video picker. Paste the full local video path or try again.'],
  ])('the video picker answers %s', async (_case, answer, field, alert) => {
    bridge.mockImplementation(async (name) => (name === 'plugin:dialog|open' ? answer() : { ok: true }));
    show('workbench');
    fireEvent.click(screen.getByRole('button', { name: 'Video storyboards' }));
    fireEvent.change(screen.getByLabelText('Reference video'), { target: { value: '/typed/before.mov' } });
    // A second press while the picker is open opens no second one.
    fireEvent.click(screen.getByRole('button', { name: 'Choose video' }));
    fireEvent.click(screen.getByRole('button', { name: 'Choose video' }));
    await waitFor(() => expect(bridge).toHaveBeenCalledWith('plugin:dialog|open', {
      options: { title: 'Choose a reference video', multiple: false, directory: false, filters: [{ name: 'Choose a reference video', extensions: ['mp4', 'mov'] }] },
    }));
    // Said under the field, where the user is looking, as its description.
    if (alert !== null) expect(videoFieldAlert(await screen.findByRole('alert'))).toBe(alert);
    await waitFor(() => expect((screen.getByLabelText('Reference video') as HTMLInputElement).value).toBe(field));
    if (alert === null) expect(screen.queryByRole('alert')).toBeNull();
    // Its answer, whatever it was, ended it: the next press opens it again.
    const opened = () => bridge.mock.calls.filter(([name]) => name === 'plugin:dialog|open').length;
    expect(opened()).toBe(1);
    fireEvent.click(screen.getByRole('button', { name: 'Choose video' }));
    await waitFor(() => expect(opened()).toBe(2));
  });

  // The workbench with its video picker open: the returned function answers it with a path.
  const pickerOpen = async () => {
    let answer: (path: string) => void = () => undefined;
    bridge.mockImplementation((name) => (name === 'plugin:dialog|open' ? new Promise((done) => { answer = done; }) : Promise.resolve({ ok: true })));
    const shown = show('workbench');
    fireEvent.click(screen.getByRole('button', { name: 'Video storyboards' }));
    fireEvent.click(screen.getByRole('button', { name: 'Choose video' }));
    await waitFor(() => expect(bridge).toHaveBeenCalledWith('plugin:dialog|open', expect.anything()));
    return { shown, answer: (path: string) => act(async () => answer(path)) };
  };

  it('keeps what was typed and chosen while the video picker was open', async () => {
    const { shown, answer } = await pickerOpen();
    // The picker leaves the window usable: its button says it is open by being off until it answers.
    const choose = screen.getByRole('button', { name: 'Choose video' }) as HTMLButtonElement;
    expect(choose.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Reference link or excerpt'), { target: { value: 'Opening shot: the lamp at dusk' } });
    fireEvent.click(screen.getByLabelText('Start a separate project'));
    await answer('/home/demo/ref.mp4');
    expect(choose.disabled).toBe(false);
    expect((screen.getByLabelText('Reference video') as HTMLInputElement).value).toBe('/home/demo/ref.mp4');
    expect((screen.getByLabelText('Reference link or excerpt') as HTMLInputElement).value).toBe('Opening shot: the lamp at dusk');
    expect((screen.getByLabelText('Start a separate project') as HTMLInputElement).checked).toBe(true);
    shown.unmount();
  });

  it('keeps a video chosen after the page was left, for the page shown again', async () => {
    const { shown: first, answer } = await pickerOpen();
    first.unmount();
    await answer('/home/demo/ref.mp4');
    show('workbench', {}, first.user());
    expect((screen.getByLabelText('Reference video') as HTMLInputElement).value).toBe('/home/demo/ref.mp4');
  });

  // The picker outlives the page: shown again while it is open, the page offers no second one, and
  // the answer goes once where the page is, or into the kept form when it is not shown.
  describe('a video picker still open when the page is shown again', () => {
    const opened = () => bridge.mock.calls.filter(([name]) => name === 'plugin:dialog|open').length;
    const field = () => (screen.getByLabelText('Reference video') as HTMLInputElement).value;
    const again = (shown: Shown) => {
      shown.go('overview');
      shown.go('workbench');
    };

    it('is shown open, opens no second picker, and takes its answer once', async () => {
      const { shown, answer } = await pickerOpen();
      again(shown);
      const choose = screen.getByRole('button', { name: 'Choose video' }) as HTMLButtonElement;
      expect(choose.disabled).toBe(true);
      fireEvent.click(choose);
      fireEvent.change(screen.getByLabelText('Reference link or excerpt'), { target: { value: 'the lamp at dusk' } });
      await answer('/home/demo/ref.mp4');
      expect(opened()).toBe(1);
      expect(choose.disabled).toBe(false);
      expect(field()).toBe('/home/demo/ref.mp4');
      expect((screen.getByLabelText('Reference link or excerpt') as HTMLInputElement).value).toBe('the lamp at dusk');
      expect(JSON.parse(shown.user().drafts.workbench!)).toMatchObject({ video: '/home/demo/ref.mp4', reference: 'the lamp at dusk' });
      shown.unmount();
    });

    it('answered after the page was shown again and left, the video is in the form kept, and shown with it', async () => {
      const { shown, answer } = await pickerOpen();
      again(shown);
      fireEvent.change(screen.getByLabelText('Reference link or excerpt'), { target: { value: 'the lamp at dusk' } });
      shown.go('overview');
      await answer('/home/demo/ref.mp4');
      shown.go('workbench');
      expect(field()).toBe('/home/demo/ref.mp4');
      expect((screen.getByLabelText('Reference link or excerpt') as HTMLInputElement).value).toBe('the lamp at dusk');
      expect((screen.getByRole('button', { name: 'Choose video' }) as HTMLButtonElement).disabled).toBe(false);
      shown.unmount();
    });

    it('answered once another account is signed in, the video goes to the form of the account that opened it', async () => {
      setIdentity('user-a');
      try {
        const { shown: first, answer } = await pickerOpen();
        first.go('overview');
        setIdentity('user-b');
        const second = show('workbench');
        fireEvent.click(screen.getByRole('button', { name: 'Video storyboards' }));
        // That account's picker is not this one's: its button is on.
        expect((screen.getByRole('button', { name: 'Choose video' }) as HTMLButtonElement).disabled).toBe(false);
        await answer('/home/demo/ref.mp4');
        expect(field()).toBe('');
        second.unmount();
        expect(second.user().drafts.workbench ?? '').not.toContain('ref.mp4');
        expect(JSON.parse(first.user().drafts.workbench!)).toMatchObject({ kind: 'video', video: '/home/demo/ref.mp4' });
        first.unmount();
      } finally {
        setIdentity('');
      }
    });

    it('refused while the page is not shown, says so where the user is, naming the field', async () => {
      const { shown, answer } = await pickerOpen();
      const notices: string[] = [];
      shown.events.on('kelvanto:notice', (text) => notices.push(text));
      shown.go('overview');
      await answer('/home/demo/notes.txt');
      expect(notices).toEqual(['Reference video for the Content workbench: Choose a local MP4 or MOV video.']);
      shown.go('workbench');
      expect(field()).toBe('');
      shown.unmount();
    });
  });

  it('says the video picker failed in Chinese too, and outside the desktop that choosing is a desktop feature', async () => {
    bridge.mockImplementation(async (name) => (name === 'plugin:dialog|open' ? Promise.reject(new Error('dialog failed')) : { ok: true }));
    const shown = show('workbench');
    act(() => chooseLocale('zh-CN'));
    fireEvent.click(screen.getByRole('button', { name: '视频分镜' }));
    fireEvent.click(screen.getByRole('button', { name: '选择视频' }));
    expect(videoFieldAlert(await screen.findByRole('alert'), '参考视频')).toBe('无法打开视频选择器。请粘贴本地视频的完整路径或重试。');
    shown.unmount();
    localStorage.setItem('kelvanto:locale:v1', 'en-US');

    delete (window as { __KELVANTO_BRIDGE__?: unknown }).__KELVANTO_BRIDGE__;
    show('workbench');
    fireEvent.click(screen.getByRole('button', { name: 'Video storyboards' }));
    fireEvent.click(screen.getByRole('button', { name: 'Choose video' }));
    expect(videoFieldAlert(await screen.findByRole('alert'))).toBe('File selection is available in the desktop app. Use advanced paths in the browser.');
  });

  // Windows' "Copy as path" puts the path in double quotes: the path is what is sent.
  it.each([
    ['"C:\\Videos\\a.mp4"', 'C:\\Videos\\a.mp4'],
    [' "/home/demo/ref.mov"\n', '/home/demo/ref.mov'],
  ])('prepares the pasted reference video %j as %j', async (pasted, path) => {
    routes['/v1/marketing/studio/analysis/prepare'] = () => ({ request: { kind: 'source', value: 'src-1' } });
    const shown = show('workbench');
    fireEvent.click(screen.getByRole('button', { name: 'Video storyboards' }));
    fireEvent.change(screen.getByLabelText('Reference video'), { target: { value: pasted } });
    fireEvent.click(screen.getByRole('button', { name: 'Start task' }));
    await waitFor(() => expect(shown.center.startTask).toHaveBeenCalled());
    expect(requests.find((r) => r.path === '/v1/marketing/studio/analysis/prepare')?.body).toEqual({ source_id: path });
    const { sources } = (shown.center.startTask as ReturnType<typeof vi.fn>).mock.calls[0]![0] as { sources: string[] };
    expect(sources).toContain(`Reference video: ${path}`);
  });

  it('tries a start again after the preparation failed, with the reference video still given', async () => {
    let prepares = 0;
    routes['/v1/marketing/studio/analysis/prepare'] = () => (++prepares === 1 ? json({ error: 'busy' }, 503) : { request: { kind: 'source', value: 'src-1' } });
    const shown = show('workbench');
    fireEvent.click(screen.getByRole('button', { name: 'Video storyboards' }));
    fireEvent.change(screen.getByLabelText('Reference video'), { target: { value: 'C:\\Users\\demo\\ref.mp4' } });
    fireEvent.click(screen.getByRole('button', { name: 'Start task' }));
    expect((await screen.findByRole('alert')).textContent).toContain('The task was not started.');
    await waitFor(() => expect((screen.getByRole('button', { name: 'Start task' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: 'Start task' }));
    await waitFor(() => expect(shown.center.startTask).toHaveBeenCalled());
    expect(requests.filter((r) => r.path === '/v1/marketing/studio/analysis/prepare').map((r) => r.body)).toEqual([{ source_id: 'C:\\Users\\demo\\ref.mp4' }, { source_id: 'C:\\Users\\demo\\ref.mp4' }]);
  });

  it('hands on a delivered image by its full path in the conversation’s folder', async () => {
    routes['/v1/sessions/t0/artifacts'] = () => ({ artifacts: [{ name: 'poster.png', path: 'out/poster.png', role: 'deliverable', size: 900000 }] });
    const shown = show('workbench', {}, { tasks: [task('t0', { title: 'Spring poster' })] });
    await waitFor(() => expect(screen.getByRole('option', { name: 'Spring poster / poster.png' })).toBeTruthy());
    fireEvent.change(screen.getByLabelText('Choose a delivered work'), { target: { value: 't0:out/poster.png' } });
    fireEvent.click(screen.getByRole('button', { name: 'Start task' }));
    await waitFor(() => expect(shown.center.startTask).toHaveBeenCalled());
    const { sources } = (shown.center.startTask as ReturnType<typeof vi.fn>).mock.calls[0]![0] as { sources: string[] };
    expect(sources).toContain('Delivered work: Spring poster / poster.png (File: /home/u/tasks/t0/out/poster.png)');
  });

  const start = () => fireEvent.click(screen.getByRole('button', { name: 'Start task' }));
  it.each([
    ['a profile link that is no web address', () => (fireEvent.change(screen.getByLabelText('Public profile link'), { target: { value: 'douyin:lanhe' } }), start()), 'Enter a public profile link starting with http:// or https://.'],
    // A network share is no local video: the service would reach out to another computer for it.
    ...['/home/demo/ref.avi', 'ref.mp4', 'https://example.test/ref.mp4', 'file:///home/demo/ref.mp4', '/home/demo/ref.mp4\n/etc/passwd', 'C:ref.mp4',
      '\\\\fileserver\\share\\ref.mp4', '//fileserver/share/ref.mp4', '\\\\?\\UNC\\fileserver\\share\\ref.mp4',
      // Only one pair of quotes around the whole path is taken off.
      '"a.mp4', '"C:\\a.mp4', 'C:\\a"b.mp4', '""C:\\a.mp4""', '"C:\\a.mp4" "D:\\b.mp4"', '"\\\\fileserver\\share\\ref.mp4"'].map((path): [string, () => void, string] => [
      `a pasted reference video that is no local MP4 or MOV: ${JSON.stringify(path)}`,
      () => (fireEvent.change(screen.getByLabelText('Reference video'), { target: { value: path } }), start()),
      'Choose a local MP4 or MOV video.',
    ]),
  ])('refuses %s', async (_, act, text) => {
    const shown = show('workbench');
    fireEvent.click(screen.getByRole('button', { name: 'Video storyboards' }));
    act();
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(shown.center.startTask).not.toHaveBeenCalled();
  });
});

describe('Content workbench and media starts bound to the account that asked', () => {
  const held = () => {
    let release: () => void = () => undefined;
    const wait = new Promise<void>((done) => { release = done; });
    return { wait, release: () => release() };
  };
  const lamp = { id: 'lamp', name: 'Desk lamp', model: 'L1', facts: 'Warm light.', images: ['data:image/png;base64,AAAA'], kind: 'product' as const, history: [] };

  it.each([
    ['the delivered work is read', '/v1/sessions/t0/artifacts/read'],
    ['the reference video is prepared', '/v1/marketing/studio/analysis/prepare'],
  ])('a start stops, saying so, when another account signs in while %s', async (_case, path) => {
    const hold = held();
    routes['/v1/sessions/t0/artifacts'] = () => ({ artifacts: [{ name: 'copy-v1.md', path: 'out/copy-v1.md', role: 'deliverable' }] });
    routes['/v1/sessions/t0/artifacts/read'] = () => ({ path: 'out/copy-v1.md', content: '# Spring' });
    routes['/v1/marketing/studio/analysis/prepare'] = () => ({ request: { kind: 'source', value: 'src-1' } });
    const answer = routes[path]!;
    routes[path] = async (url, init) => { await hold.wait; return answer(url, init); };
    setIdentity('user-a');
    try {
      const shown = show('workbench', {}, { tasks: [task('t0', { title: 'Spring copy' })], products: [lamp] });
      fireEvent.click(screen.getByRole('button', { name: 'Video storyboards' }));
      await waitFor(() => expect(screen.getByRole('option', { name: 'Spring copy / copy-v1.md' })).toBeTruthy());
      fireEvent.change(screen.getByLabelText('Product'), { target: { value: 'lamp' } });
      fireEvent.change(screen.getByLabelText('Choose a delivered work'), { target: { value: 't0:out/copy-v1.md' } });
      fireEvent.change(screen.getByLabelText('Reference video'), { target: { value: '/home/demo/ref.mov' } });
      fireEvent.change(screen.getByLabelText('Reference link or excerpt'), { target: { value: 'https://example.test/clip' } });
      fireEvent.click(screen.getByRole('button', { name: 'Start task' }));
      await waitFor(() => expect(requests.some((r) => r.path === path)).toBe(true));
      const sent = requests.length;
      setIdentity('user-b');
      await act(async () => hold.release());
      expect((await screen.findByRole('alert')).textContent).toMatch(/another account signed in/i);
      expect(requests.slice(sent)).toEqual([]);
      expect(shown.center.startTask).not.toHaveBeenCalled();
    } finally {
      setIdentity('');
    }
  });

  it('a start left while its reference video is prepared, and pressed again on return, starts one task on one preparation', async () => {
    const hold = held();
    routes['/v1/marketing/studio/analysis/prepare'] = async () => {
      await hold.wait;
      return { request: { kind: 'source', value: 'src-1' } };
    };
    const first = show('workbench');
    fireEvent.click(screen.getByRole('button', { name: 'Video storyboards' }));
    fireEvent.change(screen.getByLabelText('Reference video'), { target: { value: '/home/demo/ref.mov' } });
    fireEvent.click(screen.getByRole('button', { name: 'Start task' }));
    await waitFor(() => expect(requests.some((r) => r.path === '/v1/marketing/studio/analysis/prepare')).toBe(true));
    first.unmount();
    // The typed path is kept with the page's other sources.
    const second = show('workbench', {}, first.user());
    expect((screen.getByLabelText('Reference video') as HTMLInputElement).value).toBe('/home/demo/ref.mov');
    fireEvent.click(screen.getByRole('button', { name: 'Start task' }));
    await act(async () => hold.release());
    await waitFor(() => expect((screen.getByRole('button', { name: 'Start task' }) as HTMLButtonElement).disabled).toBe(false));
    const started = [first, second].map((s) => (s.center.startTask as ReturnType<typeof vi.fn>).mock.calls.length);
    expect(started.reduce((a, b) => a + b)).toBe(1);
    expect(requests.filter((r) => r.path === '/v1/marketing/studio/analysis/prepare')).toHaveLength(1);
  });

  it('a media job stops, saying so, when another account signs in while its source is uploaded', async () => {
    const hold = held();
    const title = { 'en-US': 'Remove background', 'zh-CN': '去除背景' };
    routes['/v1/marketing/presenter-access'] = () => ({ installation: 'installed', assigned: true });
    routes['/v1/media/operations'] = () => ({ operations: [{ id: 'cutout', provider: 'p', title, description: title, category: 'image', ready: true }] });
    routes['/v1/media/jobs'] = () => ({ jobs: [] });
    routes['/v1/media/sources'] = async (url) => {
      await hold.wait;
      return { source: { id: 'src-9', name: url.searchParams.get('name'), mimeType: url.searchParams.get('type'), bytes: 2 } };
    };
    setIdentity('user-a');
    try {
      show('craft');
      await screen.findByText('No media jobs yet.');
      fireEvent.change(screen.getByLabelText('Source file'), { target: { files: [new File(['ab'], 'bottle.png', { type: 'image/png' })] } });
      fireEvent.click(screen.getByRole('button', { name: 'Run media job' }));
      await waitFor(() => expect(requests.some((r) => r.path === '/v1/media/sources')).toBe(true));
      setIdentity('user-b');
      await act(async () => hold.release());
      expect((await screen.findByRole('alert')).textContent).toMatch(/another account signed in/i);
      expect(requests.filter((r) => r.path === '/v1/media/jobs' && r.method === 'POST')).toEqual([]);
    } finally {
      setIdentity('');
    }
  });
});

describe('Content workbench sources that could not be read', () => {
  it.each([
    ['the connected accounts', () => (routes['/v1/marketing/analytics'] = () => json({ error: 'broken' }, 500)), 'The connected accounts could not be loaded.'],
    ['a conversation’s delivered works', () => (routes['/v1/sessions/t0/artifacts'] = () => json({ error: 'broken' }, 500)), 'The delivered works could not be listed.'],
  ])('says %s could not be read instead of offering an empty choice', async (_case, arrange, sentence) => {
    routes['/v1/sessions/t0/artifacts'] = () => ({ artifacts: [] });
    arrange();
    show('workbench', {}, { tasks: [task('t0')] });
    expect((await screen.findByRole('alert')).textContent).toContain(sentence);
  });
});

describe('Content workbench kept', () => {
  it('keeps the typed sources when the page is left and shows them on return', async () => {
    const first = show('workbench');
    fireEvent.change(screen.getByLabelText('Reference link or excerpt'), { target: { value: '春茶上新，主打回甘' } });
    fireEvent.change(screen.getByLabelText('Public profile link'), { target: { value: 'https://example.test/u/1' } });
    fireEvent.change(screen.getByLabelText('Reporting period'), { target: { value: '近30天' } });
    fireEvent.click(screen.getByRole('button', { name: 'Marketing posters' }));
    first.unmount();
    const kept = first.user();
    show('workbench', {}, kept);
    expect((screen.getByLabelText('Reference link or excerpt') as HTMLInputElement).value).toBe('春茶上新，主打回甘');
    expect((screen.getByLabelText('Public profile link') as HTMLInputElement).value).toBe('https://example.test/u/1');
    expect((screen.getByLabelText('Reporting period') as HTMLSelectElement).value).toBe('近30天');
    expect(screen.getByRole('button', { name: 'Marketing posters' }).getAttribute('aria-pressed')).toBe('true');
  });
});

describe('Media production', () => {
  it('runs a media job on an uploaded source and lists the jobs', async () => {
    const title = { 'en-US': 'Remove background', 'zh-CN': '去除背景' };
    const jobs: unknown[] = [];
    routes['/v1/marketing/presenter-access'] = () => ({ installation: 'installed', assigned: true });
    routes['/v1/media/operations'] = () => ({ operations: [{ id: 'cutout', provider: 'p', title, description: title, category: 'image', ready: true }] });
    routes['/v1/media/jobs'] = (_, init) => {
      if (init.method !== 'POST') return { jobs };
      const sent = JSON.parse(init.body as string) as { requestId: string; operation: string; inputs: unknown };
      const job = { id: 'job-1', requestId: sent.requestId, operation: sent.operation, status: 'queued', createdAt: '2026-12-14T00:00:00Z', inputs: sent.inputs };
      jobs.push(job);
      return { job };
    };
    routes['/v1/media/sources'] = (url) => ({ source: { id: 'src-9', name: url.searchParams.get('name'), mimeType: url.searchParams.get('type'), bytes: 2 } });
    show('craft');
    expect(await screen.findByText('No media jobs yet.')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Source file'), { target: { files: [new File(['ab'], 'bottle.png', { type: 'image/png' })] } });
    fireEvent.click(screen.getByRole('button', { name: 'Run media job' }));
    const row = await waitFor(() => {
      const found = document.querySelector('[data-media-job="job-1"]');
      expect(found).toBeTruthy();
      return found as HTMLElement;
    });
    expect(row.textContent).toContain('Remove background');
    expect(row.textContent).toContain('Queued');
    expect(requests.find((r) => r.path === '/v1/media/jobs' && r.method === 'POST')?.body).toMatchObject({ operation: 'cutout', inputs: { sourceId: 'src-9' } });
  });
});

describe('Media production retried', () => {
  it.each([
    ['in the page', false],
    ['after leaving the page and choosing the same file again', true],
  ])('runs a job again as the same request on the same source after a lost answer %s', async (_case, leave) => {
    const title = { 'en-US': 'Remove background', 'zh-CN': '去除背景' };
    const sent: Array<{ requestId: string; inputs: unknown }> = [];
    routes['/v1/marketing/presenter-access'] = () => ({ installation: 'installed', assigned: true });
    routes['/v1/media/operations'] = () => ({ operations: [{ id: 'cutout', provider: 'p', title, description: title, category: 'image', ready: true }] });
    routes['/v1/media/jobs'] = (_, init) => {
      if (init.method !== 'POST') return { jobs: [] };
      const body = JSON.parse(init.body as string) as { requestId: string; operation: string; inputs: unknown };
      sent.push(body);
      // The service made the job, but the first answer is lost on the way.
      if (sent.length === 1) return json({ error: 'upstream reset' }, 502);
      return { job: { id: 'job-1', requestId: body.requestId, operation: body.operation, status: 'queued', createdAt: '2026-12-14T00:00:00Z', inputs: body.inputs } };
    };
    let uploads = 0;
    routes['/v1/media/sources'] = (url) => ({ source: { id: `src-${++uploads}`, name: url.searchParams.get('name'), mimeType: url.searchParams.get('type'), bytes: 2 } });
    const choose = async () => {
      expect(await screen.findByText('No media jobs yet.')).toBeTruthy();
      fireEvent.change(screen.getByLabelText('Source file'), { target: { files: [new File(['ab'], 'bottle.png', { type: 'image/png', lastModified: 1_700_000_000_000 })] } });
    };
    const first = show('craft');
    await choose();
    fireEvent.click(screen.getByRole('button', { name: 'Run media job' }));
    expect((await screen.findByRole('alert')).textContent).toContain('The media job was not started.');
    if (leave) {
      first.unmount();
      show('craft');
      await choose();
    }
    fireEvent.click(screen.getByRole('button', { name: 'Run media job' }));
    await waitFor(() => expect(document.querySelector('[data-media-job="job-1"]')).toBeTruthy());
    expect(uploads).toBe(1);
    expect(sent.map((s) => s.requestId)).toEqual([sent[0]!.requestId, sent[0]!.requestId]);
    expect(sent[1]!.inputs).toEqual({ sourceId: 'src-1' });
  });
});

describe('Media production run again', () => {
  it.each([
    ['once the job its lost answer made is listed', false],
    ['by another account signed in since', true],
  ])('is a new request %s', async (_case, otherAccount) => {
    const title = { 'en-US': 'Remove background', 'zh-CN': '去除背景' };
    const made: Array<Record<string, unknown>> = [];
    const sent: Array<{ requestId: string; inputs: unknown }> = [];
    routes['/v1/marketing/presenter-access'] = () => ({ installation: 'installed', assigned: true });
    routes['/v1/media/operations'] = () => ({ operations: [{ id: 'cutout', provider: 'p', title, description: title, category: 'image', ready: true }] });
    routes['/v1/media/jobs'] = (_, init) => {
      if (init.method !== 'POST') return { jobs: otherAccount ? [] : made };
      const body = JSON.parse(init.body as string) as { requestId: string; operation: string; inputs: unknown };
      sent.push(body);
      const job = { id: `job-${sent.length}`, requestId: body.requestId, operation: body.operation, status: 'succeeded', createdAt: '2026-12-14T00:00:00Z', inputs: body.inputs };
      made.push(job);
      // The service made the first job, but its answer is lost on the way.
      if (sent.length === 1) return json({ error: 'upstream reset' }, 502);
      return { job };
    };
    let uploads = 0;
    routes['/v1/media/sources'] = (url) => ({ source: { id: `src-${++uploads}`, name: url.searchParams.get('name'), mimeType: url.searchParams.get('type'), bytes: 2 } });
    const choose = () => fireEvent.change(screen.getByLabelText('Source file'), { target: { files: [new File(['ab'], 'lamp.png', { type: 'image/png', lastModified: 1_700_000_000_001 })] } });
    setIdentity('user-a');
    try {
      const first = show('craft');
      await screen.findByText('No media jobs yet.');
      choose();
      fireEvent.click(screen.getByRole('button', { name: 'Run media job' }));
      expect((await screen.findByRole('alert')).textContent).toContain('The media job was not started.');
      first.unmount();
      if (otherAccount) setIdentity('user-b');
      show('craft');
      if (otherAccount) await screen.findByText('No media jobs yet.');
      else await waitFor(() => expect(document.querySelector('[data-media-job="job-1"]')).toBeTruthy());
      choose();
      fireEvent.click(screen.getByRole('button', { name: 'Run media job' }));
      await waitFor(() => expect(document.querySelector('[data-media-job="job-2"]')).toBeTruthy());
      expect(sent[1]!.requestId).not.toBe(sent[0]!.requestId);
      // The source uploaded for the first account is not another account's.
      expect(uploads).toBe(otherAccount ? 2 : 1);
    } finally {
      setIdentity('');
    }
  });
});

describe('Media production that could not be read', () => {
  it('says so with a retry instead of "No media jobs yet."', async () => {
    routes['/v1/marketing/presenter-access'] = () => ({ installation: 'installed', assigned: false });
    routes['/v1/media/operations'] = () => ({ operations: [] });
    let down = true;
    routes['/v1/media/jobs'] = () => (down ? json({ error: 'unavailable' }, 503) : { jobs: [] });
    show('craft');
    const section = within(screen.getByRole('region', { name: 'Media jobs' }));
    expect((await section.findByRole('alert')).textContent).toContain('The media jobs could not be loaded.');
    expect(section.queryByText('No media jobs yet.')).toBeNull();
    down = false;
    fireEvent.click(within(section.getByRole('alert')).getByRole('button', { name: 'Retry' }));
    expect(await section.findByText('No media jobs yet.')).toBeTruthy();
    expect(section.queryByRole('alert')).toBeNull();
  });
});

describe('Media production follows its jobs', () => {
  const job = (status: string, extra: Record<string, unknown> = {}) => ({ id: 'job-1', requestId: 'r1', operation: 'cutout', status, createdAt: '2026-12-14T00:00:00Z', ...extra });

  it('shows a job finishing through the events stream, with its result, and stops a running one', async () => {
    let push = (_frame: unknown) => undefined as void;
    routes['/v1/marketing/presenter-access'] = () => ({ installation: 'installed', assigned: false });
    routes['/v1/media/operations'] = () => ({ operations: [] });
    routes['/v1/media/jobs'] = () => ({ jobs: [job('queued')] });
    routes['/v1/media/events'] = () => new Response(new ReadableStream<Uint8Array>({
      start(controller) {
        push = (frame) => controller.enqueue(new TextEncoder().encode(`data: ${JSON.stringify(frame)}\n\n`));
      },
    }), { headers: { 'Content-Type': 'text/event-stream' } });
    routes['/v1/media/jobs/job-1/cancel'] = () => ({ job: job('cancelled') });
    show('craft');
    const row = () => document.querySelector('[data-media-job="job-1"]') as HTMLElement;
    await waitFor(() => expect(row().textContent).toContain('Queued'));
    expect(screen.getByText('Import an authorized presenter in this project before starting production.')).toBeTruthy();

    await act(async () => push({ jobs: [job('running')] }));
    await waitFor(() => expect(row().textContent).toContain('Running'));
    fireEvent.click(within(row()).getByRole('button', { name: 'Stop' }));
    await waitFor(() => expect(row().textContent).toContain('Cancelled'));
    expect(requests.some((r) => r.path === '/v1/media/jobs/job-1/cancel' && r.method === 'POST')).toBe(true);

    await act(async () => push({ jobs: [job('succeeded', { outputs: [{ kind: 'text', url: '', name: 'caption.txt', text: 'Spring tea' }] })] }));
    await waitFor(() => expect(row().textContent).toContain('Succeeded'));
    expect(within(row()).getByText('caption.txt')).toBeTruthy();
    expect(within(row()).getByRole('button', { name: 'Download' })).toBeTruthy();
  });

  it('reads the presenter access again when the account or its policy changes', async () => {
    let assigned = false;
    routes['/v1/marketing/presenter-access'] = () => ({ installation: 'installed', assigned });
    routes['/v1/media/operations'] = () => ({ operations: [] });
    routes['/v1/media/jobs'] = () => ({ jobs: [] });
    const shown = show('craft');
    const warning = 'Import an authorized presenter in this project before starting production.';
    expect(await screen.findByText(warning)).toBeTruthy();
    assigned = true;
    act(() => shown.events.emit('kelvanto:account-changed', 'policy'));
    await waitFor(() => expect(screen.queryByText(warning)).toBeNull());
  });

  it('starts a presenter production in Media Studio once the presenter feature is usable', async () => {
    routes['/v1/marketing/presenter-access'] = () => ({ installation: 'installed', assigned: true });
    routes['/v1/media/operations'] = () => ({ operations: [] });
    routes['/v1/media/jobs'] = () => ({ jobs: [] });
    routes['/v1/talking-productions'] = (_, init) => {
      const sent = JSON.parse(init.body as string) as { id: string; title: string };
      return { project: { id: sent.id, title: sent.title, revision: 1 } };
    };
    show('craft');
    fireEvent.change(await screen.findByLabelText('Production title'), { target: { value: 'Spring host' } });
    fireEvent.click(screen.getByRole('button', { name: 'Start presenter production' }));
    await waitFor(() => expect(navigate).toHaveBeenCalled());
    const sent = requests.find((r) => r.path === '/v1/talking-productions')!.body as { id: string };
    expect(navigate).toHaveBeenCalledWith({ view: 'media', production: `talking:${sent.id}` });
  });

  it('creates the presenter production again under the same id after a lost answer', async () => {
    routes['/v1/marketing/presenter-access'] = () => ({ installation: 'installed', assigned: true });
    routes['/v1/media/operations'] = () => ({ operations: [] });
    routes['/v1/media/jobs'] = () => ({ jobs: [] });
    let calls = 0;
    routes['/v1/talking-productions'] = (_, init) => {
      const sent = JSON.parse(init.body as string) as { id: string; title: string };
      return ++calls === 1 ? json({ error: 'upstream reset' }, 502) : { project: { id: sent.id, title: sent.title, revision: 1 } };
    };
    show('craft');
    fireEvent.click(await screen.findByRole('button', { name: 'Start presenter production' }));
    expect((await screen.findByRole('alert')).textContent).toContain('The presenter production was not created.');
    fireEvent.click(screen.getByRole('button', { name: 'Start presenter production' }));
    await waitFor(() => expect(navigate).toHaveBeenCalled());
    const ids = requests.filter((r) => r.path === '/v1/talking-productions').map((r) => (r.body as { id: string }).id);
    expect(ids).toEqual([ids[0], ids[0]]);
  });

  it.each([
    ['after leaving the page, with the typed title kept', true, 'Spring host', [0, 0]],
    ['as a new production once the title is changed', true, 'Autumn host', [0, 1]],
    ['as a new production once the title is changed in the page', false, 'Autumn host', [0, 1]],
  ])('is started again %s', async (_case, leave, retitled, same) => {
    routes['/v1/marketing/presenter-access'] = () => ({ installation: 'installed', assigned: true });
    routes['/v1/media/operations'] = () => ({ operations: [] });
    routes['/v1/media/jobs'] = () => ({ jobs: [] });
    // As the service does: an id it knows answers the production made under it.
    const made = new Map<string, { id: string; title: string; revision: number }>();
    routes['/v1/talking-productions'] = (_, init) => {
      const sent = JSON.parse(init.body as string) as { id: string; title: string };
      const project = made.get(sent.id) ?? { id: sent.id, title: sent.title, revision: 1 };
      made.set(sent.id, project);
      // The first production is made, but its answer is lost on the way.
      return made.size === 1 && requests.filter((r) => r.path === '/v1/talking-productions').length === 1 ? json({ error: 'upstream reset' }, 502) : { project };
    };
    const first = show('craft');
    fireEvent.change(await screen.findByLabelText('Production title'), { target: { value: 'Spring host' } });
    fireEvent.click(screen.getByRole('button', { name: 'Start presenter production' }));
    expect((await screen.findByRole('alert')).textContent).toContain('The presenter production was not created.');
    if (leave) {
      first.unmount();
      show('craft', {}, first.user());
    }
    const field = await screen.findByLabelText<HTMLInputElement>('Production title');
    expect(field.value).toBe('Spring host');
    fireEvent.change(field, { target: { value: retitled } });
    fireEvent.click(screen.getByRole('button', { name: 'Start presenter production' }));
    await waitFor(() => expect(navigate).toHaveBeenCalled());
    const ids = requests.filter((r) => r.path === '/v1/talking-productions').map((r) => (r.body as { id: string }).id);
    expect(ids).toEqual(same.map((i) => [...new Set(ids)][i]));
    expect(navigate).toHaveBeenCalledWith({ view: 'media', production: `talking:${ids[1]}` });
  });
});

describe('Operations pages', () => {
  it('saves an edited goal as the next version of the same goal', async () => {
    const goal = { id: 'goal-1', kind: 'goal', month: '2026-12', title: 'Views', metric: 'views', target: 1000, actual: 200, weight: 1, version: 2 };
    const saveRecords = vi.fn(async () => true);
    show('goals', { saveRecords, operations: { records: [goal], reminders: [] } });
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    expect(screen.getByRole('heading', { name: 'Edit goal Views (next version 3)' })).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Target'), { target: { value: '1500' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save goal' }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalled());
    expect((saveRecords.mock.calls[0] as unknown as [OperationRecord[]])[0]).toEqual([{ ...goal, target: 1500, version: 3 }]);
  });

  it.each([
    { page: 'goals' as const, fill: { Goal: 'Views', Target: '1000' }, button: 'Save goal' },
    { page: 'profiles' as const, fill: { 'Account name': '岚禾抖音' }, button: 'Save profile' },
    { page: 'research' as const, fill: { Name: 'Rival' }, button: 'Add competitor' },
  ])('saves a new $page record again under the same id after an unsaved answer', async ({ page, fill, button }) => {
    const saveRecords = vi.fn(async () => false);
    show(page, { saveRecords });
    for (const [label, value] of Object.entries(fill)) fireEvent.change(screen.getByLabelText(label), { target: { value } });
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(1));
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(2));
    const ids = saveRecords.mock.calls.map((call) => ((call as unknown as [OperationRecord[]])[0])[0]!.id);
    expect(ids[1]).toBe(ids[0]);
  });

  it.each([
    { page: 'goals' as const, fill: { Goal: 'Views', Target: '1000' }, button: 'Save goal' },
    { page: 'profiles' as const, fill: { 'Account name': '岚禾抖音', Positioning: 'Local tea culture' }, button: 'Save profile' },
    { page: 'research' as const, fill: { Name: 'Rival', Brand: 'Leaf' }, button: 'Add competitor' },
  ])('keeps a new $page record typed when the page is left, and saves it on return under the id an unsaved answer had', async ({ page, fill, button }) => {
    const saveRecords = vi.fn(async () => saveRecords.mock.calls.length > 1);
    const first = show(page, { saveRecords });
    for (const [label, value] of Object.entries(fill)) fireEvent.change(screen.getByLabelText(label), { target: { value } });
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(1));
    first.unmount();
    show(page, { saveRecords }, first.user());
    expect(Object.keys(fill).map((label) => (screen.getByLabelText(label) as HTMLInputElement).value)).toEqual(Object.values(fill));
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(2));
    const ids = saveRecords.mock.calls.map((call) => ((call as unknown as [OperationRecord[]])[0])[0]!.id);
    expect(ids[1]).toBe(ids[0]);
    // Saved, the form is empty again, and stays so on return.
    await waitFor(() => expect((screen.getByLabelText(Object.keys(fill)[0]!) as HTMLInputElement).value).toBe(''));
  });

  it('keeps a goal being edited, and the month a new goal is typed for, when the page is left', async () => {
    const goal = { id: 'goal-1', kind: 'goal', month: '2026-12', title: 'Views', metric: 'views', target: 1000, actual: 200, weight: 1, version: 2 };
    const saveRecords = vi.fn(async () => true);
    const operations = { records: [goal], reminders: [] };
    const first = show('goals', { saveRecords, operations });
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    fireEvent.change(screen.getByLabelText('Target'), { target: { value: '1500' } });
    first.unmount();
    const second = show('goals', { saveRecords, operations }, first.user());
    expect(screen.getByRole('heading', { name: 'Edit goal Views (next version 3)' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Save goal' }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(1));
    expect((saveRecords.mock.calls[0] as unknown as [OperationRecord[]])[0]).toEqual([{ ...goal, target: 1500, version: 3 }]);

    fireEvent.change(screen.getByLabelText('Month'), { target: { value: '2027-01' } });
    fireEvent.change(screen.getByLabelText('Goal'), { target: { value: 'Followers' } });
    fireEvent.change(screen.getByLabelText('Target'), { target: { value: '500' } });
    second.unmount();
    show('goals', { saveRecords, operations }, second.user());
    expect((screen.getByLabelText('Month') as HTMLSelectElement).value).toBe('2027-01');
    fireEvent.click(screen.getByRole('button', { name: 'Save goal' }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(2));
    expect((saveRecords.mock.calls[1] as unknown as [OperationRecord[]])[0]).toEqual([expect.objectContaining({ month: '2027-01', title: 'Followers', target: 500, version: 1 })]);
  });

  it.each([
    {
      page: 'goals' as const, field: 'Target', typed: '1500', button: 'Save goal',
      record: { id: 'goal-1', kind: 'goal', month: '2026-12', title: 'Views', metric: 'views', target: 1000, actual: 200, weight: 1, version: 2 },
      newer: { target: 3000, version: 3 }, saved: { target: 3000, version: 4 },
    },
    {
      page: 'profiles' as const, field: 'Positioning', typed: 'Old words', button: 'Save profile',
      record: { id: 'profile-1', kind: 'profile', title: '岚禾抖音', platform: 'douyin', positioning: 'Tea', audience: '' },
      newer: { positioning: 'Tea for evenings' }, saved: { positioning: 'Tea for evenings' },
    },
    {
      page: 'research' as const, field: 'Brand', typed: 'Old brand', button: 'Save competitor',
      record: { id: 'comp-1', kind: 'competitor', title: 'Rival', brand: 'Leaf', links: [], evidence: [] },
      newer: { brand: 'Leaf & Co' }, saved: { brand: 'Leaf & Co' },
    },
  ])('does not save a $page edit kept from an earlier visit over the record changed since', async ({ page, field, typed, button, record, newer, saved }) => {
    const saveRecords = vi.fn(async () => true);
    const first = show(page, { saveRecords, operations: { records: [record], reminders: [] } });
    fireEvent.click(screen.getAllByRole('button', { name: 'Edit' })[0]!);
    fireEvent.change(screen.getByLabelText(field), { target: { value: typed } });
    first.unmount();
    // Changed on another device meanwhile.
    const current = { ...record, ...newer };
    show(page, { saveRecords, operations: { records: [current], reminders: [] } }, first.user());
    expect(await screen.findByText('This record was changed since your edit began. The form now shows its current values.')).toBeTruthy();
    expect((screen.getByLabelText(field) as HTMLInputElement).value).toBe(String(Object.values(newer)[0]));
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(1));
    expect((saveRecords.mock.calls[0] as unknown as [OperationRecord[]])[0]).toEqual([expect.objectContaining({ ...current, ...saved })]);
  });

  // The service did the save but its answer was lost: the record then holds the user's own values,
  // which is no change made elsewhere, and what was typed after it stays.
  it.each([
    {
      page: 'goals' as const, field: 'Target', sent: '1500', more: '1600', button: 'Save goal',
      record: { id: 'goal-1', kind: 'goal', month: '2026-12', title: 'Views', metric: 'views', target: 1000, actual: 200, weight: 1, version: 2 },
      done: { target: 1500, version: 3 }, saved: { target: 1600, version: 4 },
    },
    {
      page: 'profiles' as const, field: 'Positioning', sent: 'Tea for evenings', more: 'Tea for late evenings', button: 'Save profile',
      record: { id: 'profile-1', kind: 'profile', title: '岚禾抖音', platform: 'douyin', positioning: 'Tea', audience: '' },
      done: { positioning: 'Tea for evenings' }, saved: { positioning: 'Tea for late evenings' },
    },
    {
      page: 'research' as const, field: 'Brand', sent: 'Leaf & Co', more: 'Leaf & Co Ltd', button: 'Save competitor',
      record: { id: 'comp-1', kind: 'competitor', title: 'Rival', brand: 'Leaf', links: [], evidence: [] },
      done: { brand: 'Leaf & Co' }, saved: { brand: 'Leaf & Co Ltd' },
    },
  ])('keeps a $page edit whose save was done though its answer was lost, without calling it changed elsewhere', async ({ page, field, sent, more, button, record, done, saved }) => {
    const saveRecords = vi.fn(async () => saveRecords.mock.calls.length > 1);
    const first = show(page, { saveRecords, operations: { records: [record], reminders: [] } });
    fireEvent.click(screen.getAllByRole('button', { name: 'Edit' })[0]!);
    fireEvent.change(screen.getByLabelText(field), { target: { value: sent } });
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(1));
    fireEvent.change(screen.getByLabelText(field), { target: { value: more } });
    first.unmount();
    const current = { ...record, ...done };
    show(page, { saveRecords, operations: { records: [current], reminders: [] } }, first.user());
    await waitFor(() => expect((screen.getByRole('button', { name: button }) as HTMLButtonElement).disabled).toBe(false));
    expect(screen.queryByText('This record was changed since your edit began. The form now shows its current values.')).toBeNull();
    expect((screen.getByLabelText(field) as HTMLInputElement).value).toBe(more);
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(2));
    expect((saveRecords.mock.calls[1] as unknown as [OperationRecord[]])[0]).toEqual([expect.objectContaining({ ...current, ...saved })]);
  });

  it.each([
    { page: 'goals' as const, key: 'goal-form', record: { id: 'goal-1', kind: 'goal', month: '2026-12', title: 'Views', metric: 'views', target: 1000, weight: 1, version: 2 }, button: 'Save goal' },
    { page: 'profiles' as const, key: 'profile-form', record: { id: 'profile-1', kind: 'profile', title: '岚禾抖音' }, button: 'Save profile' },
    { page: 'research' as const, key: 'competitor-form', record: { id: 'comp-1', kind: 'competitor', title: 'Rival', links: [], evidence: [] }, button: /Save competitor|Add competitor/ },
  ])('saves a kept $page edit only once the record it edits is known, as that record', async ({ page, key, record, button }) => {
    const saveRecords = vi.fn(async () => true);
    const kept = { [key]: JSON.stringify({ title: `${record.title} 2`, target: '1500', editing: record.id }) };
    // The operating records are still loading (or could not be loaded).
    show(page, { saveRecords, operations: null }, { drafts: kept });
    expect((screen.getByRole('button', { name: button }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: button }));
    cleanup();
    show(page, { saveRecords, operations: { records: [record], reminders: [] } }, { drafts: kept });
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalled());
    expect(saveRecords.mock.calls.map((call) => ((call as unknown as [OperationRecord[]])[0])[0]!.id)).toEqual([record.id]);
  });

  it('shows the current month when the month kept with a goal form can no longer be chosen', () => {
    show('goals', {}, { drafts: { 'goal-form': JSON.stringify({ title: 'Views', metric: 'views', target: '10', weight: '1', month: '2020-01', editing: '', recordId: '' }) } });
    expect((screen.getByLabelText('Month') as HTMLSelectElement).value).toBe('2026-12');
    expect((screen.getByLabelText('Goal') as HTMLInputElement).value).toBe('Views');
  });

  it('offers to load the operating records again after a failed load', () => {
    const shown = show('goals', { operations: null, operationsError: 'The operating records could not be loaded.' });
    expect(screen.getByRole('alert').textContent).toContain('The operating records could not be loaded.');
    fireEvent.click(within(screen.getAllByRole('alert')[0]!).getByRole('button', { name: 'Retry' }));
    expect(shown.center.reloadOperations).toHaveBeenCalledTimes(1);
  });

  it.each([
    { page: 'overview' as const, empty: ['No goal for this month yet.', 'No reminders'] },
    { page: 'goals' as const, empty: ['No goal for this month yet.'] },
    { page: 'plans' as const, empty: ['No plan items yet.'] },
    { page: 'reviews' as const, empty: ['No action needed: every goal is on track.', '0 publication receipts this month'] },
  ])('shows no empty $page lists or figures when the operating records could not be loaded', ({ page, empty }) => {
    show(page, { operations: null, operationsError: 'The operating records could not be loaded.' });
    expect(screen.getAllByRole('alert')[0]!.textContent).toContain('The operating records could not be loaded.');
    for (const text of empty) expect(screen.queryByText(text)).toBeNull();
    if (page === 'overview' || page === 'reviews') expect(screen.queryByText('0 / 0')).toBeNull();
    if (page === 'reviews') expect((screen.getByRole('button', { name: 'Confirm monthly snapshot' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('names a competitor’s tier only from its own table', () => {
    const competitor = (id: string, tier: string) => ({ id, kind: 'competitor', title: id, tier, links: [], evidence: [] });
    show('research', { operations: { records: [competitor('A', 'indirect'), competitor('B', 'constructor'), competitor('C', 'toString')], reminders: [] } });
    const tiers = ['A', 'B', 'C'].map((id) => screen.getByText(id).querySelector('.label')?.textContent);
    expect(tiers).toEqual(['Indirect competitor', 'Direct competitor', 'Direct competitor']);
  });

  it('builds the review’s delayed data, evidence and next actions from the records and captures', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true, now: new Date('2026-12-20T08:00:00Z') });
    routes['/v1/marketing/analytics'] = analytics(
      [
        { id: 'dy', kind: 'account', platform: 'douyin', name: '岚禾抖音', connected: true },
        // A second account on the same platform: the first one's captures are not its own.
        { id: 'dy2', kind: 'account', platform: 'douyin', name: '岚禾新闻', connected: true },
        { id: 'jd', kind: 'store', platform: 'jd', name: 'S', connected: true },
      ],
      [capture('douyin', 7, { last_day: '2026-12-19' })],
    );
    const records = [
      { id: 'g1', kind: 'goal', month: '2026-12', title: 'Followers', target: 100, actual: 40, weight: 1 },
      { id: 'p1', kind: 'plan', title: 'Teaser', date: '2026-12-10', status: 'planned' },
      { id: 'p2', kind: 'plan', title: 'Launch', date: '2026-12-28', status: 'planned' },
    ];
    show('reviews', { operations: { records, reminders: [] } });
    const evidence = await screen.findByRole('list', { name: 'Evidence and limitations' });
    await waitFor(() => expect(within(evidence).getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      '抖音 · 岚禾抖音: captures up to 2026-12-19', '0 publication receipts this month', '抖音 · 岚禾新闻: no capture yet', '京东 · S: no capture yet',
    ]));
    expect(within(screen.getByRole('list', { name: 'Next actions' })).getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      'Close the gap on Followers: 40 of 100', 'Publish or reschedule Teaser (planned 2026-12-10)', 'Refresh the data of 抖音 · 岚禾新闻', 'Refresh the data of 京东 · S',
    ]);
    expect(screen.getByText('抖音 · 岚禾新闻, 京东 · S')).toBeTruthy();
  });
});

describe('Publication receipts in the review', () => {
  it.each([
    [[], '0 publication receipts this month'],
    [['2026-12-03'], '1 publication receipt this month'],
    [['2026-12-03', '2026-12-09', '2026-11-30'], '2 publication receipts this month'],
  ])('receipts dated %j read %j', async (dates, said) => {
    routes['/v1/marketing/analytics'] = analytics([]);
    const records = dates.map((date, i) => ({ id: `r${i}`, kind: 'publication', title: `Post ${i}`, date, platform: 'douyin' }));
    show('reviews', { operations: { records, reminders: [] } });
    const evidence = await screen.findByRole('list', { name: 'Evidence and limitations' });
    await waitFor(() => expect(within(evidence).getAllByRole('listitem').map((li) => li.textContent)).toContain(said));
  });
});

describe('Analysis, planning and research adoption', () => {
  it.each([
    ['Account analysis', 'account', 'marketing-analysis.json'],
    ['Content plan', 'planning', 'marketing-proposal.json'],
    ['Publishing and growth', 'publishing', 'Markdown'],
  ])('starts a %s task in its group with a prepared instruction', async (kind, group, delivers) => {
    const shown = show('workbench');
    fireEvent.click(screen.getByRole('button', { name: kind }));
    fireEvent.click(screen.getByRole('button', { name: 'Start task' }));
    await waitFor(() => expect(shown.center.startTask).toHaveBeenCalled());
    const options = (shown.center.startTask as ReturnType<typeof vi.fn>).mock.calls[0]![0] as { group: string; instructions: string };
    expect(options.group).toBe(group);
    expect(options.instructions).toContain(delivers);
  });

  it('tells which sources the service holds for a task', async () => {
    routes['/v1/sessions/t1/artifacts'] = () => ({ artifacts: [] });
    routes['/v1/marketing/references/t1'] = () => ({ references: [{ kind: 'text', text: 'Brand: 岚禾' }, { kind: 'image' }], run: { creation_type: 'copy', state: 'prepared' } });
    show('works', {}, { tasks: [task('t1')] });
    expect(await screen.findByText(/2 sources with the service · prepared/)).toBeTruthy();
  });

  const competitor = { id: 'comp-1', kind: 'competitor', title: 'Leaf Co', brand: 'Leaf', product: 'Green tea', tier: 'direct', category: 'tea', frequency: 'monthly', links: ['https://leaf.example/shop'], evidence: [{ date: '2026-11-02', text: 'Launched a gift box', gap: '' }] };

  it('asks the research task for dated evidence on the competitor, and adopts it onto the competitor', async () => {
    const research = show('research', { operations: { records: [competitor], reminders: [] } });
    fireEvent.click(screen.getByRole('button', { name: 'Refresh public data' }));
    const options = (research.center.startTask as ReturnType<typeof vi.fn>).mock.calls[0]![0] as { instructions: string; sources: string[] };
    expect(options.instructions).toContain('"competitor": "comp-1"');
    expect(options.sources).toEqual(['https://leaf.example/shop']);
    research.unmount();

    routes['/v1/sessions/t1/artifacts'] = () => ({ artifacts: [{ name: 'marketing-analysis.json', path: 'out/marketing-analysis.json', role: 'deliverable' }] });
    routes['/v1/sessions/t1/artifacts/read'] = () => ({ content: { competitor: 'comp-1', evidence: [{ date: '2026-12-10', text: 'Price cut to ¥39', gap: 'sales unknown' }, { text: 'undated' }] } });
    const saveRecords = vi.fn(async () => true);
    const shown = show('works', { saveRecords, operations: { records: [competitor], reminders: [] } }, { tasks: [task('t1')] });
    fireEvent.click(await screen.findByRole('button', { name: 'Adopt' }));
    await waitFor(() => expect(shown.user().tasks[0]!.adopted).toEqual(['marketing-analysis.json']));
    const [[saved]] = saveRecords.mock.calls[0] as unknown as [OperationRecord[]];
    expect(saved).toMatchObject({ id: 'comp-1', researchedAt: '2026-12-10' });
    expect(saved!.evidence).toEqual([...competitor.evidence, { date: '2026-12-10', text: 'Price cut to ¥39', gap: 'sales unknown' }]);
  });

  it('adopts again without doubling evidence the competitor holds or resetting a published plan', async () => {
    routes['/v1/sessions/t1/artifacts'] = () => ({ artifacts: [{ name: 'marketing-analysis.json', path: 'out/marketing-analysis.json', role: 'deliverable' }] });
    routes['/v1/sessions/t1/artifacts/read'] = () => ({ content: { competitor: 'comp-1', evidence: [{ date: '2026-11-02', text: 'Launched a gift box', gap: '' }, { date: '2026-12-10', text: 'Price cut to ¥39', gap: '' }] } });
    routes['/v1/sessions/t2/artifacts'] = () => ({ artifacts: [{ name: 'marketing-proposal.json', path: 'out/marketing-proposal.json', role: 'deliverable' }] });
    routes['/v1/sessions/t2/artifacts/read'] = () => ({ content: { plans: [{ title: 'Launch', date: '2027-01-05' }] } });
    const published = { id: 'plan-t2-0', kind: 'plan', title: 'Launch', date: '2027-01-05', status: 'published' };
    const saveRecords = vi.fn(async () => true);
    show('works', { saveRecords, operations: { records: [competitor, published], reminders: [] } }, { tasks: [task('t1'), task('t2')] });
    for (const button of await screen.findAllByRole('button', { name: 'Adopt' })) fireEvent.click(button);
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(2));
    const saved = saveRecords.mock.calls.flatMap((call) => (call as unknown as [OperationRecord[]])[0]);
    expect((saved.find((r) => r.id === 'comp-1')!.evidence as Array<{ text: string }>).map((e) => e.text)).toEqual(['Launched a gift box', 'Price cut to ¥39']);
    expect(saved.find((r) => r.id === 'plan-t2-0')!.status).toBe('published');
  });

  // The start is on its way until the task has its references.
  const heldStart = () => {
    let release: () => void = () => undefined;
    const startTask = vi.fn(() => new Promise<void>((done) => (release = done)));
    return { startTask, release: () => release() };
  };
  it('starts one research task when Refresh is pressed twice, or again after the page was left while it is on its way', async () => {
    const rival = { ...competitor, id: 'comp-twice' };
    const held = heldStart();
    const first = show('research', { startTask: held.startTask, operations: { records: [rival], reminders: [] } });
    const refresh = screen.getByRole('button', { name: 'Refresh public data' });
    fireEvent.click(refresh);
    fireEvent.click(refresh);
    first.unmount();
    const second = show('research', { operations: { records: [rival], reminders: [] } });
    fireEvent.click(screen.getByRole('button', { name: 'Refresh public data' }));
    await act(async () => held.release());
    await waitFor(() => expect((screen.getByRole('button', { name: 'Refresh public data' }) as HTMLButtonElement).disabled).toBe(false));
    expect(held.startTask).toHaveBeenCalledTimes(1);
    expect(second.center.startTask).not.toHaveBeenCalled();
  });

  it('starts no research task with a competitor of the account shown once another account signed in', async () => {
    setIdentity('user-a');
    try {
      const shown = show('research', { operations: { records: [{ ...competitor, id: 'comp-account' }], reminders: [] } });
      setIdentity('user-b');
      fireEvent.click(screen.getByRole('button', { name: 'Refresh public data' }));
      expect((await screen.findByRole('alert')).textContent).toMatch(/another account signed in/i);
      expect(shown.center.startTask).not.toHaveBeenCalled();
    } finally {
      setIdentity('');
    }
  });

  it('edits a competitor in place and removes it into its history', async () => {
    const saveRecords = vi.fn(async () => true);
    show('research', { saveRecords, operations: { records: [competitor], reminders: [] } });
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    expect(screen.getByRole('heading', { name: 'Edit competitor Leaf Co' })).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Leaf Tea Co' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save competitor' }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(1));
    expect((saveRecords.mock.calls[0] as unknown as [OperationRecord[]])[0]).toEqual([{ ...competitor, title: 'Leaf Tea Co' }]);
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    await answerDialog();
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(2));
    expect((saveRecords.mock.calls[1] as unknown as [OperationRecord[]])[0]).toEqual([{ ...competitor, archived: true }]);
  });

  it('says when there is no operating profile, and creates one', async () => {
    const saveRecords = vi.fn(async () => true);
    show('profiles', { saveRecords });
    expect(screen.getByText('No operating profile yet. Add one for each brand account below.')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Account name'), { target: { value: '岚禾抖音' } });
    fireEvent.change(screen.getByLabelText('Platform'), { target: { value: 'douyin' } });
    fireEvent.change(screen.getByLabelText('Positioning'), { target: { value: 'Local tea culture' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save profile' }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalled());
    expect((saveRecords.mock.calls[0] as unknown as [OperationRecord[]])[0]).toEqual([
      { id: expect.stringMatching(/^profile-/), kind: 'profile', title: '岚禾抖音', platform: 'douyin', positioning: 'Local tea culture', audience: '' },
    ]);
  });
});

// A video task whose intake was submitted and whose quote is confirmed.
function submittedIntake() {
  routes['/v1/marketing/presenter-access'] = () => ({ installation: 'installed', assigned: false });
  routes['/v1/media/operations'] = () => ({ operations: [] });
  routes['/v1/media/jobs'] = () => ({ jobs: [] });
  routes['/v1/vivazud/intake/v1'] = () => ({ intake: { draft: { title: 'Tea', platform: 'douyin', seconds: '30', brief: 'Spring' }, submittedRevision: 2 } });
  routes['/v1/vivazud/preflight/v1'] = () => ({ stage: 'confirmed', quote: { credits: 40, seconds: 30 } });
}

describe('Goals and the short-video intake', () => {
  it('offers next month for a goal and refuses a weight that is not above zero', async () => {
    const saveRecords = vi.fn(async () => true);
    show('goals', { saveRecords });
    const month = screen.getByLabelText('Month') as HTMLSelectElement;
    expect([...month.options].map((o) => o.value)).toEqual(['2027-01', '2026-12', '2026-11']);
    fireEvent.change(month, { target: { value: '2027-01' } });
    fireEvent.change(screen.getByLabelText('Goal'), { target: { value: 'Followers' } });
    fireEvent.change(screen.getByLabelText('Target'), { target: { value: '500' } });
    fireEvent.change(screen.getByLabelText('Weight'), { target: { value: '-2' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save goal' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Enter a weight above zero.');
    expect(saveRecords).not.toHaveBeenCalled();
    fireEvent.change(screen.getByLabelText('Weight'), { target: { value: '2' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save goal' }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalled());
    expect((saveRecords.mock.calls[0] as unknown as [OperationRecord[]])[0]).toEqual([expect.objectContaining({ month: '2027-01', weight: 2 })]);
  });

  it('follows a confirmed short-video plan again from its kept receipt', async () => {
    const receipt = '0b4c6a3e-7f1d-4c2a-9e5b-1a2b3c4d5e6f';
    submittedIntake();
    routes[`/v1/vivazud/plans/${receipt}/events`] = (url) => {
      expect(url.searchParams.get('session')).toBe('v1');
      const frame = (state: string, progress: number) => `data: ${JSON.stringify({ receipt_id: receipt, session_id: 'v1', state, progress })}\n\n`;
      return new Response(frame('running', 40) + frame('delivered', 100), { headers: { 'Content-Type': 'text/event-stream' } });
    };
    show('craft', {}, { tasks: [task('v1', { key: 'workbench-video' })], drafts: { [`intake-receipt:v1`]: receipt } });
    const progress = await screen.findByRole('status', { name: 'Plan progress' });
    await waitFor(() => expect(progress.textContent).toContain('100%'));
    expect(screen.queryByRole('button', { name: 'Confirm quote and start' })).toBeNull();
  });

  it('keeps a settled plan settled when an event arrives again after it', async () => {
    const receipt = '0b4c6a3e-7f1d-4c2a-9e5b-1a2b3c4d5e6f';
    submittedIntake();
    const frame = (state: string, progress: number) => `data: ${JSON.stringify({ receipt_id: receipt, session_id: 'v1', state, progress })}\n\n`;
    routes[`/v1/vivazud/plans/${receipt}/events`] = () =>
      new Response(frame('running', 40) + frame('delivered', 100) + frame('running', 40), { headers: { 'Content-Type': 'text/event-stream' } });
    show('craft', {}, { tasks: [task('v1', { key: 'workbench-video' })], drafts: { [`intake-receipt:v1`]: receipt } });
    const progress = await screen.findByRole('status', { name: 'Plan progress' });
    await waitFor(() => expect(progress.textContent).toContain('Delivered'));
    // The stream has ended: what it showed last is what stays, with no failure.
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(progress.textContent).toContain('100%');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('Short-video plan confirmation', () => {
  it.each([
    ['in the page', false],
    ['after leaving the page', true],
  ])('registers the same receipt again after a lost answer %s, without confirming the quote twice', async (_case, leave) => {
    routes['/v1/marketing/presenter-access'] = () => ({ installation: 'installed', assigned: false });
    routes['/v1/media/operations'] = () => ({ operations: [] });
    routes['/v1/media/jobs'] = () => ({ jobs: [] });
    routes['/v1/vivazud/intake/v1'] = () => ({ intake: { draft: { title: 'Tea', platform: 'douyin', seconds: '30', brief: 'Spring' }, submittedRevision: 2 } });
    let confirmed = false;
    routes['/v1/vivazud/preflight/v1'] = (_, init) => {
      confirmed ||= init.method === 'POST';
      return { stage: confirmed ? 'confirmed' : 'quoted', quote: { credits: 40, seconds: 30 } };
    };
    const receipts: string[] = [];
    routes['/v1/marketing/vivazud/receipt'] = (_, init) => {
      const id = (JSON.parse(String(init.body)) as { receipt_id: string }).receipt_id;
      receipts.push(id);
      // The first registration is done, but its answer is lost.
      return receipts.length === 1 ? json({ error: 'upstream reset' }, 502) : { receipt: { receipt_id: id } };
    };
    let shown = show('craft', {}, { tasks: [task('v1', { key: 'workbench-video' })] });
    fireEvent.click(await screen.findByRole('button', { name: 'Confirm quote and start' }));
    expect(await screen.findByRole('alert')).toBeTruthy();
    if (leave) {
      shown.unmount();
      shown = show('craft', {}, shown.user());
    }
    fireEvent.click(await screen.findByRole('button', { name: 'Confirm quote and start' }));
    await waitFor(() => expect(shown.user().drafts['intake-receipt:v1']).toBeDefined());
    expect(receipts).toHaveLength(2);
    expect(receipts[1]).toBe(receipts[0]);
    expect(requests.filter((r) => r.path === '/v1/vivazud/preflight/v1' && r.method === 'POST')).toHaveLength(1);
    expect(shown.user().drafts['intake-pending-receipt:v1']).toBeUndefined();
  });

  it('confirms the quote and registers one receipt however often Confirm is clicked while it is sent', async () => {
    submittedIntake();
    let release: () => void = () => undefined;
    routes['/v1/vivazud/preflight/v1'] = (_, init) => (init.method !== 'POST'
      ? { stage: 'quoted', quote: { credits: 40, seconds: 30 } }
      : new Promise((resolve) => { release = () => resolve({ stage: 'confirmed', quote: { credits: 40, seconds: 30 } }); }));
    routes['/v1/marketing/vivazud/receipt'] = (_, init) => ({ receipt: { receipt_id: (JSON.parse(String(init.body)) as { receipt_id: string }).receipt_id } });
    const shown = show('craft', {}, { tasks: [task('v1', { key: 'workbench-video' })] });
    const button = await screen.findByRole('button', { name: 'Confirm quote and start' });
    fireEvent.click(button);
    fireEvent.click(button);
    await waitFor(() => expect(requests.filter((r) => r.path === '/v1/vivazud/preflight/v1' && r.method === 'POST').length).toBeGreaterThan(0));
    release();
    await waitFor(() => expect(shown.user().drafts['intake-receipt:v1']).toBeDefined());
    expect(requests.filter((r) => r.path === '/v1/vivazud/preflight/v1' && r.method === 'POST')).toHaveLength(1);
    expect(requests.filter((r) => r.path === '/v1/marketing/vivazud/receipt')).toHaveLength(1);
  });

  it('keeps an intake typed but not saved when the page is left', async () => {
    submittedIntake();
    routes['/v1/vivazud/intake/v1'] = () => ({ intake: { draft: { title: 'Tea', platform: 'douyin', seconds: '30', brief: '' }, submittedRevision: null } });
    let shown = show('craft', {}, { tasks: [task('v1', { key: 'workbench-video' })] });
    await waitFor(() => expect((screen.getByLabelText('Title') as HTMLInputElement).value).toBe('Tea'));
    fireEvent.change(screen.getByLabelText('Brief'), { target: { value: 'Spring launch, sweet finish' } });
    shown.unmount();
    shown = show('craft', {}, shown.user());
    await waitFor(() => expect((screen.getByLabelText('Brief') as HTMLTextAreaElement).value).toBe('Spring launch, sweet finish'));
    expect((screen.getByLabelText('Title') as HTMLInputElement).value).toBe('Tea');
  });

  it.each([
    { name: 'shown as the service held it', type: false },
    { name: 'typed and saved as a draft', type: true },
  ])('shows the service’s newer intake on return, not a copy $name on an earlier visit', async ({ type }) => {
    submittedIntake();
    let held = { title: 'Tea', platform: 'douyin', seconds: '30', brief: 'Spring' };
    routes['/v1/vivazud/intake/v1'] = (_, init) => {
      if (init.method === 'POST') held = (JSON.parse(String(init.body)) as { draft: typeof held }).draft;
      return { intake: { draft: held, submittedRevision: null } };
    };
    let shown = show('craft', {}, { tasks: [task('v1', { key: 'workbench-video' })] });
    await waitFor(() => expect((screen.getByLabelText('Title') as HTMLInputElement).value).toBe('Tea'));
    if (type) {
      fireEvent.change(screen.getByLabelText('Brief'), { target: { value: 'Spring launch' } });
      fireEvent.click(screen.getByRole('button', { name: 'Save draft' }));
      await screen.findByText('Draft saved.');
      expect(held.brief).toBe('Spring launch');
    }
    shown.unmount();
    // The assistant of the conversation changes the intake meanwhile.
    held = { ...held, title: 'Green tea', brief: 'Evening launch' };
    shown = show('craft', {}, shown.user());
    await waitFor(() => expect((screen.getByLabelText('Title') as HTMLInputElement).value).toBe('Green tea'));
    expect((screen.getByLabelText('Brief') as HTMLTextAreaElement).value).toBe('Evening launch');
  });

  it('keeps what was typed while a draft was being saved, and shows it on return', async () => {
    submittedIntake();
    let held = { title: 'Tea', platform: 'douyin', seconds: '30', brief: 'Spring' };
    let answer: (() => void) | undefined;
    routes['/v1/vivazud/intake/v1'] = (_, init) => {
      if (init.method !== 'POST') return { intake: { draft: held, submittedRevision: null } };
      held = (JSON.parse(String(init.body)) as { draft: typeof held }).draft;
      return new Promise((resolve) => (answer = () => resolve({ intake: { draft: held, submittedRevision: null } })));
    };
    let shown = show('craft', {}, { tasks: [task('v1', { key: 'workbench-video' })] });
    await waitFor(() => expect((screen.getByLabelText('Title') as HTMLInputElement).value).toBe('Tea'));
    fireEvent.change(screen.getByLabelText('Brief'), { target: { value: 'Spring launch' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save draft' }));
    await waitFor(() => expect(answer).toBeDefined());
    fireEvent.change(screen.getByLabelText('Brief'), { target: { value: 'Spring launch, evenings' } });
    answer!();
    await screen.findByText('Draft saved.');
    shown.unmount();
    shown = show('craft', {}, shown.user());
    await waitFor(() => expect((screen.getByLabelText('Title') as HTMLInputElement).value).toBe('Tea'));
    expect((screen.getByLabelText('Brief') as HTMLTextAreaElement).value).toBe('Spring launch, evenings');
  });

  it('offers to follow a plan again when its stream failed', async () => {
    const receipt = '0b4c6a3e-7f1d-4c2a-9e5b-1a2b3c4d5e6f';
    submittedIntake();
    let down = true;
    routes[`/v1/vivazud/plans/${receipt}/events`] = () => {
      if (down) throw new TypeError('Failed to fetch');
      return new Response(`data: ${JSON.stringify({ receipt_id: receipt, session_id: 'v1', state: 'delivered', progress: 100 })}\n\n`, { headers: { 'Content-Type': 'text/event-stream' } });
    };
    show('craft', {}, { tasks: [task('v1', { key: 'workbench-video' })], drafts: { [`intake-receipt:v1`]: receipt } });
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('The short-video plan could not be followed.');
    down = false;
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    const progress = await screen.findByRole('status', { name: 'Plan progress' });
    await waitFor(() => expect(progress.textContent).toContain('100%'));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('Review archive and published plans', () => {
  it('archives the month just ended on the first day of the next, with a fixed clock', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true, now: new Date(2027, 0, 1, 9, 0, 0) });
    const records = [
      { id: 'g1', kind: 'goal', month: '2026-12', title: 'Followers', target: 100, actual: 100, weight: 1 },
      { id: 'p1', kind: 'plan', title: 'Teaser', date: '2026-12-10', status: 'published' },
      { id: 'p2', kind: 'plan', title: 'Launch', date: '2026-12-28', status: 'planned' },
    ];
    const saveRecords = vi.fn(async () => true);
    show('reviews', { saveRecords, month: '2027-01', operations: { records, reminders: [] } });
    const month = screen.getByLabelText('Month') as HTMLSelectElement;
    expect(month.value).toBe('2027-01');
    await waitFor(() => expect((screen.getByRole('button', { name: 'Confirm monthly snapshot' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: 'Confirm monthly snapshot' }));
    expect(await screen.findByText('No goal for this month. Record a goal before archiving a review.')).toBeTruthy();

    fireEvent.change(month, { target: { value: '2026-12' } });
    expect(screen.getByRole('heading', { level: 2, name: '2026-12' })).toBeTruthy();
    expect(screen.getByText('1 / 2')).toBeTruthy();
    expect(within(screen.getByRole('list', { name: 'Next actions' })).getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      'Publish or reschedule Launch (planned 2026-12-28)',
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Confirm monthly snapshot' }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalled());
    const [[review]] = saveRecords.mock.calls[0] as unknown as [OperationRecord[]];
    expect(review).toMatchObject({ id: 'review-2026-12', month: '2026-12', published: 1, execution: 0.5, attainment: 1 });
  });

  it('marks a plan published by hand, and with the receipt of the work that fulfils it', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true, now: new Date(2026, 11, 14, 9, 0, 0) });
    const plan = { id: 'p1', kind: 'plan', title: 'Launch', date: '2026-12-12', status: 'planned' };
    const saveRecords = vi.fn(async () => true);
    const shown = show('plans', { saveRecords, operations: { records: [plan], reminders: [] } });
    fireEvent.click(screen.getByRole('button', { name: 'Mark as published' }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(1));
    expect((saveRecords.mock.calls[0] as unknown as [OperationRecord[]])[0]).toEqual([{ ...plan, status: 'published', publishedAt: '2026-12-14' }]);
    shown.unmount();

    routes['/v1/sessions/t1/artifacts'] = () => ({ artifacts: [{ name: 'poster-spring-v1.png', path: 'out/poster-spring-v1.png', role: 'deliverable' }] });
    show('works', { saveRecords, operations: { records: [plan], reminders: [] } }, { tasks: [task('t1')], drafts: { 'adopted:t1:posters:poster-spring': 'poster-spring-v1.png' } });
    fireEvent.click(await screen.findByRole('button', { name: 'Historical versions (1)' }));
    fireEvent.change(screen.getByLabelText('Plan item'), { target: { value: 'p1' } });
    fireEvent.change(screen.getByLabelText('Receipt number'), { target: { value: 'XHS-42' } });
    fireEvent.click(screen.getByRole('button', { name: 'Record publication' }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(2));
    const [changes] = saveRecords.mock.calls[1] as unknown as [OperationRecord[]];
    expect(changes.map((c) => [c.kind, c.status ?? c.receipt])).toEqual([['publication', 'XHS-42'], ['plan', 'published']]);
  });

  it('keeps a receipt for each publication of a work, and saves one whose answer was lost as the same record', async () => {
    let held: OperationRecord[] = [];
    // The first save's answer is lost after the service kept it.
    const saveRecords = vi.fn(async (changes: OperationRecord[]) => {
      held = [...held, ...changes];
      return saveRecords.mock.calls.length > 1;
    });
    routes['/v1/sessions/t1/artifacts'] = () => ({ artifacts: [{ name: 'poster-spring-v1.png', path: 'out/poster-spring-v1.png', role: 'deliverable' }] });
    const user = { tasks: [task('t1')], drafts: { 'adopted:t1:posters:poster-spring': 'poster-spring-v1.png' } };
    const record = (receipt: string) => {
      fireEvent.change(screen.getByLabelText('Receipt number'), { target: { value: receipt } });
      fireEvent.click(screen.getByRole('button', { name: 'Record publication' }));
    };
    const first = show('works', { saveRecords }, user);
    fireEvent.click(await screen.findByRole('button', { name: 'Historical versions (1)' }));
    record('DY-1');
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(1));
    record('DY-1');
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(2));
    record('XHS-2');
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(3));
    const ids = held.map((r) => r.id);
    expect(ids[1]).toBe(ids[0]);
    expect(ids[2]).not.toBe(ids[0]);
    first.unmount();
    const current = [...new Map(held.map((r) => [r.id, r])).values()];
    show('works', { saveRecords, operations: { records: current, reminders: [] } }, first.user());
    fireEvent.click(await screen.findByRole('button', { name: 'Historical versions (1)' }));
    expect(within(screen.getByRole('list', { name: 'Recorded receipts' })).getAllByRole('listitem').map((li) => li.textContent?.split(' · ').at(-1))).toEqual(['DY-1', 'XHS-2']);
  });

  it('holds a receipt on its way: a second one cannot be typed or recorded in its place until it is answered', async () => {
    let answer: (ok: boolean) => void = () => undefined;
    const saveRecords = vi.fn((_changes: OperationRecord[]) => new Promise<boolean>((resolve) => { answer = resolve; }));
    routes['/v1/sessions/t1/artifacts'] = () => ({ artifacts: [{ name: 'poster-spring-v1.png', path: 'out/poster-spring-v1.png', role: 'deliverable' }] });
    show('works', { saveRecords }, { tasks: [task('t1')], drafts: { 'adopted:t1:posters:poster-spring': 'poster-spring-v1.png' } });
    fireEvent.click(await screen.findByRole('button', { name: 'Historical versions (1)' }));
    const field = () => screen.getByLabelText('Receipt number') as HTMLInputElement;
    fireEvent.change(field(), { target: { value: 'DY-1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Record publication' }));
    fireEvent.change(field(), { target: { value: 'XHS-2' } });
    fireEvent.click(screen.getByRole('button', { name: 'Record publication' }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(1));
    expect([field().disabled, field().value]).toEqual([true, 'DY-1']);
    await act(async () => answer(true));
    expect([field().disabled, field().value]).toEqual([false, '']);
    fireEvent.change(field(), { target: { value: 'XHS-2' } });
    fireEvent.click(screen.getByRole('button', { name: 'Record publication' }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(2));
    const [first, second] = saveRecords.mock.calls.map(([changes]) => changes[0]);
    expect([first!.receipt, second!.receipt]).toEqual(['DY-1', 'XHS-2']);
    expect(second!.id).not.toBe(first!.id);
  });

  it('keeps a receipt typed and not recorded, with its plan item, when the page is left', async () => {
    const plan = { id: 'p1', kind: 'plan', title: 'Launch', date: '2026-12-12', status: 'planned' };
    const saveRecords = vi.fn(async () => true);
    routes['/v1/sessions/t1/artifacts'] = () => ({ artifacts: [{ name: 'poster-spring-v1.png', path: 'out/poster-spring-v1.png', role: 'deliverable' }] });
    const center = { saveRecords, operations: { records: [plan], reminders: [] } };
    const first = show('works', center, { tasks: [task('t1')], drafts: { 'adopted:t1:posters:poster-spring': 'poster-spring-v1.png' } });
    fireEvent.click(await screen.findByRole('button', { name: 'Historical versions (1)' }));
    fireEvent.change(screen.getByLabelText('Plan item'), { target: { value: 'p1' } });
    fireEvent.change(screen.getByLabelText('Receipt number'), { target: { value: 'XHS-43' } });
    first.unmount();
    show('works', center, first.user());
    fireEvent.click(await screen.findByRole('button', { name: 'Historical versions (1)' }));
    expect([(screen.getByLabelText('Plan item') as HTMLSelectElement).value, (screen.getByLabelText('Receipt number') as HTMLInputElement).value]).toEqual(['p1', 'XHS-43']);
    fireEvent.click(screen.getByRole('button', { name: 'Record publication' }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(1));
    const [changes] = saveRecords.mock.calls[0] as unknown as [OperationRecord[]];
    expect(changes.map((c) => [c.kind, c.status ?? c.receipt])).toEqual([['publication', 'XHS-43'], ['plan', 'published']]);
  });
});

describe('A review that can be acted on', () => {
  const views = { id: 'g1', kind: 'goal', month: '2026-12', title: 'Views', metric: 'views', target: 1000, weight: 1, version: 1 };
  const tile = (label: string) => screen.getByText(label).previousElementSibling?.textContent;
  const nextActions = () => within(screen.getByRole('list', { name: 'Next actions' })).getAllByRole('listitem').map((li) => li.textContent);

  it('records the achieved figure of a goal, which the review then counts', async () => {
    const saveRecords = vi.fn(async () => true);
    const shown = show('goals', { saveRecords, operations: { records: [views], reminders: [] } });
    for (const [typed, said] of [
      ['-3', 'Enter an achieved figure of zero or more.'], ['abc', 'Enter an achieved figure of zero or more.'], ['0x10', 'Enter an achieved figure of zero or more.'],
      ['1e3', 'Enter an achieved figure of zero or more.'], ['99999999999999999999', 'This figure is too large to record.'],
    ]) {
      fireEvent.change(screen.getByLabelText('Achieved figure of Views'), { target: { value: typed } });
      fireEvent.click(screen.getByRole('button', { name: 'Record achieved figure' }));
      expect((await screen.findByRole('alert')).textContent).toBe(said);
    }
    expect(saveRecords).not.toHaveBeenCalled();
    fireEvent.change(screen.getByLabelText('Achieved figure of Views'), { target: { value: '250' } });
    fireEvent.click(screen.getByRole('button', { name: 'Record achieved figure' }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(1));
    const [[goal]] = saveRecords.mock.calls[0] as unknown as [OperationRecord[]];
    expect(goal).toMatchObject({ id: 'g1', actual: 250, version: 1 });
    shown.unmount();

    show('reviews', { operations: { records: [goal!], reminders: [] } });
    await waitFor(() => expect(tile('Weighted attainment')).toBe('25%'));
    expect(nextActions()).toEqual(['Close the gap on Views: 250 of 1000']);
    expect(screen.queryByText('No figure recorded yet for Views')).toBeNull();
  });

  it('fills a goal without a recorded figure from the month’s captures of its metric', async () => {
    routes['/v1/marketing/analytics'] = analytics(
      [{ id: 'dy', kind: 'account', platform: 'douyin', name: '岚禾抖音', connected: true }],
      [capture('douyin', 7, { last_day: '2026-12-12', metrics: { views: 600 } }), capture('douyin', 30, { last_day: '2026-12-12', metrics: { views: 700 } }), capture('douyin', 30, { last_day: '2026-11-30', metrics: { views: 9000 } })],
    );
    const followers = { ...views, id: 'g2', title: 'Followers', metric: 'followers' };
    const shown = show('goals', { operations: { records: [views, followers], reminders: [] } });
    // the 30-day figure ending on the 12th is mostly November's: the week's counts, and says it is a week
    expect((await screen.findByText(/600 \/ 1,000/)).textContent).toBe('600 / 1,000 · From captures of 2026-12-06 to 2026-12-12');
    expect(document.querySelector('[data-figure="Followers"]')?.textContent).toBe('— / 1,000');
    shown.unmount();

    show('reviews', { operations: { records: [views, followers], reminders: [] } });
    await waitFor(() => expect(tile('Weighted attainment')).toBe('30%'));
    expect(nextActions().slice(0, 2)).toEqual(['Close the gap on Views: 600 of 1000', 'Record the achieved figure of Followers']);
    const evidence = within(screen.getByRole('list', { name: 'Evidence and limitations' })).getAllByRole('listitem').map((li) => li.textContent);
    expect(evidence).toContain('Views: From captures of 2026-12-06 to 2026-12-12');
    expect(evidence).toContain('No figure recorded yet for Followers');
  });

  it('fills a goal from a daily capture record of its metric, its latest day counting', async () => {
    const daily = (id: string, date: string, followers: number) => ({ id, kind: 'capture', title: '抖音日常采集', platform: 'douyin', date, metrics: { followers } });
    const followers = { ...views, id: 'g2', title: 'Followers', metric: 'followers' };
    const records = [followers, daily('c1', '2026-12-13', 380), daily('c2', '2026-12-14', 420), daily('c3', '2026-11-30', 999)];
    show('goals', { operations: { records, reminders: [] } });
    expect(document.querySelector('[data-figure="Followers"]')?.textContent).toBe('420 / 1,000 · From captures of 2026-12-14');
  });

  // The month's figure of a goal counts each account once, with the capture covering the month best (the longest period, then the one taken last), whether
  // that came from the platform's analytics or from a daily capture record of the operations.
  describe('counts each account once across platform captures and daily capture records', () => {
    const dy = { id: 'dy', kind: 'account', platform: 'douyin', name: '岚禾抖音', connected: true };
    const xhs = { id: 'xhs', kind: 'account', platform: 'xiaohongshu', name: '岚禾小红书', connected: true };
    const platformCaptures = [
      capture('douyin', 7, { account_id: 'dy', metrics: { views: 600, likes: 1 } }),
      // (18 of its 30 days are November's: not the month's figure)
      capture('douyin', 30, { account_id: 'dy', metrics: { views: 700, likes: 5 } }),
    ];
    // Measured by the platform's capture alone: shown once the analytics have come.
    const likes = { ...views, id: 'g2', title: 'Likes', metric: 'likes' };
    const xhsCapture = capture('xiaohongshu', 7, { name: '岚禾小红书', account_id: 'xhs', metrics: { views: 300 } });
    const daily = (id: string, date: string, views: number, extra: Record<string, unknown> = {}) =>
      ({ id, kind: 'capture', title: '抖音日常采集', platform: 'douyin', date, metrics: { views }, ...extra });
    // Two accounts of one platform, known from last month's records.
    const channelsAccounts = [
      daily('c1', '2026-11-20', 10, { platform: 'channels', account: '岚禾视频号一' }),
      daily('c2', '2026-11-20', 10, { platform: 'channels', account: '岚禾视频号二' }),
    ];
    it.each<[string, Array<Record<string, unknown>>, unknown[], string, string?]>([
      ['a later daily record of the account, by name', [dy], [daily('c1', '2026-12-14', 800, { account: '岚禾抖音' })], '600 / 1,000 · From captures of 2026-12-06 to 2026-12-12'],
      ['a later daily record of the account, by id', [dy], [daily('c1', '2026-12-14', 800, { account_id: 'dy' })], '600 / 1,000 · From captures of 2026-12-06 to 2026-12-12'],
      ['a daily record naming no account, on a platform of one account', [dy], [daily('c1', '2026-12-14', 800)], '600 / 1,000 · From captures of 2026-12-06 to 2026-12-12'],
      // Taken before the platform's capture, though of a later day than its last one.
      ['a daily record captured before the platform capture', [dy], [daily('c1', '2026-12-13', 650, { account: '岚禾抖音', captured_at: '2026-12-13T06:00:00Z' })], '600 / 1,000 · From captures of 2026-12-06 to 2026-12-12'],
      ['two accounts of two platforms, and a second account of one', [dy, xhs], [daily('c1', '2026-12-14', 50, { account: '岚禾新闻' })], '950 / 1,000 · From captures of 2026-12-06 to 2026-12-14'],
      // A record naming no account, on a platform of several, may repeat one of theirs or be their
      // total: never added to their own figures, it stands for the platform where they have none,
      // and where it came after theirs with more than they add up to.
      ['a later daily record naming no account, above both accounts’ own figures', [dy], [daily('c1', '2026-12-13', 50, { account: '岚禾新闻' }), daily('c2', '2026-12-14', 800)], '800 / 1,000 · From captures of 2026-12-14'],
      ['a later daily record naming no account, below both accounts’ own figures', [dy], [daily('c1', '2026-12-13', 50, { account: '岚禾新闻' }), daily('c2', '2026-12-14', 60)], '650 / 1,000 · From captures of 2026-12-06 to 2026-12-13'],
      ['an earlier daily record naming no account, above both accounts’ own figures', [dy], [daily('c1', '2026-12-13', 50, { account: '岚禾新闻' }), daily('c2', '2026-12-10', 800)], '650 / 1,000 · From captures of 2026-12-06 to 2026-12-13'],
      ['a later daily record naming no account, above one of two accounts’ own figures', [dy], [...channelsAccounts, daily('c3', '2026-12-12', 30, { platform: 'channels', account: '岚禾视频号二' }), daily('c4', '2026-12-14', 60, { platform: 'channels' })], '660 / 1,000 · From captures of 2026-12-06 to 2026-12-14'],
      ['daily records naming no account, where no account of their platform has a figure', [dy], [...channelsAccounts, daily('c3', '2026-12-13', 40, { platform: 'channels' }), daily('c4', '2026-12-14', 60, { platform: 'channels' })], '660 / 1,000 · From captures of 2026-12-06 to 2026-12-14'],
      ['a daily record replaced by a later entry of the same id, on a platform without a capture', [dy], [daily('c1', '2026-12-14', 800, { platform: 'channels', account: '岚禾视频号' }), daily('c1', '2026-12-14', 900, { platform: 'channels', account: '岚禾视频号' })], '1,500 / 1,000 · From captures of 2026-12-06 to 2026-12-14'],
      ['an archived daily record', [dy], [daily('c1', '2026-12-14', 800, { account: '岚禾抖音' }), { id: 'c1', kind: 'capture', archived: true }], '600 / 1,000 · From captures of 2026-12-06 to 2026-12-12'],
      // The platform's captures name the account only by name; the analytics know its id.
      ['a later daily record of the account by id, the platform captures by name', [dy], [daily('c1', '2026-12-14', 800, { account_id: 'dy' })], '600 / 1,000 · From captures of 2026-12-06 to 2026-12-12', 'by name'],
    ])('%s', async (_case, platforms, history, figure, named?: string) => {
      const strip = (c: Record<string, unknown>) => (named ? Object.fromEntries(Object.entries(c).filter(([k]) => k !== 'account_id')) : c);
      routes['/v1/marketing/analytics'] = analytics(platforms, (platforms.length > 1 ? [...platformCaptures, xhsCapture] : platformCaptures).map(strip));
      show('goals', { operations: parseOperations({ records: [views, likes, ...history] }) });
      await waitFor(() => {
        expect(document.querySelector('[data-figure="Likes"]')?.textContent).toBe('1 / 1,000 · From captures of 2026-12-06 to 2026-12-12');
        expect(document.querySelector('[data-figure="Views"]')?.textContent).toBe(figure);
      });
    });
  });

  // The overview reads a goal's figure from the captures the goals page reads: the analytics'
  // history with them, which may be all that tells of a platform's second account.
  it('shows a goal’s figure on the overview as on the goals page, an account known from the history alone', async () => {
    const platforms = [
      { id: 'dy', kind: 'account', platform: 'douyin', name: '岚禾抖音', connected: true },
      { id: 'dy2', kind: 'account', platform: 'douyin', name: '岚禾新闻', connected: true },
    ];
    const lastMonth = capture('douyin', 30, { name: '岚禾新闻', account_id: 'dy2', last_day: '2026-11-30', captured_at: '2026-12-01T08:00:00Z', metrics: { views: 40 } });
    routes['/v1/marketing/analytics'] = (url) => ({
      platforms, captures: [capture('douyin', 7, { account_id: 'dy', metrics: { views: 700 } })], history: url.searchParams.get('history') === '1' ? [lastMonth] : [],
    });
    const operations = parseOperations({ records: [views, { id: 'c1', kind: 'capture', title: '抖音日常采集', platform: 'douyin', date: '2026-12-14', metrics: { views: 60 } }] });
    const goalsPage = show('goals', { operations });
    await waitFor(() => expect(document.querySelector('[data-figure="Views"]')?.textContent).toBe('700 / 1,000 · From captures of 2026-12-06 to 2026-12-12'));
    goalsPage.unmount();
    show('overview', { operations });
    await waitFor(() => expect(within(screen.getByText('Views').closest('.vrow') as HTMLElement).getByText(/ \/ 1,000$/).textContent).toBe('700 / 1,000'));
  });

  it('reschedules or drops a plan item the review asks to publish or reschedule', async () => {
    const plan = { id: 'p1', kind: 'plan', title: 'Launch', date: '2026-12-10', platform: 'xiaohongshu', status: 'planned' };
    const saveRecords = vi.fn(async () => true);
    show('plans', { saveRecords, operations: { records: [plan], reminders: [] } });
    fireEvent.click(screen.getByRole('button', { name: 'Reschedule' }));
    fireEvent.change(screen.getByLabelText('New date of Launch'), { target: { value: '2026-12-20' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save date' }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(1));
    expect((saveRecords.mock.calls[0] as unknown as [OperationRecord[]])[0]).toEqual([{ ...plan, date: '2026-12-20', rescheduledFrom: '2026-12-10' }]);
    await waitFor(() => expect(screen.queryByLabelText('New date of Launch')).toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'Drop' }));
    await answerDialog();
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(2));
    expect((saveRecords.mock.calls[1] as unknown as [OperationRecord[]])[0]).toEqual([{ ...plan, archived: true }]);
  });

  it('asks before a confirmed snapshot of the month is replaced', async () => {
    const saveRecords = vi.fn(async () => true);
    const review = { id: 'review-2026-12', kind: 'review', month: '2026-12', title: '2026-12 operations review', attainment: 0.5, confirmed: true };
    show('reviews', { saveRecords, operations: { records: [{ ...views, actual: 500 }, review], reminders: [] } });
    await waitFor(() => expect((screen.getByRole('button', { name: 'Confirm monthly snapshot' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: 'Confirm monthly snapshot' }));
    expect((await screen.findByRole('alertdialog')).textContent).toContain('The review of 2026-12 was confirmed before. Replace that snapshot with the review as it stands now?');
    await answerDialog(false);
    expect(saveRecords).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Confirm monthly snapshot' }));
    await answerDialog();
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(1));
    expect(await screen.findByText('Monthly snapshot confirmed.')).toBeTruthy();
  });
});

describe('Paid media', () => {
  const ad = (date: string, spend: number, revenue: number) => ({ date, campaign: 'Spring', spend, revenue, line: 1 });
  const records = [{ id: 'ad-1', kind: 'ad', title: 'report.csv', rows: [ad('2026-12-01', 10, 20), ad('2026-12-05', 10, 30), ad('2026-12-09', 10, 50)] }];

  it('shows the connector notice only without a connector, and compares the chosen period', async () => {
    routes['/v1/marketing/analytics'] = analytics([{ id: 'ads', kind: 'ad', platform: 'ocean', name: 'Ocean Ads', connected: true }]);
    show('paid', { operations: { records, reminders: [] } });
    expect(await screen.findByText('Advertising connectors: Ocean Ads')).toBeTruthy();
    expect(screen.queryByText('No advertising connector is configured. Import an authorized CSV or Excel report.')).toBeNull();
    expect(screen.getByRole('columnheader', { name: 'ROAS 2026-12-09' })).toBeTruthy();
    fireEvent.change(screen.getByLabelText('To'), { target: { value: '2026-12-05' } });
    expect(screen.getByRole('columnheader', { name: 'ROAS 2026-12-05' })).toBeTruthy();
    expect(screen.getByRole('cell', { name: '+1.00' })).toBeTruthy();
  });

  // A GBK export of a Chinese ad platform whose column titles no alias knows.
  const GBK_REPORT = 'c8d5c6da2ccdc6b9e3b5a5d4aa2cd5cbbba7cffbbac42cbbd8bfee0a323032362d31312d30312cb4bab2e82c3130302c3335300a323032362d31312d30322cb4bab2e82c38302c3230300a';
  const gbkFile = () => new File([Uint8Array.from(GBK_REPORT.match(/../g)!.map((h) => parseInt(h, 16)))], 'ocean.csv', { type: 'text/csv' });
  const pickReport = (file: File) => fireEvent.change(screen.getByLabelText('Import report'), { target: { files: [file] } });
  // The platform or account a report's spend was on, named in its preview.
  const nameAccount = (preview: HTMLElement, account = 'Ocean') => fireEvent.change(within(preview).getByLabelText('Ad platform or account'), { target: { value: account } });
  const csvFile = (name: string, lines: string[]) => new File([['date,campaign,spend,revenue', ...lines].join('\n')], name, { type: 'text/csv' });
  const saved = (saveRecords: ReturnType<typeof vi.fn>, call: number) => (saveRecords.mock.calls[call] as unknown as [OperationRecord[]])[0];

  it('reads a GBK report, lets its columns be mapped by hand and imports the rows', async () => {
    const saveRecords = vi.fn(async () => true);
    show('paid', { saveRecords });
    pickReport(gbkFile());
    const preview = await screen.findByRole('region', { name: 'Import preview' });
    const column = (field: string) => within(preview).getByLabelText(`Column for ${field}`);
    // Decoded, not garbled: the titles are offered as columns.
    expect(within(column('Campaign')).getByRole('option', { name: '推广单元' })).toBeTruthy();
    expect((within(preview).getByRole('button', { name: 'Import valid rows' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(column('Campaign'), { target: { value: '1' } });
    fireEvent.change(column('Spend'), { target: { value: '2' } });
    fireEvent.change(column('Revenue'), { target: { value: '3' } });
    expect(within(preview).getByText('2 rows, 0 invalid')).toBeTruthy();
    nameAccount(preview);
    fireEvent.click(within(preview).getByRole('button', { name: 'Import valid rows' }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalled());
    const [[saved]] = saveRecords.mock.calls[0] as unknown as [OperationRecord[]];
    expect((saved!.rows as Array<Record<string, unknown>>).map((r) => [r.date, r.campaign, r.spend, r.revenue])).toEqual([
      ['2026-11-01', '春茶', 100, 350], ['2026-11-02', '春茶', 80, 200],
    ]);
    expect(saved!.fingerprint).toMatch(/^[0-9a-f]{64}$/);
  });

  it('recognises a report imported before: the same file for the same account replaces its import', async () => {
    const saveRecords = vi.fn(async () => true);
    show('paid', { saveRecords });
    pickReport(gbkFile());
    const first = await screen.findByRole('region', { name: 'Import preview' });
    for (const [field, column] of [['Campaign', '1'], ['Spend', '2'], ['Revenue', '3']] as const) fireEvent.change(within(first).getByLabelText(`Column for ${field}`), { target: { value: column } });
    nameAccount(first);
    fireEvent.click(within(first).getByRole('button', { name: 'Import valid rows' }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(1));
    const [earlier] = saved(saveRecords, 0);
    expect(earlier).toMatchObject({ account: 'Ocean', source: 'report' });
    cleanup();

    show('paid', { saveRecords, operations: { records: [{ ...earlier!, importedAt: '2026-12-01T09:00:00Z' }], reminders: [] } });
    pickReport(gbkFile());
    const again = await screen.findByRole('region', { name: 'Import preview' });
    nameAccount(again);
    expect(within(again).getByText('This report was imported on 2026-12-01. Importing it again replaces that import.')).toBeTruthy();
    for (const [field, column] of [['Campaign', '1'], ['Spend', '2'], ['Revenue', '3']] as const) fireEvent.change(within(again).getByLabelText(`Column for ${field}`), { target: { value: column } });
    fireEvent.click(within(again).getByRole('button', { name: 'Import valid rows' }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(2));
    expect(saved(saveRecords, 1).map((r) => r.id)).toEqual([earlier!.id]);
  });

  const held = (id: string, account: string, rows: Array<[string, number]>) => ({
    id, kind: 'ad', title: `${id}.csv`, account, source: 'report', importedAt: '2026-12-01T09:00:00Z',
    rows: rows.map(([date, spend], i) => ({ line: i + 2, date, campaign: '双12大促', spend, revenue: spend * 3, impressions: null, clicks: null, conversions: null })),
  });

  it('keeps a second platform’s campaign of the same name apart: every row imports, and both count', async () => {
    const saveRecords = vi.fn(async () => true);
    show('paid', { saveRecords, operations: { records: [held('ocean', 'Ocean', [['2026-12-12', 100]])], reminders: [] } });
    pickReport(csvFile('magnet.csv', ['2026-12-12,双12大促,40,200']));
    const preview = await screen.findByRole('region', { name: 'Import preview' });
    const button = within(preview).getByRole('button', { name: 'Import valid rows' }) as HTMLButtonElement;
    // Which platform the spend was on must be said before anything is imported.
    expect(button.disabled).toBe(true);
    nameAccount(preview, 'Magnet');
    expect(within(preview).getByText('1 rows, 0 invalid')).toBeTruthy();
    expect(within(preview).queryByText(/replace/)).toBeNull();
    fireEvent.click(button);
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(1));
    expect(saved(saveRecords, 0).map((r) => [r.account, (r.rows as unknown[]).length])).toEqual([['Magnet', 1]]);
    expect(await screen.findByText('Imported 1 rows for Magnet.')).toBeTruthy();
    expect(screen.getByRole('cell', { name: 'Ocean · 双12大促' })).toBeTruthy();
  });

  it('lets a corrected export of days already held replace their figures, saying so', async () => {
    const saveRecords = vi.fn(async () => true);
    const older = held('older', 'Ocean', [['2026-12-11', 100], ['2026-12-12', 100]]);
    const whole = held('whole', 'Ocean', [['2026-12-13', 50]]);
    show('paid', { saveRecords, operations: { records: [older, whole], reminders: [] } });
    pickReport(csvFile('revised.csv', ['2026-12-12,双12大促,120,400', '2026-12-13,双12大促,60,180']));
    const preview = await screen.findByRole('region', { name: 'Import preview' });
    nameAccount(preview, 'Ocean');
    expect(within(preview).getByText('1 rows of older.csv (imported on 2026-12-01) cover the same days and campaigns: this import replaces them with its figures.')).toBeTruthy();
    expect(within(preview).getByText('2 rows, 0 invalid')).toBeTruthy();
    expect(within(preview).getAllByText('Replaces earlier figures')).toHaveLength(2);
    fireEvent.click(within(preview).getByRole('button', { name: 'Import valid rows' }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(1));
    const [record, ...earlier] = saved(saveRecords, 0);
    expect((record!.rows as Array<{ spend: number }>).map((r) => r.spend)).toEqual([120, 60]);
    // The older import counts the day no newer figure covers; one left with none counts none, and
    // both keep their report's rows to count again when the newer import goes.
    expect(earlier.map((r) => [r.id, r.archived === true, (r.rows as Array<{ date: string }>).map((x) => x.date), (r.reportRows as Array<{ date: string }>).map((x) => x.date)])).toEqual([
      ['older', false, ['2026-12-11'], ['2026-12-11', '2026-12-12']], ['whole', false, [], ['2026-12-13']],
    ]);
    expect(await screen.findByText('Imported 2 rows for Ocean; 2 of them replaced figures imported earlier.')).toBeTruthy();
  });

  it('gives the figures an import replaced back when it is removed, except days another import holds', async () => {
    const saveRecords = vi.fn(async () => true);
    const older = held('older', 'Ocean', [['2026-12-11', 100], ['2026-12-12', 100]]);
    const whole = held('whole', 'Ocean', [['2026-12-13', 50]]);
    const first = show('paid', { saveRecords, operations: { records: [older, whole], reminders: [] } });
    pickReport(csvFile('revised.csv', ['2026-12-12,双12大促,120,400', '2026-12-13,双12大促,60,180']));
    nameAccount(await screen.findByRole('region', { name: 'Import preview' }), 'Ocean');
    fireEvent.click(screen.getByRole('button', { name: 'Import valid rows' }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(1));
    const [revised, trimmedOlder, unlisted] = saved(saveRecords, 0);
    expect(screen.queryByRole('button', { name: 'Remove import whole.csv' })).toBeTruthy();
    first.unmount();
    // A later import holds 2026-12-12 again: that day is not given back to the older import.
    const later = { ...held('later', 'Ocean', [['2026-12-12', 70]]), sequence: Number(revised!.sequence) + 1 };
    const second = show('paid', { saveRecords, operations: { records: [trimmedOlder!, unlisted!, revised!, later], reminders: [] } });
    // An import whose every row a newer one holds is not listed.
    expect(screen.queryByRole('button', { name: 'Remove import whole.csv' })).toBeNull();
    fireEvent.click(await screen.findByRole('button', { name: 'Remove import revised.csv' }));
    await answerDialog();
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(2));
    const rowsOf = (r: OperationRecord) => (r.rows as Array<{ date: string; spend: number }>).map((x) => `${x.date} ${x.spend}`);
    expect(saved(saveRecords, 1).map((r) => [r.id, r.archived === true, rowsOf(r)])).toEqual([
      [revised!.id, true, ['2026-12-12 120', '2026-12-13 60']], ['whole', false, ['2026-12-13 50']],
    ]);
    second.unmount();
    // The later import now stands over the older one for that day: removing it gives the day back.
    show('paid', { saveRecords, operations: { records: [trimmedOlder!, saved(saveRecords, 1)[1]!, later], reminders: [] } });
    fireEvent.click(await screen.findByRole('button', { name: 'Remove import later.csv' }));
    await answerDialog();
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(3));
    expect(saved(saveRecords, 2).map((r) => [r.id, r.archived === true, rowsOf(r)])).toEqual([
      ['later', true, ['2026-12-12 70']], ['older', false, ['2026-12-11 100', '2026-12-12 100']],
    ]);
  });

  it('removes an import after asking', async () => {
    const saveRecords = vi.fn(async () => true);
    show('paid', { saveRecords, operations: { records: [held('ocean', 'Ocean', [['2026-12-12', 100]])], reminders: [] } });
    const remove = await screen.findByRole('button', { name: 'Remove import ocean.csv' });
    fireEvent.click(remove);
    await answerDialog(false);
    expect(saveRecords).not.toHaveBeenCalled();
    fireEvent.click(remove);
    expect((await screen.findByRole('alertdialog')).textContent).toContain('Remove this item? Its history will be retained.');
    await answerDialog();
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(1));
    expect(saved(saveRecords, 0)).toEqual([expect.objectContaining({ id: 'ocean', archived: true })]);
  });

  it('saves a report once however often it is clicked, and again as the same record after a lost answer', async () => {
    let answer: (saved: boolean) => void = () => undefined;
    const saveRecords = vi.fn(() => new Promise<boolean>((resolve) => (answer = resolve)));
    show('paid', { saveRecords });
    pickReport(new File(['date,campaign,spend,revenue\n2026-11-02,春茶,80,200\n'], 'r.csv', { type: 'text/csv' }));
    const preview = await screen.findByRole('region', { name: 'Import preview' });
    nameAccount(preview);
    const button = within(preview).getByRole('button', { name: 'Import valid rows' });
    fireEvent.click(button);
    fireEvent.click(button);
    expect(saveRecords).toHaveBeenCalledTimes(1);
    await act(async () => answer(false));
    fireEvent.click(button);
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(2));
    const ids = saveRecords.mock.calls.map((call) => ((call as unknown as [OperationRecord[]])[0])[0]!.id);
    expect(ids[1]).toBe(ids[0]);
  });

  it.each([
    ['chosen again in the page', false],
    ['chosen again after leaving the page', true],
  ])('saves a report whose save was not confirmed as the same record when it is %s', async (_case, leave) => {
    const report = () => new File(['date,campaign,spend,revenue\n2026-11-04,春茶,70,210\n'], 'lost.csv', { type: 'text/csv' });
    // The service saved the first import, but its answer was lost: the center still holds none.
    const saveRecords = vi.fn(async () => saveRecords.mock.calls.length > 1);
    const first = show('paid', { saveRecords });
    pickReport(report());
    nameAccount(await screen.findByRole('region', { name: 'Import preview' }));
    fireEvent.click(within(screen.getByRole('region', { name: 'Import preview' })).getByRole('button', { name: 'Import valid rows' }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(1));
    if (leave) {
      first.unmount();
      show('paid', { saveRecords });
    }
    pickReport(report());
    await waitFor(() => expect(within(screen.getByRole('region', { name: 'Import preview' })).getByRole('button', { name: 'Import valid rows' })).toBeTruthy());
    nameAccount(screen.getByRole('region', { name: 'Import preview' }));
    fireEvent.click(within(screen.getByRole('region', { name: 'Import preview' })).getByRole('button', { name: 'Import valid rows' }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(2));
    const ids = saveRecords.mock.calls.map((call) => ((call as unknown as [OperationRecord[]])[0])[0]!.id);
    expect(ids[1]).toBe(ids[0]);
    // Once saved, the same report chosen again later is a fresh import of its own.
    cleanup();
    show('paid', { saveRecords });
    pickReport(report());
    nameAccount(await screen.findByRole('region', { name: 'Import preview' }));
    fireEvent.click(within(screen.getByRole('region', { name: 'Import preview' })).getByRole('button', { name: 'Import valid rows' }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(3));
    expect(((saveRecords.mock.calls[2] as unknown as [OperationRecord[]])[0])[0]!.id).not.toBe(ids[0]);
  });

  it('asks for an imported report when no connector exists', async () => {
    show('paid');
    expect(await screen.findByText('No advertising connector is configured. Import an authorized CSV or Excel report.')).toBeTruthy();
  });
});

describe('Brand and products storage', () => {
  it('refuses images beyond the total the local store can hold, and frees room when an image is removed', async () => {
    const big = `data:image/png;base64,${'A'.repeat(Math.ceil((15.5 * 1024 * 1024 * 4) / 3))}`;
    const product = { id: 'p1', kind: 'product' as const, name: 'Bottle', model: '', facts: '', images: [big], history: [] };
    const shown = show('enterpriseAssets', {}, { products: [product] });
    const add = () => fireEvent.change(screen.getByLabelText('Add images to Bottle'), { target: { files: [new File([new Uint8Array(1024 * 1024)], 'b.png', { type: 'image/png' })] } });
    add();
    expect((await screen.findByRole('alert')).textContent).toBe('Product images may take up to 16 MiB in all. Remove some images first.');
    expect(shown.user().products[0]!.images).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Remove image 1 of Bottle' }));
    expect(shown.user().products[0]!.images).toEqual([]);
  });
});

describe('Brand and products', () => {
  it('keeps product images and refuses what is no small image', async () => {
    const shown = show('enterpriseAssets');
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Bottle' } });
    fireEvent.change(screen.getByLabelText('Product images'), { target: { files: [new File(['x'], 'notes.txt', { type: 'text/plain' })] } });
    expect((await screen.findByRole('alert')).textContent).toBe('Choose PNG, JPEG, WebP or GIF images of up to 2 MiB, at most 8 per item.');
    fireEvent.change(screen.getByLabelText('Product images'), { target: { files: [new File(['png'], 'bottle.png', { type: 'image/png' })] } });
    expect(await screen.findByText('1 images chosen')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Add product' }));
    expect(shown.user().products[0]!.images).toEqual(['data:image/png;base64,cG5n']);
  });

  it('keeps an item typed on one asset page to that page, not the next one chosen', () => {
    const shown = show('enterpriseAssets');
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Oolong' } });
    shown.go('roles');
    expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('');
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Host Li' } });
    shown.go('enterpriseAssets');
    expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('Oolong');
    fireEvent.click(screen.getByRole('button', { name: 'Add product' }));
    expect(shown.user().products.map((p) => [p.kind, p.name])).toEqual([['product', 'Oolong']]);
    shown.go('roles');
    expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('Host Li');
  });

  it('keeps brand facts and a new item typed and not saved when the page is left', async () => {
    const first = show('enterpriseAssets', {}, { brand: { name: '岚禾', business: '', tone: '' } });
    fireEvent.change(screen.getByLabelText('Main business'), { target: { value: 'Tea drinks' } });
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Oolong' } });
    fireEvent.change(screen.getByLabelText('Facts'), { target: { value: 'Cold brewed' } });
    first.unmount();
    const back = show('enterpriseAssets', {}, first.user());
    expect(['Brand name', 'Main business', 'Name', 'Facts'].map((label) => (screen.getByLabelText(label) as HTMLInputElement).value)).toEqual(['岚禾', 'Tea drinks', 'Oolong', 'Cold brewed']);
    // Kept as typed, not saved: the brand every task is started with changes only on Save brand.
    expect(back.user().brand.business).toBe('');
    fireEvent.click(screen.getByRole('button', { name: 'Save brand' }));
    fireEvent.click(screen.getByRole('button', { name: 'Add product' }));
    expect(back.user().brand).toEqual({ name: '岚禾', business: 'Tea drinks', tone: '' });
    expect(back.user().products.map((p) => [p.name, p.facts])).toEqual([['Oolong', 'Cold brewed']]);
  });
});

describe('Assets kept up to date', () => {
  it.each([
    ['enterpriseAssets', 'product', 'Add product'],
    ['roles', 'person', 'Add presenter'],
    ['materials', 'material', 'Add material'],
  ] as const)('edits an item of %s in place, its images and history kept', (page, kind, add) => {
    const item = { id: 'i1', kind, name: 'Bottle', model: 'B-1', facts: 'Glass', images: ['data:image/png;base64,cG5n'], history: [] };
    const shown = show(page, {}, { products: [item] });
    fireEvent.click(screen.getByRole('button', { name: 'Edit Bottle' }));
    expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('Bottle');
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Bottle 2' } });
    fireEvent.change(screen.getByLabelText('Facts'), { target: { value: 'Recycled glass' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    const [saved] = shown.user().products;
    expect(shown.user().products).toHaveLength(1);
    expect(saved).toMatchObject({ id: 'i1', name: 'Bottle 2', model: 'B-1', facts: 'Recycled glass', images: item.images });
    expect(saved!.history.map((h) => [h.name, h.facts])).toEqual([['Bottle', 'Glass']]);
    // The form is for a new item again.
    expect(screen.getByRole('button', { name: add })).toBeTruthy();
    expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('');
  });
});

describe('Task rows', () => {
  it('name a follow-up’s delivered source instead of carrying its text', () => {
    const delivered = `Spring analysis: marketing-analysis.json\nContent:\n${'分析'.repeat(16 * 1024)}`;
    show('tasks', {}, { tasks: [task('t1', { group: 'account', sources: [delivered, `Reference: ${'长'.repeat(200)}`] })] });
    const sub = document.querySelector('[data-task="t1"] .vrow-sub')!.textContent!;
    expect(sub).toBe(`Spring analysis: marketing-analysis.json · Reference: ${'长'.repeat(69)}…`);
  });
});

describe('Failures read as the page’s own sentences', () => {
  const lost = () => {
    throw new TypeError('Failed to fetch');
  };
  const cases: Array<{ name: string; page: PageKey; user?: Partial<MarketingUser>; arrange: () => void; sentence: string; raw: string }> = [
    { name: 'the analytics that cannot be loaded', page: 'analytics', arrange: () => (routes['/v1/marketing/analytics'] = lost), sentence: 'The analytics could not be loaded.', raw: 'Failed to fetch' },
    { name: 'the capture history that cannot be loaded', page: 'history', arrange: () => (routes['/v1/marketing/analytics'] = lost), sentence: 'The analytics could not be loaded.', raw: 'Failed to fetch' },
    { name: 'a conversation whose works cannot be listed', page: 'works', user: { tasks: [task('t1')] }, arrange: () => (routes['/v1/sessions/t1/artifacts'] = lost), sentence: 'The delivered works could not be listed.', raw: 'Failed to fetch' },
  ];
  it.each(cases)('$name', async ({ page, user, arrange, sentence, raw }) => {
    arrange();
    show(page, {}, user);
    const shown = await screen.findByText((_, el) => el?.getAttribute('role') === 'alert' && (el.textContent ?? '').includes(sentence));
    expect(shown.textContent).not.toContain(raw);
  });
});

describe('Analytics that could not be loaded', () => {
  const pages = [
    { page: 'analytics' as const, shown: () => document.querySelector('[data-platform="dy"]') },
    { page: 'history' as const, shown: () => screen.queryByText(/岚禾抖音/) },
  ];
  it.each(pages.flatMap((p) => [{ ...p, again: 'Retry' }, { ...p, again: 'the service back after a restart' }]))('loads the $page page again on $again, and shows the figures once the service answers', async ({ page, shown, again }) => {
    let down = true;
    routes['/v1/marketing/analytics'] = () => {
      if (down) throw new TypeError('Failed to fetch');
      return { platforms: [{ id: 'dy', kind: 'account', platform: 'douyin', name: '岚禾抖音', connected: true }], captures: [capture('douyin', 7)], history: [capture('douyin', 7)] };
    };
    const { events } = show(page);
    const alert = await screen.findByText((_, el) => el?.getAttribute('role') === 'alert' && (el.textContent ?? '').includes('The analytics could not be loaded.'));
    down = false;
    if (again === 'Retry') fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    else act(() => events.emit('kelvanto:account-changed', 'policy'));
    await waitFor(() => expect(shown()).not.toBeNull());
    expect(screen.queryByText(/The analytics could not be loaded\./)).toBeNull();
  });
});

// Capture history says why it cannot list captures instead of saying there are none, and shows no
// captures of an earlier read beside a failed one.
describe('Capture history that cannot be read', () => {
  const unavailable = 'Company analytics are unavailable right now. Ask your administrator to check the marketing service.';
  const failed = 'The analytics could not be loaded.';
  const lost = () => {
    throw new TypeError('Failed to fetch');
  };
  const earlier = () => ({ platforms: [], captures: [], history: [capture('douyin', 7)] });
  const empty = () => ({ platforms: [], captures: [], history: [] });
  it.each([
    { name: 'unavailable company analytics', first: () => json({ error: 'unavailable' }, 503), notice: unavailable, retry: false },
    { name: 'a failed read', first: lost, notice: failed, retry: true },
    { name: 'a failed read after an empty month was shown', first: empty, then: lost, notice: failed, retry: true },
    { name: 'a failed read after captures were shown', first: earlier, then: lost, notice: failed, retry: true },
    { name: 'unavailable analytics after captures were shown', first: earlier, then: () => json({ error: 'unavailable' }, 503), notice: unavailable, retry: false },
  ])('shows only the notice on $name', async ({ first, then, notice, retry }) => {
    routes['/v1/marketing/analytics'] = first;
    const { events } = show('history');
    if (then) {
      await waitFor(() => expect(document.querySelector('.vlist')).not.toBeNull());
      routes['/v1/marketing/analytics'] = then;
      act(() => events.emit('kelvanto:account-changed', 'policy'));
    }
    const shown = await screen.findByText((_, el) => (el?.classList.contains('notice') ?? false) && (el!.textContent ?? '').includes(notice));
    expect(within(shown).queryByRole('button', { name: 'Retry' }) !== null).toBe(retry);
    expect(screen.queryByText('No captures for this month')).toBeNull();
    expect(screen.queryByText(/岚禾抖音/)).toBeNull();
    expect(document.querySelectorAll('.notice')).toHaveLength(1);
    expect(shown.getAttribute('role')).toBe('alert');
  });
});

// The center stays mounted while hidden, so a restart of the program, not leaving the page, is
// often what ends a form: nothing is written on that way out.
describe('Forms after a restart', () => {
  const restart = (shown: Shown, page: PageKey, center: Partial<CenterValue> = {}) => {
    const stored = structuredClone(shown.user());
    cleanup();
    return show(page, center, stored);
  };
  const value = (label: string) => (screen.getByLabelText(label) as HTMLInputElement).value;

  it.each([
    { page: 'goals' as const, draft: ['goal-form', { title: 'Views', target: '1000' }], field: 'Goal', button: 'Save goal' },
    { page: 'profiles' as const, draft: ['profile-form', { title: '岚禾抖音' }], field: 'Account name', button: 'Save profile' },
    { page: 'research' as const, draft: ['competitor-form', { title: 'Rival' }], field: 'Name', button: 'Add competitor' },
    { page: 'enterpriseAssets' as const, draft: ['asset-form:product', { name: 'Oolong' }], field: 'Name', button: 'Add product' },
  ])('does not offer a $page form kept from an earlier visit again once it is saved', async ({ page, draft: [key, fields], field, button }) => {
    const saveRecords = vi.fn(async () => true);
    const first = show(page, { saveRecords }, { drafts: { [key as string]: JSON.stringify(fields) } });
    expect(value(field)).toBe(Object.values(fields as object)[0]);
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(value(field)).toBe(''));
    restart(first, page, { saveRecords });
    expect(value(field)).toBe('');
  });

  it.each([
    { page: 'goals' as const, fill: { Goal: 'Views', Target: '1000' }, button: 'Save goal' },
    { page: 'profiles' as const, fill: { 'Account name': '岚禾抖音' }, button: 'Save profile' },
    { page: 'research' as const, fill: { Name: 'Rival' }, button: 'Add competitor' },
  ])('saves a new $page record under the id of a lost answer after a restart', async ({ page, fill, button }) => {
    const saveRecords = vi.fn(async () => saveRecords.mock.calls.length > 1);
    const first = show(page, { saveRecords });
    for (const [label, typed] of Object.entries(fill)) fireEvent.change(screen.getByLabelText(label), { target: { value: typed } });
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(1));
    restart(first, page, { saveRecords });
    expect(Object.keys(fill).map(value)).toEqual(Object.values(fill));
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(2));
    const ids = saveRecords.mock.calls.map((call) => ((call as unknown as [OperationRecord[]])[0])[0]!.id);
    expect(ids[1]).toBe(ids[0]);
  });

  it('shows the brand as saved, not the facts typed on an earlier visit', () => {
    const first = show('enterpriseAssets', {}, { brand: { name: '岚禾', business: 'Tea', tone: '' }, drafts: { 'brand-form': JSON.stringify({ name: '岚禾', business: 'Tea drinks', tone: '' }) } });
    fireEvent.change(screen.getByLabelText('Main business'), { target: { value: 'Coffee' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save brand' }));
    const back = restart(first, 'enterpriseAssets');
    expect([value('Main business'), back.user().brand.business]).toEqual(['Coffee', 'Coffee']);
  });

  it('does not offer a recorded receipt again', async () => {
    const saveRecords = vi.fn(async () => true);
    routes['/v1/sessions/t1/artifacts'] = () => ({ artifacts: [{ name: 'poster-spring-v1.png', path: 'out/poster-spring-v1.png', role: 'deliverable' }] });
    const user = { tasks: [task('t1')], drafts: { 'adopted:t1:posters:poster-spring': 'poster-spring-v1.png' } };
    const first = show('works', { saveRecords }, user);
    fireEvent.click(await screen.findByRole('button', { name: 'Historical versions (1)' }));
    fireEvent.change(screen.getByLabelText('Receipt number'), { target: { value: 'XHS-43' } });
    fireEvent.blur(screen.getByLabelText('Receipt number'));
    fireEvent.click(screen.getByRole('button', { name: 'Record publication' }));
    await waitFor(() => expect(saveRecords).toHaveBeenCalledTimes(1));
    restart(first, 'works', { saveRecords });
    fireEvent.click(await screen.findByRole('button', { name: 'Historical versions (1)' }));
    expect(value('Receipt number')).toBe('');
  });
});

describe('Poster archive', () => {
  it('keeps the typed caption and copy when the page is left, and archives them on return', async () => {
    routes['/v1/sessions/t1/artifacts'] = () => ({ artifacts: [{ name: 'poster-spring-v1.png', path: 'out/poster-spring-v1.png', role: 'deliverable', modified_at: '2026-12-01' }] });
    routes['/v1/marketing/poster-archives/t1'] = (_, init) =>
      (JSON.parse(init.body as string) as { action?: string }).action === 'preview'
        ? { channels: [{ id: 'main', width: 1080, height: 1440, layers: ['title'] }], version: 3, fingerprint: 'f3' }
        : { version: 4 };
    const review = async () => {
      fireEvent.click(await screen.findByRole('button', { name: 'Historical versions (1)' }));
      fireEvent.click(screen.getByRole('button', { name: 'Review and archive poster' }));
      return within(await screen.findByRole('group', { name: 'Poster archive' }));
    };
    const first = show('works', {}, { tasks: [task('t1')] });
    const archive = await review();
    fireEvent.change(await archive.findByLabelText('Caption'), { target: { value: 'Spring tea, warm' } });
    fireEvent.change(archive.getByLabelText('Copy'), { target: { value: 'First harvest' } });
    first.unmount();
    show('works', {}, first.user());
    const back = await review();
    expect([(await back.findByLabelText<HTMLInputElement>('Caption')).value, back.getByLabelText<HTMLTextAreaElement>('Copy').value]).toEqual(['Spring tea, warm', 'First harvest']);
    fireEvent.click(back.getByRole('button', { name: 'Confirm and archive' }));
    expect(await back.findByText('Poster archived as version 4.')).toBeTruthy();
    const saved = requests.filter((r) => r.path === '/v1/marketing/poster-archives/t1').at(-1)!.body;
    expect(saved).toMatchObject({ confirmed: true, caption: 'Spring tea, warm', copy: 'First harvest', expected: 3, fingerprint: 'f3' });
  });
});

describe('The assistant’s question on the works', () => {
  it('sends one answer however often it is clicked while the answer is on its way', async () => {
    routes['/v1/sessions/t1/artifacts'] = () => ({ artifacts: [] });
    let answer: (value: Response) => void = () => undefined;
    routes['/v1/marketing/guidance/t1'] = (_, init) =>
      init.method === 'POST'
        ? new Promise<Response>((resolve) => { answer = resolve; })
        : { guidance: { pending: { callId: 'call-1', question: 'Which tone?', options: ['Warm', 'Bold'] } } };
    show('works', {}, { tasks: [task('t1')] });
    const asking = await screen.findByRole('group', { name: 'The assistant is asking' });
    fireEvent.click(within(asking).getByRole('button', { name: 'Warm' }));
    fireEvent.click(within(asking).getByRole('button', { name: 'Warm' }));
    fireEvent.click(within(asking).getByRole('button', { name: 'Bold' }));
    await waitFor(() => expect(requests.filter((r) => r.path === '/v1/marketing/guidance/t1' && r.method === 'POST')).toHaveLength(1));
    answer(json({ guidance: { pending: null } }));
    await screen.findByText('Answer sent. The task continues in its conversation.');
    expect(requests.filter((r) => r.path === '/v1/marketing/guidance/t1' && r.method === 'POST')).toHaveLength(1);
  });

  it('does not offer an answer kept for an earlier question to the question asked now', async () => {
    routes['/v1/sessions/t1/artifacts'] = () => ({ artifacts: [] });
    routes['/v1/marketing/guidance/t1'] = () => ({ guidance: { pending: { callId: 'call-2', question: 'Which length?', options: ['Short'] } } });
    show('works', {}, { tasks: [task('t1')], drafts: { 'guidance-answer:t1': JSON.stringify({ answer: 'Calm and warm', call: 'call-1' }) } });
    const asking = await screen.findByRole('group', { name: 'The assistant is asking' });
    expect(within(asking).getByLabelText<HTMLInputElement>('Your answer').value).toBe('');
  });

  it('keeps a typed answer not sent yet when the page is left, and sends it on return', async () => {
    routes['/v1/sessions/t1/artifacts'] = () => ({ artifacts: [] });
    routes['/v1/marketing/guidance/t1'] = (_, init) =>
      init.method === 'POST' ? { guidance: { pending: null } } : { guidance: { pending: { callId: 'call-1', question: 'Which tone?', options: ['Warm'] } } };
    const first = show('works', {}, { tasks: [task('t1')] });
    fireEvent.change(within(await screen.findByRole('group', { name: 'The assistant is asking' })).getByLabelText('Your answer'), { target: { value: 'Calm and warm' } });
    first.unmount();
    show('works', {}, first.user());
    const asking = await screen.findByRole('group', { name: 'The assistant is asking' });
    expect(within(asking).getByLabelText<HTMLInputElement>('Your answer').value).toBe('Calm and warm');
    fireEvent.click(within(asking).getByRole('button', { name: 'Answer' }));
    await screen.findByText('Answer sent. The task continues in its conversation.');
    expect(requests.find((r) => r.path === '/v1/marketing/guidance/t1' && r.method === 'POST')?.body).toEqual({ callId: 'call-1', answer: 'Calm and warm' });
  });
});
