// @vitest-environment jsdom
// Two windows (two loads of the page) on one store, full or not. An order whose answer was lost is kept
// under its id in both; the second window's confirmation of it is open (to ask again under that
// id) while the first window asks again and is answered. A full store refuses the first write of
// that settle and takes the next.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { ProductRequestError } from './errors';
import type { KeptScope } from './keptRequest';
import { openKeptWindow } from './keptWindowsTestKit';

const film: KeptScope = { store: 'kelvanto:test-requests:v1', kind: 'drama-1', key: 'film', account: 'alice' };

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

it.each([
  ['its settle written', 0],
  ['the first write of its settle refused', 1],
])('a confirmation planned on an order whose answer was lost sends nothing once another window\'s retry settled it: %s', async (_case, refused) => {
  const a = await openKeptWindow();
  const b = await openKeptWindow();
  // The service makes (and charges) one film per request id.
  const made = new Set<string>();
  const order = (lose: boolean) => async (id: string) => {
    made.add(id);
    if (lose) throw new ProductRequestError({ status: 0, message: 'Lost.' });
    return { id: `film-${made.size}` };
  };
  await a.sendKept(film, order(true)).catch(() => undefined);
  expect(b.keptUnsettled(film)).toBe(true);
  // B's user asks again: its confirmation is open.
  const plan = b.planKept(film);
  // A asks again and is answered; a full store refuses the first write of that settle.
  const retried = a.sendKept(film, order(false));
  const write = Storage.prototype.setItem;
  let refuse = refused;
  vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, k: string, v: string) {
    if (k === film.store && refuse > 0) {
      refuse -= 1;
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    }
    write.call(this, k, v);
  });
  await retried;
  // B's confirmation accepted: the film was made since (or, its settle unseen, is on its way there):
  // nothing is ordered again.
  const outcome = await b.sendKept(plan, order(false)).then(() => 'sent', (e: unknown) => (b.leftOut(e) ? 'left out' : 'failed'));
  expect(outcome).toBe('left out');
  expect(made.size).toBe(1);
});
