// @vitest-environment jsdom
// The center's pages inside a center whose saves act like the service's history: each save appends
// its changes and the pages see the records as the service answers them after it, against a local
// service and a desktop bridge imitated at their edges.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useCallback, useState } from 'react';
import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FrameContext, type FrameValue } from '../../frame/FrameContext';
import { PageEventsProvider } from '../../frame/PageEventsContext';
import { PageEvents } from '../../frame/pageEvents';
import { LocaleProvider } from '../../i18n/LocaleContext';
import { periodOfLastDays } from '../../native/marketingBrowser';
import { CenterProvider, type CenterValue, type PageKey } from './center';
import { parseOperations, type Operations } from './marketingApi';
import { PageBody } from './pages';
import type { OperationRecord } from './rules';
import { emptyUser, type MarketingUser } from './store';
import { answerDialog } from '../viewTestKit';

type Bridge = (name: string, args: Record<string, unknown>) => Promise<unknown>;
type Route = (url: URL) => unknown;

let routes: Record<string, Route>;
let bridge: ReturnType<typeof vi.fn<Bridge>>;
const requestsOf = (action: string) =>
  bridge.mock.calls.filter(([name]) => name === 'marketing_browser').map(([, args]) => args.request as Record<string, unknown>).filter((r) => r.action === action);


beforeEach(() => {
  localStorage.setItem('kelvanto:locale:v1', 'en-US');
  routes = { '/v1/marketing/analytics': () => ({ platforms: [], captures: [] }) };
  vi.stubGlobal('fetch', vi.fn(async (input: RequestInfo | URL) => {
    const url = new URL(typeof input === 'string' ? input : input instanceof URL ? input.href : input.url, 'http://127.0.0.1');
    const route = routes[url.pathname];
    const answer = route ? await route(url) : { error: 'not found' };
    return answer instanceof Response ? answer : new Response(JSON.stringify(answer), { status: route ? 200 : 404, headers: { 'Content-Type': 'application/json' } });
  }));
  bridge = vi.fn<Bridge>(async () => ({ ok: true }));
  window.__KELVANTO_BRIDGE__ = { invoke: (name: string, args: Record<string, unknown>) => bridge(name, args) } as never;
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    return (this.hasAttribute('data-signin-area') ? { left: 10, top: 20, width: 400, height: 300 } : { left: 0, top: 0, width: 0, height: 0 }) as DOMRect;
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete (window as { __KELVANTO_BRIDGE__?: unknown }).__KELVANTO_BRIDGE__;
});

// The service's operating records: every save appends to the history, which answers as the
// records it makes (later entries replace earlier ones, archived ones are gone).
// `late`, when set, holds the answers back (the service has acted) until it resolves.
function service(initial: Array<Record<string, unknown>> = []) {
  const history: unknown[] = [...initial];
  return { history, answer: (): Operations => parseOperations({ records: history }), late: null as Promise<void> | null };
}

function HistoryCenter({ page, held, kept }: { page: PageKey; held: ReturnType<typeof service>; kept: Partial<MarketingUser> }) {
  const [operations, setOperations] = useState(held.answer);
  const [user, setUser] = useState(() => ({ ...emptyUser(), ...kept }));
  const saveRecords = useCallback(async (changes: OperationRecord[]) => {
    held.history.push(...changes);
    if (held.late) await held.late;
    setOperations(held.answer());
    return true;
  }, [held]);
  const value: CenterValue = {
    user, updateUser: (change) => setUser(change), operations, operationsError: '', reloadOperations: () => undefined, saveRecords,
    startTask: vi.fn(), openTask: vi.fn(), go: vi.fn(), month: '2026-12',
  };
  return <CenterProvider value={value}><PageBody page={page} /></CenterProvider>;
}

