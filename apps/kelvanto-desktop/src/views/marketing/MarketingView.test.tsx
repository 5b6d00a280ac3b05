// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setIdentity } from '../../api/client';
import { parseAccountStatus } from '../../api/endpoints';
import { FrameContext, type FrameValue } from '../../frame/FrameContext';
import { PageEventsProvider, usePageEvent } from '../../frame/PageEventsContext';
import { PageEvents } from '../../frame/pageEvents';
import { LocaleProvider } from '../../i18n/LocaleContext';
import { emptyStore } from '../../store/projects';
import { MarketingView } from './MarketingView';
import { monthOf } from './rules';
import { STORAGE_ERROR } from './store';

function frame(newTask: FrameValue['newTask'] = () => 'new-task', notify: FrameValue['notify'] = () => undefined): FrameValue {
  const noop = () => undefined;
  const status = parseAccountStatus({ ok: true, signed_in: true, account: { id: 'a', email: 'a@x.test', display_name: 'A' }, member_policy: { connectors: ['marketing-content'] } });
  return {
    status, account: 'acct', health: null, brand: { name: null, logo: '', theme: null, enterprise: '' }, refreshStatus: async () => status,
    route: { view: 'marketing' }, navigate: noop, conversation: { id: 'c1', isNew: true, mode: 'task', agent: 'cowork', workspace: '' },
    newTask, openSession: noop, switchKind: noop, sessions: { sessions: [], state: 'ready', reload: noop }, personas: [], models: [],
    projects: emptyStore(), saveProjects: () => true, notify, sidebar: { collapsed: false, toggle: noop },
  };
}

function show(newTask?: FrameValue['newTask']) {
  localStorage.setItem('kelvanto:locale:v1', 'en-US');
  return render(
    <LocaleProvider>
      <PageEventsProvider events={new PageEvents()}>
        <FrameContext.Provider value={frame(newTask)}>
          <MarketingView route={{ view: 'marketing' }} />
        </FrameContext.Provider>
      </PageEventsProvider>
    </LocaleProvider>,
  );
}

// The account's record as the center's database holds it.
function storedUser(account = 'acct', factory: IDBFactory = indexedDB): Promise<string> {
  return new Promise((resolve, reject) => {
    const open = factory.open('kelvanto-marketing-v1');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const read = db.transaction('users').objectStore('users').get(account);
      read.onsuccess = () => {
        db.close();
        resolve(JSON.stringify(read.result ?? null));
      };
    };
  });
}

const goals = () => screen.getByRole('button', { name: 'Operating goals' }) as HTMLButtonElement;

describe('Marketing center store gate', () => {
  beforeEach(() => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ records: [], reminders: [] }), { headers: { 'Content-Type': 'application/json' } })));
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it('stays disabled until the account’s store has loaded', async () => {
    vi.stubGlobal('indexedDB', new IDBFactory());
    show();
    expect(goals().disabled).toBe(true);
    await waitFor(() => expect(goals().disabled).toBe(false), { timeout: 15000 });
    expect(await screen.findByRole('heading', { level: 1, name: 'Marketing overview' }, { timeout: 15000 })).toBeTruthy();
  });

  it('shows the storage error and stays disabled when the store cannot open', async () => {
    const failing = {
      open: () => {
        const request = {} as IDBOpenDBRequest & { onerror: (() => void) | null };
        setTimeout(() => request.onerror?.(), 0);
        return request;
      },
    };
    vi.stubGlobal('indexedDB', failing);
    show();
    expect(await screen.findByText(STORAGE_ERROR, {}, { timeout: 15000 })).toBeTruthy();
    expect(goals().disabled).toBe(true);
  });
});

