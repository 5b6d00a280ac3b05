// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setIdentity } from './client';
import { ProductRequestError, mayHaveActed, unlessRefused } from './errors';
import {
  ACCOUNT_CHANGED, AccountChangedError, KEPT_TIME_LIMIT_MS, forEachAsAccount, joinKept, keptId, keptInFlight, keptTimeLimit, keptUnsettled,
  keptListedLate, keptOnItsWay, LISTED_WITHIN_MS, orderAgainKnowingly, planKept, sendEachPlanned, sendKept, sendKeptTogether, settleFromList, verifyKept, verifyListed, type KeptScope,
} from './keptRequest';

const STORE = 'kelvanto:test-requests:v1';
const scope = (key = 'segment-1', account = 'alice'): KeptScope => ({ store: STORE, kind: 'operation', key, account });

// `say-no`: the service answers that it refused ({ok: false}); `say-failed`: its answer names a
// failure midway (a 503 in the body).
type Behaviour = 'answer' | 'lose' | 'refuse' | 'say-no' | 'say-failed' | 'hang';

// A service that makes one item per request id, as the real one deduplicates, and charges per item.
function service(script: Behaviour[] = []) {
  const made = new Map<string, { id: string; requestId: string }>();
  const sent: string[] = [];
  const hanging: Array<() => void> = [];
  const send = (requestId: string): Promise<{ id: string; requestId: string }> => {
    sent.push(requestId);
    const behaviour = script.shift() ?? 'answer';
    if (behaviour === 'refuse') return Promise.reject(new ProductRequestError({ status: 400, message: 'Refused.' }));
    // Read as the views read such answers: an answer that says no raises its refusal.
    if (behaviour === 'say-no') return Promise.resolve({ ok: false, error: 'Not enough credits.' }).then((b) => unlessRefused(b) as never);
    if (behaviour === 'say-failed') return Promise.resolve({ ok: false, status: 503, error: 'Busy.' }).then((b) => unlessRefused(b) as never);
    const item = made.get(requestId) ?? { id: `op-${made.size + 1}`, requestId };
    made.set(requestId, item);
    if (behaviour === 'lose') return Promise.reject(new ProductRequestError({ status: 0, message: 'Lost.' }));
    if (behaviour === 'hang') return new Promise((resolve) => hanging.push(() => resolve(item)));
    return Promise.resolve(item);
  };
  return { made, sent, hanging, send, list: async () => [...made.values()] };
}

const requestIdOf = (item: { requestId: string }) => item.requestId;

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  setIdentity('alice');
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  setIdentity('');
});