function show(page: PageKey, held = service(), kept: Partial<MarketingUser> = {}) {
  const frame = { notify: vi.fn(), navigate: vi.fn(), sessions: { sessions: [] } } as unknown as FrameValue;
  const tree = (shown: PageKey) => (
    <LocaleProvider>
      <PageEventsProvider events={new PageEvents()}>
        <FrameContext.Provider value={frame}>
          <HistoryCenter page={shown} held={held} kept={kept} />
        </FrameContext.Provider>
      </PageEventsProvider>
    </LocaleProvider>
  );
  const rendered = render(tree(page));
  return { held, go: (next: PageKey) => rendered.rerender(tree(next)) };
}

const taobao = { id: 'tb', kind: 'store', platform: 'taobao', name: '岚禾优选旗舰店', connected: true };
const jd = { id: 'jd', kind: 'store', platform: 'jd', name: '岚禾京东自营店', connected: false };
const storeCapture = (days: 7 | 30, payment: number, extra: Record<string, unknown> = {}) => ({
  platform: 'taobao', name: '岚禾优选旗舰店', days, captured_at: '2026-12-13T08:00:00Z', last_day: '2026-12-12', metrics: { payment_amount: payment, orders: 10 }, ...extra,
});

describe('A Taobao store captured from its signed-in page', () => {
  it('shows the page over its area once ready, asks no more, and posts what Capture reads', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    routes['/v1/marketing/analytics'] = () => ({ platforms: [taobao], captures: [] });
    const answers = [{ ok: true, sync: 'login' }, { ok: true, sync: 'ready' }];
    bridge.mockImplementation(async (_, args) => {
      const request = args.request as Record<string, unknown>;
      if (request.action === 'sync') return answers.shift() ?? { ok: true, sync: 'ready' };
      if (request.action === 'capture') return { ok: true, capture: storeCapture(30, 386000) };
      return { ok: true };
    });
    show('stores');
    fireEvent.click(await screen.findByRole('button', { name: 'Last 30 days' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Refresh data' }));
    await screen.findByRole('region', { name: 'Platform sign-in' });
    await act(async () => void (await vi.advanceTimersByTimeAsync(3000)));
    const region = await screen.findByRole('region', { name: 'Platform capture' });
    expect(region.textContent).toContain('Choose “Last 30 days” in the platform page below');
    // Laid over its area, and the readiness takes no period: asked as Business Advisor takes it.
    await waitFor(() => expect(requestsOf('layout').at(-1)?.bounds).toEqual({ x: 11, y: 21, width: 398, height: 298 }));
    expect(requestsOf('sync').map((r) => r.days)).toEqual([7, 7]);
    // Ready is no time spent on the synchronization: the user captures when they have chosen.
    await act(async () => void (await vi.advanceTimersByTimeAsync(120_000)));
    expect(requestsOf('sync')).toHaveLength(2);
    expect(screen.queryByText(/timed out/)).toBeNull();

    fireEvent.click(within(region).getByRole('button', { name: 'Capture' }));
    expect(await screen.findByText(/Synchronized 岚禾优选旗舰店: .*Payment amount ¥386,000/)).toBeTruthy();
    const [sent] = requestsOf('capture');
    expect(sent).toMatchObject({ view_id: requestsOf('open')[0]!.view_id, name: '岚禾优选旗舰店', period: periodOfLastDays(30) });
    expect(sent!.period).toMatch(/^\d{4}-\d{2}-\d{2} 至 \d{4}-\d{2}-\d{2}$/);
    expect(screen.queryByRole('region', { name: 'Platform capture' })).toBeNull();
    expect(requestsOf('close')).toHaveLength(1);
  });

  // A Taobao store ready to be captured, whose capture the desktop refuses with `code`.
  const captureRefusedWith = (code: string) => {
    routes['/v1/marketing/analytics'] = () => ({ platforms: [taobao], captures: [] });
    bridge.mockImplementation(async (_, args) => {
      const action = (args.request as Record<string, unknown>).action;
      if (action === 'sync') return { ok: true, sync: 'ready' };
      if (action === 'capture') throw { code };
      return { ok: true };
    });
  };

  // A page the desktop waited for in vain is still loading: the user is told so, in either
  // language, and may capture again once it has loaded.
  it.each([
    ['en-US', 'Refresh data', 'Platform capture', 'Capture', 'The platform page is still loading. Try again when it has loaded.'],
    ['zh-CN', '刷新数据', '平台采集', '采集', '平台页面仍在加载，请在加载完成后重试。'],
  ] as const)('a capture of a page still loading says so (%s)', async (locale, refresh, regionName, captureName, said) => {
    captureRefusedWith('page_loading');
    localStorage.setItem('kelvanto:locale:v1', locale);
    try {
      show('stores');
      fireEvent.click(await screen.findByRole('button', { name: refresh }));
      const region = await screen.findByRole('region', { name: regionName });
      fireEvent.click(within(region).getByRole('button', { name: captureName }));
      expect((await screen.findByRole('alert')).textContent).toBe(said);
      expect(within(region).getByRole('button', { name: captureName })).toBeTruthy();
      expect(requestsOf('close')).toHaveLength(0);
    } finally {
      localStorage.setItem('kelvanto:locale:v1', 'en-US');
    }
  });

  it('keeps the page in sight after a failed capture, to capture again or cancel', async () => {
    captureRefusedWith('browser');
    show('stores');
    fireEvent.click(await screen.findByRole('button', { name: 'Refresh data' }));
    const region = await screen.findByRole('region', { name: 'Platform capture' });
    fireEvent.click(within(region).getByRole('button', { name: 'Capture' }));
    expect((await screen.findByRole('alert')).textContent).toContain('Native browser operation failed');
    expect(requestsOf('close')).toHaveLength(0);
    fireEvent.click(within(region).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(requestsOf('close')).toHaveLength(1));
    expect(screen.queryByRole('region', { name: 'Platform capture' })).toBeNull();
    expect((screen.getByRole('button', { name: 'Refresh data' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('gives the last N days as Shanghai days up to yesterday', () => {
    // 2026-12-16 01:00 in Shanghai is still 2026-12-15 in UTC.
    expect(periodOfLastDays(7, new Date('2026-12-15T17:00:00Z'))).toBe('2026-12-09 至 2026-12-15');
    expect(periodOfLastDays(30, new Date('2026-12-15T15:00:00Z'))).toBe('2026-11-15 至 2026-12-14');
  });
});

describe('Periods a store platform offers', () => {
  it('says JD offers the last 7 days only instead of asking it for 30, and names a refusal of the desktop', async () => {
    routes['/v1/marketing/analytics'] = () => ({ platforms: [jd], captures: [] });
    show('stores');
    fireEvent.click(await screen.findByRole('button', { name: 'Last 30 days' }));
    expect(await screen.findByText('This platform offers the last 7 days only.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Refresh data' }));
    expect((await screen.findByRole('alert')).textContent).toBe('京东 offers the last 7 days only. Choose “Last 7 days” to refresh it.');
    expect(requestsOf('open')).toHaveLength(0);

    bridge.mockImplementation(async (_, args) => {
      if ((args.request as Record<string, unknown>).action === 'sync') throw { code: 'unsupported' };
      return { ok: true };
    });
    fireEvent.click(screen.getByRole('button', { name: 'Last 7 days' }));
    fireEvent.click(screen.getByRole('button', { name: 'Refresh data' }));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('The platform does not offer this period. Choose “Last 7 days” to refresh it.'));
  });
});

describe('A month goal measured by the store’s captures', () => {
  const goal = { id: 'g1', kind: 'goal', month: '2026-12', title: '店铺成交', metric: 'payment_amount', target: 500000, weight: 1, version: 1 };
  const tile = (label: string) => screen.getByText(label).previousElementSibling?.textContent;

  // A 30-day figure ending on the 12th is mostly November's; the later 7-day one is the month's,
  // named as the week it is wherever it counts: the goals page, the overview and the review.
  it('counts a later 7-day capture, named as the week it covers, over a 30-day one mostly of the month before, on the goals page, the overview and the review', async () => {
    routes['/v1/marketing/analytics'] = () => ({
      platforms: [taobao],
      captures: [storeCapture(30, 386000), storeCapture(7, 92640, { captured_at: '2026-12-14T08:00:00Z', last_day: '2026-12-13' })],
      history: [],
    });
    const { go, held } = show('goals', service([goal]));
    await waitFor(() => expect(document.querySelector('[data-figure="店铺成交"]')?.textContent).toBe('92,640 / 500,000 · From captures of 2026-12-07 to 2026-12-13'));
    go('overview');
    await waitFor(() => expect(within(screen.getByText('店铺成交').closest('.vrow') as HTMLElement).getByText(/ \/ 500,000$/).textContent).toBe('92,640 / 500,000'));
    go('reviews');
    await waitFor(() => expect(tile('Weighted attainment')).toBe('19%'));
    const evidence = within(screen.getByRole('list', { name: 'Evidence and limitations' })).getAllByRole('listitem').map((li) => li.textContent);
    expect(evidence).toContain('店铺成交: From captures of 2026-12-07 to 2026-12-13');
    await waitFor(() => expect((screen.getByRole('button', { name: 'Confirm monthly snapshot' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: 'Confirm monthly snapshot' }));
    await waitFor(() => expect(held.history.at(-1)).toMatchObject({ kind: 'review', attainment: 0.18528 }));
  });

  // On 2 December a 30-day figure has 29 of its days in November: the month has no figure yet,
  // and says why, in either language.
  it.each([
    ['en-US', '— / 500,000 · This month’s captures cover mostly days before it and are not counted'],
    ['zh-CN', '— / 500,000 · 本月采集的数据大多属于上月，未计入本月'],
  ] as const)('a 30-day capture of the 1st alone gives the month no figure, and says why (%s)', async (locale, shown) => {
    routes['/v1/marketing/analytics'] = () => ({ platforms: [taobao], captures: [storeCapture(30, 386000, { captured_at: '2026-12-02T08:00:00Z', last_day: '2026-12-01' })], history: [] });
    localStorage.setItem('kelvanto:locale:v1', locale);
    try {
      show('goals', service([goal]));
      await waitFor(() => expect(document.querySelector('[data-figure="店铺成交"]')?.textContent).toBe(shown));
    } finally {
      localStorage.setItem('kelvanto:locale:v1', 'en-US');
    }
  });

  // One store's only capture is mostly November's: the other store's week is shown, and the goal
  // says a store was left out, so the sum does not read as every store's month.
  it.each([
    ['en-US', '92,640 / 500,000 · From captures of 2026-12-01 to 2026-12-07 · Some stores’ captures cover mostly days before this month and are not counted'],
    ['zh-CN', '92,640 / 500,000 · 取自 2026-12-01 至 2026-12-07 的采集数据 · 部分店铺的采集数据大多属于上月，未计入本月'],
  ] as const)('a store left out as mostly the month before is said beside another store\'s figure (%s)', async (locale, shown) => {
    routes['/v1/marketing/analytics'] = () => ({
      platforms: [taobao, { ...jd, connected: true }],
      captures: [
        storeCapture(30, 386000, { captured_at: '2026-12-03T08:00:00Z', last_day: '2026-12-02' }),
        storeCapture(7, 92640, { platform: 'jd', name: '岚禾京东自营店', captured_at: '2026-12-08T08:00:00Z', last_day: '2026-12-07' }),
      ],
      history: [],
    });
    localStorage.setItem('kelvanto:locale:v1', locale);
    try {
      show('goals', service([goal]));
      await waitFor(() => expect(document.querySelector('[data-figure="店铺成交"]')?.textContent).toBe(shown));
    } finally {
      localStorage.setItem('kelvanto:locale:v1', 'en-US');
    }
  });

  // A count over a period is best measured by the capture with the most of the month's days; a
  // level (the followers an account has) is what the latest capture says, whatever its period.
  it.each<[string, string, Array<Record<string, unknown>>, string]>([
    ['a 30-day figure ending on the 1st, mostly of the month before, against a later week', 'payment_amount',
      [storeCapture(30, 386000, { captured_at: '2026-12-02T08:00:00Z', last_day: '2026-12-01' }), storeCapture(7, 92640, { captured_at: '2026-12-28T08:00:00Z', last_day: '2026-12-27' })],
      '92,640 / 500,000 · From captures of 2026-12-21 to 2026-12-27'],
    ['the followers of a later 7-day capture after a 30-day one', 'followers',
      [storeCapture(30, 1, { metrics: { followers: 700 } }), storeCapture(7, 1, { captured_at: '2026-12-14T08:00:00Z', last_day: '2026-12-13', metrics: { followers: 720 } })],
      '720 / 500,000 · From captures of 2026-12-13'],
  ])('takes %s', async (_case, metric, captures, figure) => {
    routes['/v1/marketing/analytics'] = () => ({ platforms: [taobao], captures, history: [] });
    show('goals', service([{ ...goal, metric }]));
    await waitFor(() => expect(document.querySelector('[data-figure="店铺成交"]')?.textContent).toBe(figure));
  });
});

describe('A review whose capture figures could not be read', () => {
  const goal = { id: 'g1', kind: 'goal', month: '2026-12', title: 'Views', metric: 'views', target: 1000, weight: 1, version: 1 };

  it('says so with Retry, states no delayed data and holds the snapshot until they are read', async () => {
    let answer: () => unknown = () => { throw new TypeError('Failed to fetch'); };
    let release: () => void = () => undefined;
    const first = new Promise<void>((resolve) => (release = resolve));
    routes['/v1/marketing/analytics'] = async () => {
      await first;
      return answer();
    };
    const { held, go } = show('reviews', service([goal]));
    const button = () => screen.getByRole('button', { name: 'Confirm monthly snapshot' }) as HTMLButtonElement;
    const tile = (label: string) => screen.getByText(label).previousElementSibling?.textContent;
    // Before the read answers: nothing said of delayed data, nothing confirmed.
    expect(tile('Delayed data')).toBe('—');
    expect(button().disabled).toBe(true);
    release();
    await screen.findByText((_, el) => el?.getAttribute('role') === 'alert' && (el.textContent ?? '').includes('The analytics could not be loaded.'));
    expect(tile('Delayed data')).toBe('—');
    expect(button().disabled).toBe(true);
    const evidence = within(screen.getByRole('list', { name: 'Evidence and limitations' })).getAllByRole('listitem').map((li) => li.textContent);
    expect(evidence).not.toContain('No figure recorded yet for Views');
    expect(evidence).toContain('Capture figures are not read: figures taken from captures are missing from this review.');
    fireEvent.click(button());
    expect(held.history).toHaveLength(1);

    // The goals page says why its figure is missing, with Retry too.
    go('goals');
    expect((await screen.findByText((_, el) => el?.getAttribute('role') === 'alert' && (el.textContent ?? '').includes('The analytics could not be loaded.'))).textContent).toContain('Retry');
    go('reviews');
    const again = await screen.findByText((_, el) => el?.getAttribute('role') === 'alert' && (el.textContent ?? '').includes('The analytics could not be loaded.'));
    answer = () => ({ platforms: [{ id: 'dy', kind: 'account', platform: 'douyin', name: '岚禾抖音', connected: true }], captures: [], history: [] });
    fireEvent.click(within(again).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(button().disabled).toBe(false));
    expect(again.isConnected).toBe(false);
    expect(tile('Delayed data')).toBe('抖音 · 岚禾抖音');
  });

  it('warns in the snapshot when the company analytics are unavailable', async () => {
    routes['/v1/marketing/analytics'] = () => new Response(JSON.stringify({ error: 'unavailable' }), { status: 503, headers: { 'Content-Type': 'application/json' } });
    const { held } = show('reviews', service([goal]));
    expect(await screen.findByText('Company analytics are unavailable right now. Ask your administrator to check the marketing service.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Confirm monthly snapshot' }));
    await waitFor(() => expect(held.history).toHaveLength(2));
    expect((held.history[1] as { evidence: string[] }).evidence).toContain('Capture figures are not read: figures taken from captures are missing from this review.');
  });
});

describe('Paid media imports kept in the service’s history', () => {
  const csv = (name: string, rows: Array<[string, number]>) =>
    new File([['date,campaign,spend,revenue', ...rows.map(([date, spend]) => `${date},双12大促,${spend},${spend * 2}`)].join('\n')], name, { type: 'text/csv' });
  const days = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i): [string, number] => [`2026-12-${String(from + i).padStart(2, '0')}`, 100]);

  async function importReport(file: File) {
    fireEvent.change(screen.getByLabelText('Import report'), { target: { files: [file] } });
    const preview = await screen.findByRole('region', { name: 'Import preview' });
    fireEvent.change(within(preview).getByLabelText('Ad platform or account'), { target: { value: 'Ocean' } });
    fireEvent.click(within(preview).getByRole('button', { name: 'Import valid rows' }));
    await waitFor(() => expect(screen.queryByRole('region', { name: 'Import preview' })).toBeNull());
  }
  const spend = () => screen.getByRole('cell', { name: 'Ocean · 双12大促' }).nextElementSibling?.textContent;

  it('counts every day once after an older report is imported again and the newer one removed', async () => {
    show('paid');
    const a = csv('a.csv', days(1, 7));
    await importReport(a);
    await importReport(csv('b.csv', days(5, 10)));
    expect(spend()).toBe('1,000');
    await importReport(csv('a.csv', days(1, 7)));
    expect(spend()).toBe('1,000');
    fireEvent.click(screen.getByRole('button', { name: 'Remove import b.csv' }));
    await answerDialog();
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Remove import b.csv' })).toBeNull());
    expect(spend()).toBe('700');
    // And removing the report imported again leaves nothing to count twice either.
    fireEvent.click(screen.getByRole('button', { name: 'Remove import a.csv' }));
    await answerDialog();
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Remove import a.csv' })).toBeNull());
    expect(screen.queryByRole('cell', { name: 'Ocean · 双12大促' })).toBeNull();
  });
  // A removal confirmed while the answer to an earlier one is on its way: it is worked out from
  // what that one saved, not from the list shown before it, or the import it removed comes back.
  it('keeps an import removed when another is removed before the first removal is answered', async () => {
    const { held } = show('paid');
    await importReport(csv('a.csv', days(1, 7)));
    await importReport(csv('b.csv', days(5, 10)));
    let answer: () => void = () => undefined;
    held.late = new Promise((done) => { answer = done; });
    fireEvent.click(screen.getByRole('button', { name: 'Remove import a.csv' }));
    await answerDialog();
    await waitFor(() => expect(held.history.at(-1)).toMatchObject({ archived: true }));
    fireEvent.click(screen.getByRole('button', { name: 'Remove import b.csv' }));
    await answerDialog();
    answer();
    held.late = null;
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Remove import b.csv' })).toBeNull());
    expect(held.answer().records.filter((r) => r.kind === 'ad')).toEqual([]);
    expect(screen.queryByRole('cell', { name: 'Ocean · 双12大促' })).toBeNull();
  });
  // The advertising connectors come from the analytics: a failed read is said, not shown as none.
  it('says when the analytics read failed instead of saying no connector is configured, and reads again on Retry', async () => {
    let fail = true;
    routes['/v1/marketing/analytics'] = () => {
      if (fail) throw new TypeError('Failed to fetch');
      return { platforms: [{ id: 'oe', kind: 'ad', platform: 'oceanengine', name: '巨量引擎', connected: true }], captures: [] };
    };
    show('paid');
    const alert = await screen.findByText((_, el) => el?.getAttribute('role') === 'alert' && (el.textContent ?? '').includes('The analytics could not be loaded.'));
    expect(screen.queryByText('No advertising connector is configured. Import an authorized CSV or Excel report.')).toBeNull();
    fail = false;
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect(screen.queryByText('No advertising connector is configured. Import an authorized CSV or Excel report.')).toBeNull();
  });

  // Reports imported, imported again and removed in any order: whatever the order, a row of an
  // account, source, day and campaign is held by one import at most, and each day a report still
  // imported covers is counted.
  // A fixed seed, so every run tries the same orders; the examples are orders that once lost or
  // doubled days (c, a, c again, remove c, remove a: days 3–6 stayed counted with no report imported).
  it('holds each day once, and loses none a report still imported covers, in any order of imports and removals', async () => {
    const reports: Record<string, [number, number]> = { 'a.csv': [1, 7], 'b.csv': [5, 10], 'c.csv': [3, 6] };
    const step = fc.record({ remove: fc.boolean(), file: fc.constantFrom(...Object.keys(reports)) });
    await fc.assert(fc.asyncProperty(fc.array(step, { minLength: 1, maxLength: 7 }), async (steps) => {
      cleanup();
      const { held } = show('paid');
      const live = new Set<string>();
      for (const { remove, file } of steps) {
        if (remove) {
          // A report whose every row a later one replaced is not listed: it comes back when that one goes.
          if (!live.has(file) || !screen.queryByRole('button', { name: `Remove import ${file}` })) continue;
          live.delete(file);
          fireEvent.click(screen.getByRole('button', { name: `Remove import ${file}` }));
          await answerDialog();
          await waitFor(() => expect(screen.queryByRole('button', { name: `Remove import ${file}` })).toBeNull());
        } else {
          live.add(file);
          await importReport(csv(file, days(...reports[file]!)));
        }
        const keys = held.answer().records.filter((r) => r.kind === 'ad')
          .flatMap((r) => (r.rows as Array<{ date: string; campaign: string }>).map((row) => JSON.stringify([r.account, r.source, row.date, row.campaign])));
        expect(keys.length, JSON.stringify(steps)).toBe(new Set(keys).size);
        const covered = new Set([...live].flatMap((f) => days(...reports[f]!).map(([date]) => JSON.stringify(['Ocean', 'report', date, '双12大促']))));
        expect(new Set(keys), JSON.stringify(steps)).toEqual(covered);
      }
    }), { numRuns: 60, seed: 20261216, examples: [[[{ remove: false, file: 'a.csv' }, { remove: false, file: 'b.csv' }, { remove: false, file: 'c.csv' }, { remove: true, file: 'b.csv' }, { remove: true, file: 'c.csv' }]], [[{ remove: false, file: 'a.csv' }, { remove: false, file: 'b.csv' }, { remove: false, file: 'a.csv' }, { remove: true, file: 'b.csv' }]],
      [[{ remove: false, file: 'c.csv' }, { remove: false, file: 'a.csv' }, { remove: false, file: 'c.csv' }, { remove: true, file: 'c.csv' }, { remove: true, file: 'a.csv' }]]] });
  });
});

describe('A publication recorded after its checklist', () => {
  it('is dated with the checklist’s publication date, as is the plan item it fulfils', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true, now: new Date(2026, 11, 14, 9, 0, 0) });
    routes['/v1/sessions/t1/artifacts'] = () => ({ artifacts: [{ name: 'poster-spring-v1.png', path: 'out/poster-spring-v1.png', role: 'deliverable' }] });
    const plan = { id: 'p1', kind: 'plan', title: 'Launch', date: '2026-12-12', status: 'planned' };
    const work = 't1:posters:poster-spring';
    const task = { id: 't1', key: 'workbench-copy', title: 'Task t1', group: 'production' as const, projectId: 'p', sources: [], createdAt: '2026-12-01T00:00:00Z', adopted: [] };
    const { held } = show('works', service([plan]), {
      tasks: [task],
      drafts: { [`adopted:${work}`]: 'poster-spring-v1.png', [`checklist:${work}`]: JSON.stringify({ platform: 'xiaohongshu', account: '岚禾', date: '2026-12-11' }) },
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Historical versions (1)' }));
    fireEvent.change(screen.getByLabelText('Plan item'), { target: { value: 'p1' } });
    fireEvent.change(screen.getByLabelText('Receipt number'), { target: { value: 'XHS-42' } });
    fireEvent.click(screen.getByRole('button', { name: 'Record publication' }));
    await waitFor(() => expect(held.history).toHaveLength(3));
    expect(held.history[1]).toMatchObject({ kind: 'publication', receipt: 'XHS-42', date: '2026-12-11' });
    expect(held.history[2]).toMatchObject({ id: 'p1', status: 'published', publishedAt: '2026-12-11' });
  });
});

describe('File choosers', () => {
  // The engine's own file input says "Choose File" and "no file selected" in English whatever the
  // page's language: the center's choosers say it in the page's language, and name what was chosen.
  it.each<[PageKey, string]>([['paid', '导入报表'], ['craft', '源文件']])('on %s speak the page’s language', async (page, label) => {
    localStorage.setItem('kelvanto:locale:v1', 'zh-CN');
    routes['/v1/media/tools'] = () => ({ tools: [] });
    show(page);
    const input = (await screen.findByLabelText(label)) as HTMLInputElement;
    expect(input.type).toBe('file');
    // Out of sight, yet still reached by the keyboard and named to a screen reader, which also
    // hears what was chosen.
    expect(input.hidden).toBe(false);
    expect(input.tabIndex).toBe(0);
    const chooser = input.closest('.file-choice') as HTMLElement;
    expect(within(chooser).getByText('选择文件')).toBeTruthy();
    expect(within(chooser).getByText('未选择文件')).toBeTruthy();
    expect(document.getElementById(input.getAttribute('aria-describedby') ?? '')?.textContent).toBe('未选择文件');
    fireEvent.change(input, { target: { files: [new File(['date,campaign,spend,revenue\n'], '十二月.csv', { type: 'text/csv' })] } });
    expect(await within(chooser).findByText('十二月.csv')).toBeTruthy();
    expect(document.getElementById(input.getAttribute('aria-describedby') ?? '')?.textContent).toBe('十二月.csv');
  });
});

describe('Media production results', () => {
  it('names an unnamed result by its tool’s title, as Media Studio does, and proposes that file name', async () => {
    const title = { 'en-US': 'Subtitles', 'zh-CN': '字幕' };
    routes['/v1/marketing/presenter-access'] = () => ({ installation: 'installed', assigned: false });
    routes['/v1/media/operations'] = () => ({ operations: [{ id: 'subtitles', provider: 'p', title, description: title, category: 'audio', ready: true }] });
    routes['/v1/media/jobs'] = () => ({
      jobs: [{ id: 'job-1', requestId: 'r1', operation: 'subtitles', status: 'succeeded', createdAt: '2026-12-14T00:00:00Z', outputs: [{ kind: 'text', url: '', name: '', text: '1\n00:00 Spring tea' }] }],
    });
    bridge.mockImplementation(async () => true);
    show('craft');
    const row = await waitFor(() => {
      const found = document.querySelector('[data-media-job="job-1"]') as HTMLElement | null;
      expect(found?.textContent ?? document.body.textContent).toContain('Succeeded');
      return found!;
    });
    expect(within(row).getAllByText('Subtitles')).toHaveLength(2);
    expect(within(row).queryByText('subtitles')).toBeNull();
    fireEvent.click(within(row).getByRole('button', { name: 'Download' }));
    await waitFor(() => expect(bridge.mock.calls.find(([name]) => name === 'save_transcript')?.[1]).toMatchObject({ name: 'Subtitles.txt' }));
  });
});