describe('Starting a marketing task', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it('starts it inside its project, with the brand, the product’s facts and images', async () => {
    vi.stubGlobal('indexedDB', new IDBFactory());
    const posted: Array<{ path: string; body: unknown }> = [];
    vi.stubGlobal('fetch', vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
      const path = new URL(String(input), 'http://127.0.0.1').pathname;
      if (init.method === 'POST') posted.push({ path, body: JSON.parse(String(init.body)) });
      return new Response(JSON.stringify({ records: [], reminders: [], references: [] }), { headers: { 'Content-Type': 'application/json' } });
    }));
    const newTask = vi.fn<FrameValue['newTask']>(() => 'task-1');
    show(newTask);
    await waitFor(() => expect(goals().disabled).toBe(false), { timeout: 15000 });

    fireEvent.click(screen.getByRole('button', { name: 'Brand and products' }));
    fireEvent.change(screen.getByLabelText('Brand name'), { target: { value: '岚禾' } });
    fireEvent.change(screen.getByLabelText('Main business'), { target: { value: 'Tea drinks' } });
    fireEvent.change(screen.getByLabelText('Tone of voice'), { target: { value: 'Warm and plain' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save brand' }));
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Oolong' } });
    fireEvent.change(screen.getByLabelText('Model'), { target: { value: 'OL-250' } });
    fireEvent.change(screen.getByLabelText('Facts'), { target: { value: 'Cold brewed, no sugar' } });
    fireEvent.change(screen.getByLabelText('Product images'), { target: { files: [new File([new Uint8Array([137, 80, 78, 71])], 'cup.png', { type: 'image/png' })] } });
    await screen.findByText('1 images chosen');
    fireEvent.click(screen.getAllByRole('button', { name: 'Add product' }).at(-1)!);

    fireEvent.click(screen.getByRole('button', { name: 'Content workbench' }));
    const product = (await screen.findByLabelText('Product')) as HTMLSelectElement;
    fireEvent.change(product, { target: { value: within(product).getByRole('option', { name: 'Oolong' }).getAttribute('value') } });
    fireEvent.click(screen.getByRole('button', { name: 'Start task' }));

    await waitFor(() => expect(newTask).toHaveBeenCalledTimes(1));
    const options = newTask.mock.calls[0]![0]!;
    // Started in its own project, which the store handed over already holds.
    expect(options.projectId).toMatch(/^marketing-/);
    expect(options.projects?.projects.map((p) => p.id)).toContain(options.projectId);
    for (const fact of ['Brand: 岚禾', 'Main business: Tea drinks', 'Tone of voice: Warm and plain', 'Product: Oolong', 'Model: OL-250', 'Facts: Cold brewed, no sugar']) {
      expect(options.start?.prompt).toContain(fact);
    }
    await waitFor(() => expect(posted.some((p) => p.path === '/v1/marketing/references/task-1')).toBe(true));
    const references = posted.find((p) => p.path === '/v1/marketing/references/task-1')!.body as { references: Array<Record<string, unknown>>; creation_type: string };
    expect(references.creation_type).toBe('copy');
    expect(references.references).toContainEqual({ kind: 'image', name: 'Oolong 1', data_url: 'data:image/png;base64,iVBORw==' });
    expect(references.references).toContainEqual({ kind: 'text', text: 'Brand: 岚禾' });
  });

  it('keeps the sources the service did not receive and hands the same ones over again on Retry, also after a reopening', async () => {
    vi.stubGlobal('indexedDB', new IDBFactory());
    const posted: Array<{ path: string; body: unknown }> = [];
    let refuse = true;
    vi.stubGlobal('fetch', vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
      const path = new URL(String(input), 'http://127.0.0.1').pathname;
      if (init.method === 'POST') posted.push({ path, body: JSON.parse(String(init.body)) });
      if (path === '/v1/marketing/references/task-1' && refuse) return new Response(JSON.stringify({ error: 'unavailable' }), { status: 503, headers: { 'Content-Type': 'application/json' } });
      return new Response(JSON.stringify({ records: [], reminders: [], references: [] }), { headers: { 'Content-Type': 'application/json' } });
    }));
    const first = show(vi.fn<FrameValue['newTask']>(() => 'task-1'));
    await waitFor(() => expect(goals().disabled).toBe(false), { timeout: 15000 });
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Marketing center' })).getByRole('button', { name: 'Content workbench' }));
    fireEvent.change(await screen.findByLabelText('Reference link or excerpt'), { target: { value: 'Spring tea, sweet finish' } });
    fireEvent.click(screen.getByRole('button', { name: 'Start task' }));
    const row = () => document.querySelector('[data-handover="task-1"]') as HTMLElement | null;
    await waitFor(() => expect(row()).not.toBeNull());
    // Reopened once the account's record holds it.
    await waitFor(async () => expect(await storedUser()).toContain('handover:task-1'));
    first.unmount();

    show();
    await waitFor(() => expect(row()).not.toBeNull(), { timeout: 15000 });
    refuse = false;
    fireEvent.click(within(row()!).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(row()).toBeNull());
    const sent = posted.filter((p) => p.path === '/v1/marketing/references/task-1').map((p) => p.body);
    expect(sent).toHaveLength(2);
    expect(sent[1]).toEqual(sent[0]);
    expect(JSON.stringify(sent[0])).toContain('Reference: Spring tea, sweet finish');
  });

  it('ends a research start whose references are never answered: the task started once, its sources kept to hand over again, and no failure said of the start', async () => {
    vi.stubGlobal('indexedDB', new IDBFactory());
    const competitor = { id: 'comp-never', kind: 'competitor', title: 'Leaf Co', links: [], evidence: [] };
    vi.stubGlobal('fetch', vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
      const path = new URL(String(input), 'http://127.0.0.1').pathname;
      if (path === '/v1/marketing/references/task-1') {
        return new Promise<Response>((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(init.signal!.reason)));
      }
      return new Response(JSON.stringify({ records: [competitor], reminders: [], references: [] }), { headers: { 'Content-Type': 'application/json' } });
    }));
    const newTask = vi.fn<FrameValue['newTask']>(() => 'task-1');
    show(newTask);
    await waitFor(() => expect(goals().disabled).toBe(false), { timeout: 15000 });
    fireEvent.click(screen.getByRole('button', { name: 'Competitor research' }));
    const refresh = (await screen.findByRole('button', { name: 'Refresh public data' })) as HTMLButtonElement;
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setTimeout', 'clearTimeout'] });
    try {
      fireEvent.click(refresh);
      await waitFor(() => expect(refresh.disabled).toBe(true));
      await act(async () => void (await vi.advanceTimersByTimeAsync(61_000)));
      await waitFor(() => expect(refresh.disabled).toBe(false));
    } finally {
      vi.useRealTimers();
    }
    await waitFor(async () => expect(await storedUser()).toContain('handover:task-1'));
    expect(newTask).toHaveBeenCalledTimes(1);
    expect(screen.queryByText(/The task was not started/)).toBeNull();
  });
});