describe('sendKept', () => {
  it.each<{ name: string; script: Behaviour[]; tries: number; made: number; distinctIds: number }>([
    { name: 'lost answer then retry', script: ['lose', 'answer'], tries: 2, made: 1, distinctIds: 1 },
    { name: 'two lost answers then retry', script: ['lose', 'lose', 'answer'], tries: 3, made: 1, distinctIds: 1 },
    { name: 'refused then asked again', script: ['refuse', 'answer'], tries: 2, made: 1, distinctIds: 2 },
    { name: 'refused in its answer then asked again', script: ['say-no', 'answer'], tries: 2, made: 1, distinctIds: 2 },
    { name: 'failed midway by its answer then asked again', script: ['say-failed', 'answer'], tries: 2, made: 1, distinctIds: 1 },
    { name: 'answered then asked again (a new ask)', script: ['answer', 'answer'], tries: 2, made: 2, distinctIds: 2 },
  ])('$name: $made made', async ({ script, tries, made, distinctIds }) => {
    const svc = service(script);
    for (let i = 0; i < tries; i += 1) await sendKept(scope(), svc.send).catch(() => undefined);
    expect(svc.made.size).toBe(made);
    expect(new Set(svc.sent).size).toBe(distinctIds);
    expect(keptId(scope())).toBeNull();
  });

  it('an item listed under the kept id is the lost answer: settled with it, never asked under a new id', async () => {
    const svc = service(['lose']);
    await expect(sendKept(scope(), svc.send)).rejects.toThrow('Lost.');
    expect(keptUnsettled(scope())).toBe(true);
    const other = { id: 'op-earlier', requestId: 'someone-else' };
    expect(settleFromList(scope(), [other], requestIdOf)).toBeNull();
    expect(keptId(scope())).toBe(svc.sent[0]);
    const found = settleFromList(scope(), [other, ...(await svc.list())], requestIdOf);
    expect(found).toEqual({ id: 'op-1', requestId: svc.sent[0] });
    expect(keptId(scope())).toBeNull();
    expect(svc.made.size).toBe(1);
  });

  it('a double click, and a view left and opened again, join the request on its way', async () => {
    const svc = service(['hang']);
    const first = sendKept(scope(), svc.send);
    const second = sendKept(scope(), svc.send);
    expect(keptInFlight(scope())).toBe(true);
    const rejoined = joinKept<{ id: string }>(scope());
    expect(rejoined).not.toBeNull();
    expect(joinKept(scope('segment-2'))).toBeNull();
    svc.hanging[0]!();
    expect(await Promise.all([first, second, rejoined])).toEqual([svc.made.get(svc.sent[0]!), svc.made.get(svc.sent[0]!), svc.made.get(svc.sent[0]!)]);
    expect(svc.sent).toHaveLength(1);
    expect(keptInFlight(scope())).toBe(false);
  });

  it.each<{ name: string; store: () => void }>([
    { name: 'refuses writes (full)', store: () => vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => { throw new DOMException('full', 'QuotaExceededError'); }) },
    { name: 'cannot be opened', store: () => vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => { throw new DOMException('denied', 'SecurityError'); }) },
  ])('with a store that $name: a retry is the same request, and a settled one is never sent again', async ({ store }) => {
    const svc = service(['lose', 'answer', 'lose']);
    await sendKept(scope('stored-before'), svc.send).catch(() => undefined);
    store();
    await sendKept(scope('stored-before'), svc.send);
    await sendKept(scope('unstored'), svc.send).catch(() => undefined);
    await sendKept(scope('unstored'), svc.send);
    expect(svc.sent).toEqual([svc.sent[0], svc.sent[0], svc.sent[2], svc.sent[2]]);
    // Both answered: the next asks are new requests, not the old ones revived from the store.
    expect(keptId(scope('stored-before'))).toBeNull();
    await sendKept(scope('stored-before'), svc.send);
    expect(svc.sent).toHaveLength(5);
    expect(new Set(svc.sent).size).toBe(3);
  });

  it.each([
    { name: 'a reload', restart: false },
    { name: 'a restart of the app (the window session gone)', restart: true },
  ])('$name sends the kept id again', async ({ name, restart }) => {
    const svc = service(['lose']);
    await sendKept(scope(name), svc.send).catch(() => undefined);
    vi.resetModules();
    if (restart) sessionStorage.clear();
    const reloaded = await import('./keptRequest');
    (await import('./client')).setIdentity('alice');
    await reloaded.sendKept(scope(name), svc.send);
    expect(svc.sent).toEqual([svc.sent[0], svc.sent[0]]);
    expect(svc.made.size).toBe(1);
  });

  it('keeps ids per account and per what is asked', async () => {
    const svc = service(['lose', 'lose']);
    await sendKept(scope('a'), svc.send).catch(() => undefined);
    await sendKept(scope('b'), svc.send).catch(() => undefined);
    expect(keptId(scope('a'))).not.toBe(keptId(scope('b')));
    expect(keptId(scope('a', 'bob'))).toBeNull();
  });

  it('sends nothing for an account that is no longer signed in', async () => {
    const svc = service();
    setIdentity('bob');
    const failure = await sendKept(scope(), svc.send).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(AccountChangedError);
    expect(mayHaveActed(failure)).toBe(false);
    expect(svc.sent).toEqual([]);
    expect(keptId(scope())).toBeNull();
  });

  it('gives up after the time limit, stays unsettled, and a late answer settles the next ask without a request', async () => {
    vi.useFakeTimers();
    const svc = service(['hang']);
    let signal: AbortSignal | undefined;
    const pending = sendKept(scope(), (id, s) => {
      signal = s;
      return svc.send(id);
    }).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(KEPT_TIME_LIMIT_MS);
    expect(await pending).toMatchObject({ name: 'TimeoutError' });
    expect(signal?.aborted).toBe(true);
    expect(keptUnsettled(scope())).toBe(true);
    svc.hanging[0]!();
    await vi.advanceTimersByTimeAsync(0);
    expect(await sendKept(scope(), svc.send)).toEqual({ id: 'op-1', requestId: svc.sent[0] });
    expect(svc.sent).toHaveLength(1);
    expect(keptId(scope())).toBeNull();
  });

  it('keeps the same key apart for two accounts, and an answer late for one never answers the other', async () => {
    vi.useFakeTimers();
    const svc = service(['hang']);
    const given = sendKept(scope('shared'), svc.send).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(KEPT_TIME_LIMIT_MS);
    expect(await given).toMatchObject({ name: 'TimeoutError' });
    setIdentity('bob');
    svc.hanging[0]!();
    await vi.advanceTimersByTimeAsync(0);
    expect(keptId(scope('shared', 'bob'))).toBeNull();
    const bobs = await sendKept(scope('shared', 'bob'), svc.send);
    expect(bobs.requestId).not.toBe(svc.sent[0]);
    expect(svc.sent).toHaveLength(2);
    expect(keptId(scope('shared', 'alice'))).toBe(svc.sent[0]);
  });

  it('an earlier try answering late while the retry is on its way is not handed to the next, new ask', async () => {
    vi.useFakeTimers();
    const svc = service(['hang', 'hang']);
    const first = sendKept(scope('raced'), svc.send).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(KEPT_TIME_LIMIT_MS);
    await first;
    const retry = sendKept(scope('raced'), svc.send);
    svc.hanging[0]!();
    await vi.advanceTimersByTimeAsync(0);
    svc.hanging[1]!();
    await retry;
    expect(keptId(scope('raced'))).toBeNull();
    await sendKept(scope('raced'), svc.send);
    expect(svc.sent).toHaveLength(3);
    expect(svc.sent[2]).not.toBe(svc.sent[0]);
  });

  it('a refusal of a try given up does not drop the id while the retry of it is on its way', async () => {
    vi.useFakeTimers();
    const refusals: Array<() => void> = [];
    const first = sendKept(scope('refused-late'), () => new Promise((_, reject) => refusals.push(() => reject(new ProductRequestError({ status: 400, message: 'Refused.' }))))).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(KEPT_TIME_LIMIT_MS);
    await first;
    const id = keptId(scope('refused-late'));
    const lost: Array<() => void> = [];
    const retry = sendKept(scope('refused-late'), () => new Promise((_, reject) => lost.push(() => reject(new ProductRequestError({ status: 0, message: 'Lost.' }))))).catch((e: unknown) => e);
    refusals[0]!();
    await vi.advanceTimersByTimeAsync(0);
    lost[0]!();
    await retry;
    expect(keptId(scope('refused-late'))).toBe(id);
  });

  it('gives uploads time by their size', async () => {
    expect(keptTimeLimit()).toBe(30_000);
    expect(keptTimeLimit(10 * 2 ** 20)).toBe(40_000);
    vi.useFakeTimers();
    const pending = sendKept(scope(), () => new Promise(() => undefined), { bytes: 2 * 2 ** 20 }).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(31_000);
    expect(keptInFlight(scope())).toBe(true);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(await pending).toMatchObject({ name: 'TimeoutError' });
  });
});

