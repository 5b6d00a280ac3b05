// @vitest-environment jsdom
// Another window's send as its mark tells it, the computer's clock put back since the mark was
// written: a send lasts its time limit at most, so a mark whose end lies further ahead than that is
// over (its answer may have been lost), and nothing waits for it.
import { beforeEach, expect, it, vi } from 'vitest';

const MINUTE = 60_000;

beforeEach(() => localStorage.clear());

it.each([
  ['20 s ahead, within its 30 s limit', 20_000, 30_000, true],
  ['an hour ahead, past its 30 s limit', 60 * MINUTE, 30_000, false],
  ['an hour ahead, within an upload\'s two-hour limit', 60 * MINUTE, 120 * MINUTE, true],
])('a mark whose end is %s', async (_case, ahead, limit, onItsWay) => {
  vi.resetModules();
  const kept = await import('./keptRequest');
  (await import('./client')).setIdentity('alice');
  const scope = { store: 'kelvanto:test-requests:v1', kind: 'operation', key: 'film', account: 'alice' };
  localStorage.setItem(scope.store, JSON.stringify({ 'alice\noperation': { film: { id: 'id-1', sending: { page: 'other-page', until: Date.now() + ahead, limit } } } }));
  expect(kept.keptInFlight(scope)).toBe(onItsWay);
  // Over, the order's outcome is to be verified under its id; still on its way, nothing goes beside it.
  expect(kept.keptUnsettled(scope)).toBe(!onItsWay);
  const sent = await kept.sendKept(scope, async (id) => id).catch((e: unknown) => (e instanceof kept.OnItsWayError ? 'held back' : 'failed'));
  expect(sent).toBe(onItsWay ? 'held back' : 'id-1');
});