// The notices the page events give the frame, shown as the frame shows them.
function FrameNotices() {
  const [shown, setShown] = useState<string[]>([]);
  usePageEvent('kelvanto:notice', (text) => setShown((list) => [...list, text]));
  return <>{shown.map((text) => <div key={text} role="status">{text}</div>)}</>;
}

describe('Operating records of another account', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  const month = monthOf(new Date());
  const goal = (title: string) => ({ records: [{ id: `goal-${title}`, kind: 'goal', month, title, target: 10, actual: 1, weight: 1 }], reminders: [] });
  type Answer = { status: number; body: unknown };
  // Each GET of the records waits for the test to answer it.
  function service() {
    const waiting: Array<(answer: Answer) => void> = [];
    vi.stubGlobal('fetch', vi.fn((input: RequestInfo | URL) => {
      const path = new URL(String(input), 'http://127.0.0.1').pathname;
      if (path !== '/v1/marketing/operations') return Promise.resolve(new Response('{}', { status: 404, headers: { 'Content-Type': 'application/json' } }));
      return new Promise<Response>((resolve) => waiting.push(({ status, body }) => resolve(new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } }))));
    }));
    return waiting;
  }
  // `remount`: as the program does, the center is mounted anew for each account; 'frame': so is
  // the whole frame, with the notices it shows.
  function showAs(account: string, events = new PageEvents(), newTask?: FrameValue['newTask'], remount: boolean | 'frame' = false, notify?: FrameValue['notify']) {
    localStorage.setItem('kelvanto:locale:v1', 'en-US');
    const tree = (shown: string) => (
      <LocaleProvider>
        <PageEventsProvider events={events}>
          <FrameContext.Provider key={remount === 'frame' ? shown : undefined} value={{ ...frame(newTask, notify), account: shown }}>
            {remount === 'frame' ? <FrameNotices /> : null}
            <MarketingView key={remount ? shown : undefined} route={{ view: 'marketing' }} />
          </FrameContext.Provider>
        </PageEventsProvider>
      </LocaleProvider>
    );
    const rendered = render(tree(account));
    return { events, switchTo: (next: string) => rendered.rerender(tree(next)) };
  }
  const shownGoals = () => [...document.querySelectorAll('.vrow-title')].map((e) => e.textContent);
  // A task started under the first account whose sources' hand-over is refused only once the
  // second account is shown (`refuse`).
  async function startedThenSwitched(remount: boolean | 'frame', notify?: FrameValue['notify']) {
    let refuse: (() => void) | undefined;
    vi.stubGlobal('fetch', vi.fn((input: RequestInfo | URL) => {
      const path = new URL(String(input), 'http://127.0.0.1').pathname;
      const answer = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
      if (path === '/v1/marketing/references/task-1') return new Promise<Response>((resolve) => (refuse = () => resolve(answer(503, { error: 'unavailable' }))));
      return Promise.resolve(answer(200, { records: [], reminders: [], references: [] }));
    }));
    const shown = showAs('acct-a', new PageEvents(), () => 'task-1', remount, notify);
    await waitFor(() => expect(goals().disabled).toBe(false), { timeout: 15000 });
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Marketing center' })).getByRole('button', { name: 'Content workbench' }));
    fireEvent.change(await screen.findByLabelText('Reference link or excerpt'), { target: { value: 'Spring tea' } });
    fireEvent.click(screen.getByRole('button', { name: 'Start task' }));
    await waitFor(() => expect(refuse).toBeDefined());
    shown.switchTo('acct-b');
    await waitFor(() => expect(goals().disabled).toBe(false), { timeout: 15000 });
    return { shown, refuse: () => refuse!() };
  }

  it.each([
    { order: 'the new account’s records fail to load', late: false },
    { order: 'an answer asked for under the earlier account arrives after the new one’s', late: true },
  ])('never shows the earlier account’s goals when $order', async ({ late }) => {
    vi.stubGlobal('indexedDB', new IDBFactory());
    const waiting = service();
    const shown = showAs('acct-a');
    await waitFor(() => expect(waiting).toHaveLength(1));
    waiting.shift()!({ status: 200, body: goal('Goal of A') });
    await waitFor(() => expect(shownGoals()).toContain('Goal of A'), { timeout: 15000 });

    // A reminder notice asks again under the first account; its answer is held back.
    act(() => shown.events.emit('kelvanto:marketing-reminders'));
    await waitFor(() => expect(waiting).toHaveLength(1));
    const heldBack = waiting.shift()!;
    shown.switchTo('acct-b');
    await waitFor(() => expect(waiting).toHaveLength(1));
    if (late) {
      waiting.shift()!({ status: 200, body: goal('Goal of B') });
      await waitFor(() => expect(shownGoals()).toContain('Goal of B'), { timeout: 15000 });
      heldBack({ status: 200, body: goal('Goal of A') });
      await new Promise((r) => setTimeout(r, 50));
      expect(shownGoals()).toContain('Goal of B');
    } else {
      waiting.shift()!({ status: 500, body: { error: 'boom' } });
      heldBack({ status: 200, body: goal('Goal of A') });
      expect(await screen.findByText(/The operating records could not be loaded\./, {}, { timeout: 15000 })).toBeTruthy();
      expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
    }
    expect(shownGoals()).not.toContain('Goal of A');
  });

  it.each([
    { back: false, remount: false },
    { back: true, remount: false },
    { back: true, remount: true },
  ])('keeps sources not handed over with the account that started the task, after a switch to another (chosen again before the answer: $back, mounted anew: $remount)', async ({ back, remount }) => {
    vi.stubGlobal('indexedDB', new IDBFactory());
    const { shown, refuse } = await startedThenSwitched(remount);
    if (back) {
      shown.switchTo('acct-a');
      await waitFor(() => expect(goals().disabled).toBe(false), { timeout: 15000 });
    }
    refuse();
    await waitFor(async () => expect(await storedUser('acct-a')).toContain('handover:task-1'), { timeout: 15000 });
    expect(await storedUser('acct-b')).not.toContain('handover:task-1');
    if (!back) {
      expect(document.querySelector('[data-handover="task-1"]')).toBeNull();
      shown.switchTo('acct-a');
    }
    await waitFor(() => expect(document.querySelector('[data-handover="task-1"]')).not.toBeNull(), { timeout: 15000 });
    // A later change of the account keeps it.
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Marketing center' })).getByRole('button', { name: 'Brand and products' }));
    fireEvent.change(await screen.findByLabelText('Brand name'), { target: { value: 'Lanhe Tea' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save brand' }));
    await waitFor(async () => expect(await storedUser('acct-a')).toContain('"brand":{"name":"Lanhe Tea"'), { timeout: 15000 });
    expect(await storedUser('acct-a')).toContain('handover:task-1');
  });

  it.each([
    { store: 'cannot be opened', failing: 'open' },
    { store: 'cannot be written', failing: 'write' },
  ] as const)('keeps a late change for an account no longer shown whose store $store, says so, and writes it when that account is chosen again', async ({ failing }) => {
    const real = new IDBFactory();
    let broken = false;
    // The database as the device gives it, until it breaks.
    vi.stubGlobal('indexedDB', {
      open: (name: string, version?: number) => {
        const request = real.open(name, version);
        if (!broken) return request;
        if (failing === 'open') {
          const refused = {} as IDBOpenDBRequest & { onerror: (() => void) | null };
          setTimeout(() => refused.onerror?.(), 0);
          return refused;
        }
        const opened = request as IDBOpenDBRequest;
        opened.addEventListener('success', () => {
          const db = opened.result;
          const transaction = db.transaction.bind(db);
          db.transaction = ((stores: string | string[], mode?: IDBTransactionMode) => {
            if (mode === 'readwrite' && Array.isArray(stores) && stores.includes('operations')) throw new DOMException('full', 'QuotaExceededError');
            return transaction(stores, mode);
          }) as IDBDatabase['transaction'];
        });
        return opened;
      },
    });
    // As in the program, the other account gets a frame of its own: the notice is shown there.
    const { shown, refuse } = await startedThenSwitched('frame');
    broken = true;
    refuse();
    expect(await screen.findByText('A change for another account could not be saved on this device yet. It is kept until that account is chosen again, but only while the app stays open.', {}, { timeout: 15000 })).toBeTruthy();
    expect(await storedUser('acct-a', real)).not.toContain('handover:task-1');
    broken = false;
    shown.switchTo('acct-a');
    await waitFor(() => expect(document.querySelector('[data-handover="task-1"]')).not.toBeNull(), { timeout: 15000 });
    await waitFor(async () => expect(await storedUser('acct-a')).toContain('handover:task-1'), { timeout: 15000 });
  });

  // Both forms of the page are kept as it goes, one right after the other; choosing the first
  // account again at once must read what they wrote, and nothing later is lost to an older read.
  it.each([{ remount: false }, { remount: true }])('keeps every form of a page with its own account when another is chosen, also when the first is chosen again at once (mounted anew: $remount)', async ({ remount }) => {
    vi.stubGlobal('indexedDB', new IDBFactory());
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ records: [], reminders: [] }), { headers: { 'Content-Type': 'application/json' } })));
    const shown = showAs('acct-a', new PageEvents(), undefined, remount);
    await waitFor(() => expect(goals().disabled).toBe(false), { timeout: 15000 });
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Marketing center' })).getByRole('button', { name: 'Brand and products' }));
    fireEvent.change(await screen.findByLabelText('Brand name'), { target: { value: 'Lanhe Tea' } });
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Spring pack' } });
    shown.switchTo('acct-b');
    shown.switchTo('acct-a');
    await waitFor(() => expect(goals().disabled).toBe(false), { timeout: 15000 });
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Marketing center' })).getByRole('button', { name: 'Brand and products' }));
    expect(((await screen.findByLabelText('Brand name')) as HTMLInputElement).value).toBe('Lanhe Tea');
    expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('Spring pack');
    fireEvent.change(screen.getByLabelText('Brand name'), { target: { value: 'Lanhe Tea House' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save brand' }));
    await waitFor(async () => expect(await storedUser('acct-a')).toContain('"brand":{"name":"Lanhe Tea House"'), { timeout: 15000 });
    await new Promise((r) => setTimeout(r, 100));
    expect(await storedUser('acct-a')).toContain('Spring pack');
    expect(await storedUser('acct-b')).not.toContain('Spring pack');
  });

  it('keeps a goal typed and not saved with its own account when another is chosen, and offers it there on return', async () => {
    vi.stubGlobal('indexedDB', new IDBFactory());
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ records: [], reminders: [] }), { headers: { 'Content-Type': 'application/json' } })));
    const shown = showAs('acct-a');
    await waitFor(() => expect(goals().disabled).toBe(false), { timeout: 15000 });
    fireEvent.click(goals());
    fireEvent.change(await screen.findByLabelText('Goal'), { target: { value: 'Goal of A' } });
    shown.switchTo('acct-b');
    await waitFor(() => expect(goals().disabled).toBe(false), { timeout: 15000 });
    fireEvent.click(goals());
    expect(((await screen.findByLabelText('Goal')) as HTMLInputElement).value).toBe('');
    await waitFor(async () => expect(await storedUser('acct-a')).toContain('Goal of A'), { timeout: 15000 });
    expect(await storedUser('acct-b')).not.toContain('Goal of A');
    shown.switchTo('acct-a');
    await waitFor(() => expect(goals().disabled).toBe(false), { timeout: 15000 });
    fireEvent.click(goals());
    expect(((await screen.findByLabelText('Goal')) as HTMLInputElement).value).toBe('Goal of A');
  });

  // The desktop's video picker, opened on the first account's workbench and answered by the test;
  // each account chosen is signed in, as the frame tells the client.
  async function videoPickerOpen() {
    let answer: (path: string) => void = () => undefined;
    window.__KELVANTO_BRIDGE__ = {
      invoke: (name: string) => (name === 'plugin:dialog|open' ? new Promise((done) => { answer = done; }) : Promise.resolve({ ok: true })),
    } as never;
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ records: [], reminders: [], platforms: [], captures: [] }), { headers: { 'Content-Type': 'application/json' } })));
    setIdentity('acct-a');
    const shown = showAs('acct-a', new PageEvents(), undefined, 'frame');
    const switchTo = async (account: string) => {
      setIdentity(account);
      shown.switchTo(account);
      await waitFor(() => expect(goals().disabled).toBe(false), { timeout: 15000 });
    };
    await waitFor(() => expect(goals().disabled).toBe(false), { timeout: 15000 });
    openPage('Content workbench');
    fireEvent.click(await screen.findByRole('button', { name: 'Video storyboards' }));
    fireEvent.click(screen.getByRole('button', { name: 'Choose video' }));
    await waitFor(() => expect((screen.getByRole('button', { name: 'Choose video' }) as HTMLButtonElement).disabled).toBe(true));
    return { switchTo, answer: (path: string) => act(async () => answer(path)) };
  }
  const openPage = (name: string) => fireEvent.click(within(screen.getByRole('navigation', { name: 'Marketing center' })).getByRole('button', { name }));

  // A start of several requests stops once another account signs in; that account has a frame of
  // its own, where the user is told.
  it('says in the frame on screen that a start was stopped when another account signed in while it was on its way', async () => {
    vi.stubGlobal('indexedDB', new IDBFactory());
    let prepared: (() => void) | undefined;
    const answer = (body: unknown) => new Response(JSON.stringify(body), { headers: { 'Content-Type': 'application/json' } });
    vi.stubGlobal('fetch', vi.fn((input: RequestInfo | URL) => {
      const path = new URL(String(input), 'http://127.0.0.1').pathname;
      if (path === '/v1/marketing/studio/analysis/prepare') return new Promise<Response>((resolve) => (prepared = () => resolve(answer({ request: { kind: 'source' } }))));
      return Promise.resolve(answer({ records: [], reminders: [], platforms: [], captures: [] }));
    }));
    const newTask = vi.fn<FrameValue['newTask']>(() => 'task-1');
    setIdentity('acct-a');
    try {
      const shown = showAs('acct-a', new PageEvents(), newTask, 'frame');
      await waitFor(() => expect(goals().disabled).toBe(false), { timeout: 15000 });
      openPage('Content workbench');
      fireEvent.click(await screen.findByRole('button', { name: 'Video storyboards' }));
      fireEvent.change(screen.getByLabelText('Reference video'), { target: { value: '/home/demo/ref.mp4' } });
      fireEvent.click(screen.getByRole('button', { name: 'Start task' }));
      await waitFor(() => expect(prepared).toBeDefined());
      setIdentity('acct-b');
      shown.switchTo('acct-b');
      await waitFor(() => expect(goals().disabled).toBe(false), { timeout: 15000 });
      await act(async () => prepared!());
      expect(await screen.findByText('Another account signed in, so this start was stopped. Nothing more was sent for it.')).toBeTruthy();
      expect(newTask).not.toHaveBeenCalled();
    } finally {
      setIdentity('');
    }
  });

  describe('a video picker left open while another account signs in', () => {
    afterEach(() => {
      setIdentity('');
      delete (window as { __KELVANTO_BRIDGE__?: unknown }).__KELVANTO_BRIDGE__;
    });

    it.each([{ back: false }, { back: true }])('keeps the video chosen in the record of the account that opened it (chosen again before the answer: $back)', async ({ back }) => {
      vi.stubGlobal('indexedDB', new IDBFactory());
      const { switchTo, answer } = await videoPickerOpen();
      await switchTo('acct-b');
      if (back) await switchTo('acct-a');
      await answer('/home/demo/ref.mp4');
      await waitFor(async () => expect(await storedUser('acct-a')).toContain('/home/demo/ref.mp4'), { timeout: 15000 });
      expect(await storedUser('acct-b')).not.toContain('ref.mp4');
      if (!back) await switchTo('acct-a');
      openPage('Content workbench');
      expect(((await screen.findByLabelText('Reference video')) as HTMLInputElement).value).toBe('/home/demo/ref.mp4');
      expect((screen.getByRole('button', { name: 'Choose video' }) as HTMLButtonElement).disabled).toBe(false);
    });

    // The frame the picker was opened in went with the sign-out: the refusal is said in the one on
    // screen, once, with what it is about.
    it('says a refused choice in the frame on screen once that account is signed in again', async () => {
      vi.stubGlobal('indexedDB', new IDBFactory());
      const { switchTo, answer } = await videoPickerOpen();
      await switchTo('acct-b');
      await switchTo('acct-a');
      await answer('/home/demo/notes.txt');
      await waitFor(() => expect(screen.getAllByRole('status').map((e) => e.textContent)).toContain('Reference video for the Content workbench: Choose a local MP4 or MOV video.'));
      expect(screen.getAllByText(/Choose a local MP4 or MOV video/)).toHaveLength(1);
    });
  });
});