describe('verifyKept', () => {
  it('reads the service again, settles with the item listed under the id, and a second press joins the first', async () => {
    const svc = service(['lose']);
    await sendKept(scope(), svc.send).catch(() => undefined);
    const read = vi.fn(() => svc.list());
    const [a, b] = await Promise.all([verifyKept(scope(), read, requestIdOf), verifyKept(scope(), read, requestIdOf)]);
    expect(read).toHaveBeenCalledTimes(1);
    expect(a).toEqual({ id: 'op-1', requestId: svc.sent[0] });
    expect(b).toBe(a);
    expect(keptId(scope())).toBeNull();
  });

  it('keeps the id when nothing is listed under it, and when the list cannot be read', async () => {
    const svc = service(['lose']);
    await sendKept(scope(), svc.send).catch(() => undefined);
    svc.made.clear();
    expect(await verifyKept(scope(), () => svc.list(), requestIdOf)).toBeNull();
    await expect(verifyKept(scope(), () => Promise.reject(new Error('down')), requestIdOf)).rejects.toThrow('down');
    expect(keptId(scope())).toBe(svc.sent[0]);
  });
});

describe('a sender that throws at once or gives no promise', () => {
  // Each settles at once, and leaves no time limit behind to reject, unheard, once it runs out.
  const breaking: Array<[string, () => never | undefined]> = [
    ['throws', () => { throw new Error('broken'); }],
    ['gives nothing', () => undefined],
  ];
  const unheardAfterTheLimit = async (call: () => Promise<unknown>) => {
    const unheard: unknown[] = [];
    const hear = (reason: unknown) => unheard.push(reason);
    process.on('unhandledRejection', hear);
    try {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
      await call().catch(() => undefined);
      await vi.advanceTimersByTimeAsync(keptTimeLimit() + 1);
      await new Promise((resolve) => setImmediate(resolve));
      return unheard;
    } finally {
      process.off('unhandledRejection', hear);
    }
  };
  it.each(breaking)('sendKept, a sender that %s', async (_name, send) => {
    expect(await unheardAfterTheLimit(() => sendKept(scope(), send as never))).toEqual([]);
  });
  it.each(breaking)('verifyKept, a reader that %s', async (_name, read) => {
    expect(await unheardAfterTheLimit(() => verifyKept(scope(), read as never, requestIdOf))).toEqual([]);
  });
});

