// @vitest-environment jsdom
// Two windows of one browser (two loads of the page, each its own module instance) on one local
// store that refuses a write now and then, as a full store does. A window whose write was refused
// still sends from what it holds in memory; what another window stored meanwhile is what every
// window must go by.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ProductRequestError } from './errors';
import type { KeptScope } from './keptRequest';

const STORE = 'kelvanto:test-requests:v1';
const scope = (key: string): KeptScope => ({ store: STORE, kind: 'operation', key, account: 'alice' });

const openWindow = async () => {
  vi.resetModules();
  const kept = await import('./keptRequest');
  (await import('./client')).setIdentity('alice');
  return kept;
};

// A service that makes one item per request id and charges each; `hang` answers when let go,
// `lose` makes the item and loses the answer.
function service() {
  const made = new Map<string, { id: string; requestId: string; key: string }>();
  const hanging: Array<() => void> = [];
  const sender = (key: string, fate: 'answer' | 'hang' | 'lose' = 'answer') => (requestId: string) => {
    const item = made.get(requestId) ?? { id: `op-${made.size + 1}`, requestId, key };
    made.set(requestId, item);
    if (fate === 'lose') return Promise.reject(new ProductRequestError({ status: 0, message: 'Lost.' }));
    if (fate === 'hang') return new Promise<typeof item>((resolve) => hanging.push(() => resolve(item)));
    return Promise.resolve(item);
  };
  const madeFor = (key: string) => [...made.values()].filter((m) => m.key === key).length;
  return { sender, hanging, madeFor };
}

// The store refuses the next write (of `key`, or any), as a full one does.
const refuseWrites = (times: number, key?: string) => {
  const write = Storage.prototype.setItem;
  let left = times;
  return vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, k: string, v: string) {
    if (left > 0 && (key === undefined || k === key)) {
      left -= 1;
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    }
    write.call(this, k, v);
  });
};

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('a window whose write the store refused once', () => {
  it('does not send beside another window\'s order on its way, stored after the refusal', async () => {
    const a = await openWindow();
    const b = await openWindow();
    const svc = service();
    refuseWrites(1);
    // A's own send of segment 1: its mark could not be stored.
    void a.sendKept(scope('segment-1'), svc.sender('segment-1', 'hang')).catch(() => undefined);
    // B's send of segment 2 is stored with its mark, as the store takes writes again.
    void b.sendKept(scope('segment-2'), svc.sender('segment-2', 'hang')).catch(() => undefined);
    expect(b.keptInFlight(scope('segment-2'))).toBe(true);
    // A reads what the store holds: B's send of segment 2 is on its way.
    expect(a.keptInFlight(scope('segment-2'))).toBe(true);
    await a.sendKept(scope('segment-2'), svc.sender('segment-2')).catch(() => undefined);
    expect(svc.madeFor('segment-2')).toBe(1);
    svc.hanging.splice(0).forEach((go) => go());
  });

  it('does not write over another window\'s kept id with its older copy: a lost answer there is still sent again as the same request', async () => {
    const a = await openWindow();
    const b = await openWindow();
    const svc = service();
    refuseWrites(1);
    const sentA = a.sendKept(scope('segment-1'), svc.sender('segment-1', 'hang')).catch(() => undefined);
    // B's order of segment 2 goes out and its answer is lost: its id is kept in the store.
    await b.sendKept(scope('segment-2'), svc.sender('segment-2', 'lose')).catch(() => undefined);
    expect(b.keptUnsettled(scope('segment-2'))).toBe(true);
    // A's answer comes; A writes what it keeps.
    svc.hanging.splice(0).forEach((go) => go());
    await sentA;
    expect(b.keptUnsettled(scope('segment-2'))).toBe(true);
    // B asks again after its lost answer: the same request, one item.
    await b.sendKept(scope('segment-2'), svc.sender('segment-2'));
    expect(svc.madeFor('segment-2')).toBe(1);
  });
});

describe('a settle, shared by windows, refused by a full store', () => {
  it('a press planned in one window is not sent beside the other window\'s order answered there, though the store refused the settle', async () => {
    const a = await openWindow();
    const b = await openWindow();
    const svc = service();
    // B's confirmation is open for the film.
    const plan = b.planKept(scope('film'));
    // A orders the film and is answered; the store, full, refuses the write of its settle (its
    // mark on its way was taken).
    const ordered = a.sendKept(scope('film'), svc.sender('film'));
    refuseWrites(1, STORE);
    await ordered;
    // B's confirmation accepted: nothing goes beside A's order, whose settle B cannot see.
    const outcome = await b.sendKept(plan, svc.sender('film')).then(() => 'sent', (e: unknown) => (b.leftOut(e) ? 'left out' : 'failed'));
    expect(outcome).toBe('left out');
    expect(svc.madeFor('film')).toBe(1);
  });
});
