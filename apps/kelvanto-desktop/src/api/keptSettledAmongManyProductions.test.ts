// @vitest-environment jsdom
// Two windows (two loads of the page) on one store. A confirmation is open in one window while the
// other orders the same and then works on many other productions (each its own family of orders),
// more than the store keeps owners of orders for.
import { beforeEach, expect, it } from 'vitest';
import type { KeptScope } from './keptRequest';
import { openKeptWindow } from './keptWindowsTestKit';

const STORE = 'kelvanto:test-requests:v1';
const scope = (kind: string, key: string): KeptScope => ({ store: STORE, kind, key, account: 'alice' });

beforeEach(() => localStorage.clear());

it.each([
  ['nothing of the drama settled before the press', false, false],
  ['a clip of the drama settled before the press', true, false],
  ['a clip of the drama settled after the other productions', false, true],
])('a film confirmed after another window ordered it and went on to sixty other productions is not ordered again: %s', async (_case, before, after) => {
  const a = await openKeptWindow();
  const b = await openKeptWindow();
  let made = 0;
  const order = async () => ({ id: `op-${(made += 1)}` });
  if (before) await a.sendKept(scope('drama-1', 'segment-1'), order);
  // B's confirmation of the film is open.
  const plan = b.planKept(scope('drama-1', 'film'));
  await a.sendKept(scope('drama-1', 'film'), order);
  for (let i = 0; i < 60; i += 1) await a.sendKept(scope(`drama-${i + 2}`, 'film'), order);
  if (after) await a.sendKept(scope('drama-1', 'segment-2'), order);
  const films = made;
  const outcome = await b.sendKept(plan, order).then(() => 'sent', (e: unknown) => (e instanceof b.OrderedSinceError ? 'left out' : 'failed'));
  expect(outcome).toBe('left out');
  expect(made).toBe(films);
});