// An order answered and not listed within a minute: its outcome is unknown until a list shows it,
// or the user orders again knowingly (a new request id), never settled by the wait.
describe('an order listed late', () => {
  const late = async () => {
    const svc = service();
    await sendKept(scope(), svc.send, { listedAs: (item) => item.id });
    const answeredAt = Date.now();
    vi.spyOn(Date, 'now').mockImplementation(() => answeredAt + LISTED_WITHIN_MS);
    expect(keptListedLate(scope())).toBe(true);
    return svc;
  };

  it.each([
    ['a list that shows what it made settles it', ['op-1'], true],
    ['a list without it settles nothing: the id stays', ['op-9'], false],
  ])('Verify outcome: %s', async (_case, listed, settled) => {
    const svc = await late();
    const read = vi.fn(async () => listed);
    const [a, b] = await Promise.all([verifyListed(scope(), read), verifyListed(scope(), read)]);
    expect(read).toHaveBeenCalledTimes(1);
    expect([a, b]).toEqual([settled, settled]);
    expect(keptId(scope())).toBe(settled ? null : svc.sent[0]);
  });

  it('Verify outcome with a list that cannot be read throws and keeps the id', async () => {
    const svc = await late();
    await expect(verifyListed(scope(), () => Promise.reject(new Error('down')))).rejects.toThrow('down');
    expect(keptId(scope())).toBe(svc.sent[0]);
  });

  // Answered (its item to be listed) and not listed a minute later, the order is sent again under
  // its id, and the service refuses that second send as sent (a 400, or a batch's rejection): that
  // send made nothing, but the first answer did make the item. Its id and what it made stay, so the
  // next press is still the same request, never a new order beside the item on its way.
  it.each([
    ['alone, refused with a 400', async (svc: ReturnType<typeof service>) => {
      await sendKept(scope(), svc.send, { listedAs: (item) => item.id }).catch(() => undefined);
    }],
    ['in a batch that rejects it', async (svc: ReturnType<typeof service>) => {
      await sendKeptTogether(['segment-1'], (key) => planKept(scope(key)), async (asked) => {
        svc.sent.push(asked[0]!.id);
        return { rejected: [asked[0]!.id] };
      }, (answer, _item, id) => ({ refused: answer.rejected.includes(id), listedAs: null }));
    }],
  ])('an answered order sent again %s keeps what its first answer made', async (_case, sendAgain) => {
    const svc = service(['answer', 'refuse']);
    await sendKept(scope(), svc.send, { listedAs: (item) => item.id });
    const answeredAt = Date.now();
    vi.spyOn(Date, 'now').mockImplementation(() => answeredAt + LISTED_WITHIN_MS);
    await sendAgain(svc);
    expect(svc.sent).toEqual([svc.sent[0], svc.sent[0]]);
    expect(keptId(scope())).toBe(svc.sent[0]);
    expect(keptListedLate(scope())).toBe(true);
  });

  it('Order again lets the id go only for an order whose outcome is unknown, and the next send is a new request', async () => {
    const svc = service(['hang']);
    const first = sendKept(scope(), svc.send, { listedAs: (item) => item.id });
    // On its way: not let go.
    expect(orderAgainKnowingly(scope())).toBe(false);
    svc.hanging.shift()!();
    await first;
    // Answered, not listed yet, within the minute: still on its way, not let go.
    expect(keptOnItsWay(scope())).toBe(true);
    expect(orderAgainKnowingly(scope())).toBe(false);
    const answeredAt = Date.now();
    vi.spyOn(Date, 'now').mockImplementation(() => answeredAt + LISTED_WITHIN_MS);
    expect(orderAgainKnowingly(scope())).toBe(true);
    await sendKept(scope(), svc.send, { listedAs: (item) => item.id });
    expect(new Set(svc.sent).size).toBe(2);
    expect(svc.made.size).toBe(2);
  });
});

