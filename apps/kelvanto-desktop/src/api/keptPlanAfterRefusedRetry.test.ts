// @vitest-environment jsdom
// An order whose answer was lost is kept under its id in two windows. The second window's user asks
// for it again (its confirmation open) while the first window's retry of that id is refused by the
// service (nothing made: no credit left, say). A refusal makes nothing, so the confirmation, once
// accepted, is the one order made; it must not be turned away as "ordered since".
import { beforeEach, expect, it } from 'vitest';
import type { KeptScope } from './keptRequest';
import { openKeptWindow } from './keptWindowsTestKit';

const film: KeptScope = { store: 'kelvanto:test-requests:v1', kind: 'drama-1', key: 'film', account: 'alice' };

beforeEach(() => localStorage.clear());

it.each([
  ['in another window', true],
  ['in the same window', false],
])('a confirmation planned before a retry the service refused is still sent: the retry %s', async (_case, twoWindows) => {
  const a = await openKeptWindow();
  // The first window's own error class: it tells a refusal by it.
  const { ProductRequestError } = await import('./errors');
  const b = twoWindows ? await openKeptWindow() : a;
  // The service makes (and charges) one film per request id it takes; the first send never reached it.
  const made = new Set<string>();
  let refuse = false;
  let calls = 0;
  const order = async (id: string) => {
    calls += 1;
    if (calls === 1) throw new ProductRequestError({ status: 0, message: 'Lost.' });
    if (refuse) throw new ProductRequestError({ status: 402, message: 'No credit left.', refused: true });
    made.add(id);
    return { id: `film-${made.size}` };
  };
  await a.sendKept(film, order).catch(() => undefined);
  expect(b.keptUnsettled(film)).toBe(true);
  // B's user asks again: its confirmation is open.
  const plan = b.planKept(film);
  // A retries the same id: refused, nothing made.
  refuse = true;
  await expect(a.sendKept(film, order)).rejects.toThrow('No credit left.');
  expect(a.keptId(film)).toBeNull();
  // Credit topped up; B's user confirms.
  refuse = false;
  const outcome = await b.sendKept(plan, order).then(() => 'sent', (e: unknown) => (e instanceof Error ? e.message : 'failed'));
  expect(outcome).toBe('sent');
  expect(made.size).toBe(1);
});