describe('an order listed late, waiting its turn in a batch', () => {
  // A segment answered and not listed a minute later is asked again by a confirmed batch, behind
  // another segment still being sent: it is on its way again. Today the segment still offers "Order
  // again", and choosing it lets the earlier order's id go: the batch then leaves the segment out
  // as "ordered since" and the press made for it waits behind the batch, so the user who chose to
  // order again gets nothing ordered, and the earlier order, possibly made and charged, is no
  // longer followed by the page (its Verify outcome is gone).
  it('is on its way: no Order again is offered, none lets it go, and the batch sends it under its kept id', async () => {
    const svc = service(['answer', 'hang']);
    await sendKept(scope('segment-2'), svc.send, { listedAs: (item) => item.id });
    const answeredAt = Date.now();
    vi.spyOn(Date, 'now').mockImplementation(() => answeredAt + LISTED_WITHIN_MS);
    expect(keptListedLate(scope('segment-2'))).toBe(true);
    const batch = sendEachPlanned(['segment-1', 'segment-2'], (key) => planKept(scope(key)), (_key, id) => svc.send(id), undefined, undefined, { listedAs: (item) => item.id });
    await vi.waitFor(() => expect(svc.hanging).toHaveLength(1));
    expect(keptOnItsWay(scope('segment-2'))).toBe(true);
    expect(keptListedLate(scope('segment-2'))).toBe(false);
    expect(orderAgainKnowingly(scope('segment-2'))).toBe(false);
    svc.hanging.shift()!();
    await batch;
    expect(svc.sent).toEqual([svc.sent[0], svc.sent[1], svc.sent[0]]);
  });
});

describe('forEachAsAccount', () => {
  it('stops before the next request once another account signed in', async () => {
    const svc = service();
    const failure = await forEachAsAccount('alice', ['a', 'b', 'c'], async (key, i) => {
      const made = await sendKept(scope(key), svc.send);
      if (i === 0) setIdentity('bob');
      return made;
    }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(AccountChangedError);
    expect((failure as Error).message).toBe(ACCOUNT_CHANGED);
    expect(svc.sent).toHaveLength(1);
  });

  it('runs every step for the account that started it', async () => {
    expect(await forEachAsAccount('alice', [1, 2, 3], async (n) => n * 2)).toEqual([2, 4, 6]);
  });
});


// Two windows of one browser: two loads of the page (each its own module instance and page id)
// sharing one local store. A send in one is known to the other from its press until its answer,
// its refusal or its time limit, so the other neither orders it beside it nor settles it.
describe('two windows on one store', () => {
  const openWindow = async () => {
    vi.resetModules();
    const kept = await import('./keptRequest');
    (await import('./client')).setIdentity('alice');
    return kept;
  };
  const twoWindows = async () => ({ a: await openWindow(), b: await openWindow() });
  const film = scope('film');

  it('a send on its way in one window is on its way in the other: not sent, settled or let go there, and its receipt is read there', async () => {
    vi.useFakeTimers();
    const { a, b } = await twoWindows();
    const svc = service(['hang']);
    const sending = a.sendKept(film, svc.send, { receipt: { clips: ['c1'] }, listedAs: (item) => item.id });
    expect([b.keptInFlight(film), b.keptOnItsWay(film), b.keptUnsettled(film), b.keptListedLate(film)]).toEqual([true, true, false, false]);
    expect(b.keptReceipt(film)).toEqual({ clips: ['c1'] });
    expect(b.joinKept(film)).toBeNull();
    await expect(b.sendKept(film, svc.send)).rejects.toBeInstanceOf(b.OnItsWayError);
    const batch = await b.sendKeptTogether(['film'], (key) => b.planKept(scope(key)), async () => ({}), () => ({ refused: false, listedAs: null }));
    expect(batch.left).toEqual([{ item: 'film', why: b.ON_ITS_WAY }]);
    // What b reads of the service does not settle a's order while a still waits for its answer.
    b.forgetKept(film);
    expect(b.settleFromList(film, [{ id: 'op-1', requestId: svc.sent[0]! }], requestIdOf)).not.toBeNull();
    b.settleListed(film, ['op-1']);
    expect(b.orderAgainKnowingly(film)).toBe(false);
    expect(a.keptId(film)).toBe(svc.sent[0]);
    svc.hanging[0]!();
    await sending;
    expect(svc.sent).toHaveLength(1);
    // Answered there: on its way until listed, in both windows; its receipt is not kept past the answer.
    expect([b.keptInFlight(film), b.keptOnItsWay(film), b.keptReceipt(film)]).toEqual([false, true, null]);
  });

  it.each([
    ['its time limit passes (the window closed without unloading)', async () => { vi.setSystemTime(Date.now() + KEPT_TIME_LIMIT_MS + 1); }],
    ['the window unloads', async () => { window.dispatchEvent(new Event('pagehide')); }],
  ])('a send whose window is gone counts as a lost answer once %s: sent again there as the same request', async (_case, gone) => {
    vi.useFakeTimers();
    const { a, b } = await twoWindows();
    const svc = service(['hang']);
    void a.sendKept(film, svc.send, { receipt: 'r-1' }).catch(() => undefined);
    await gone();
    expect([b.keptInFlight(film), b.keptUnsettled(film), b.keptReceipt(film)]).toEqual([false, true, 'r-1']);
    await b.sendKept(film, svc.send);
    expect(svc.sent).toEqual([svc.sent[0], svc.sent[0]]);
    expect(svc.made.size).toBe(1);
  });

  it.each<{ name: string; fate: Behaviour; kept: boolean }>([
    { name: 'its answer lost (kept there, its outcome unknown)', fate: 'lose', kept: true },
    { name: 'answered', fate: 'answer', kept: false },
  ])('a press planned here before another window ordered it, $name, sends nothing here', async ({ fate, kept }) => {
    const { a, b } = await twoWindows();
    const svc = service([fate]);
    const plan = b.planKept(film);
    await a.sendKept(film, svc.send, { receipt: 'theirs' }).catch(() => undefined);
    await expect(b.sendKept(plan, svc.send, { receipt: 'mine' })).rejects.toBeInstanceOf(b.OrderedSinceError);
    expect(svc.sent).toHaveLength(1);
    expect(b.keptReceipt(film)).toBe(kept ? 'theirs' : null);
    // Pressed anew, the kept one is the same request, its receipt the other window's.
    if (kept) {
      await b.sendKept(b.planKept(film), svc.send);
      expect(svc.sent).toEqual([svc.sent[0], svc.sent[0]]);
    }
  });

  it('a press planned while its own send was on its way and lost here is still the same request', async () => {
    const { b } = await twoWindows();
    let lose!: () => void;
    const first = b.sendKept(film, () => new Promise<never>((_, reject) => { lose = () => reject(new ProductRequestError({ status: 0, message: 'Lost.' })); })).catch(() => undefined);
    const plan = b.planKept(film);
    lose();
    await first;
    expect(b.madeSince(plan)).toBe(false);
  });

  it('wakes the other window when a send starts and ends there, and when a mark of a window gone expires', async () => {
    vi.useFakeTimers();
    const { a, b } = await twoWindows();
    const { act, renderHook } = await import('@testing-library/react');
    const watched = renderHook(() => b.useKeptChanges());
    const svc = service(['hang']);
    const woken = async (step: () => unknown) => {
      const before = watched.result.current;
      await act(async () => { await step(); });
      return watched.result.current > before;
    };
    expect(await woken(() => void a.sendKept(film, svc.send).catch(() => undefined))).toBe(true);
    expect(await woken(() => { svc.hanging[0]!(); })).toBe(true);
    expect(b.keptInFlight(film)).toBe(false);
    // A window closed while sending, without unloading: its mark stays until its time limit.
    expect(await woken(() => {
      localStorage.setItem(STORE, JSON.stringify({ 'alice\noperation': { 'segment-9': { id: 'id-9', sending: { page: 'closed-page', until: Date.now() + KEPT_TIME_LIMIT_MS } } } }));
      // As another window's write is told here.
      window.dispatchEvent(new StorageEvent('storage', { key: STORE }));
    })).toBe(true);
    expect(b.keptInFlight(scope('segment-9'))).toBe(true);
    expect(await woken(() => vi.advanceTimersByTimeAsync(KEPT_TIME_LIMIT_MS - 10))).toBe(false);
    expect(await woken(() => vi.advanceTimersByTimeAsync(20))).toBe(true);
    expect([b.keptInFlight(scope('segment-9')), b.keptUnsettled(scope('segment-9'))]).toEqual([false, true]);
    watched.unmount();
  });

  it.each([
    ['a plain id', 'id-1', { id: 'id-1', answered: null }],
    ['an id with what its answer made', { id: 'id-2', made: ['op-2'], at: Date.now() }, { id: 'id-2', answered: ['op-2'] }],
  ])('reads a record an earlier version kept: %s', async (_case, entry, seen) => {
    localStorage.setItem(STORE, JSON.stringify({ 'alice\noperation': { film: entry } }));
    const { b } = await twoWindows();
    expect({ id: b.keptId(film), answered: b.keptAnswered(film) }).toEqual(seen);
    expect(b.keptInFlight(film)).toBe(false);
  });
});
