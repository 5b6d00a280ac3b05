// @vitest-environment jsdom
// What a render of a production costs: its views ask, for each of its intents and for the
// production as a whole, whether an order is on its way. The store holds the production's kept
// orders beside those of other productions; each read of it parses all of them. A render does not
// read it again for every intent of the production.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { openKeptWindow } from './keptWindowsTestKit';

const STORE = 'kelvanto:test-requests:v1';

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

it.each([5, 60])('asking whether any of %i kept clips of a production is on its way reads the store a few times, not once or more per clip', async (clips) => {
  const kept = await openKeptWindow();
  const record = Object.fromEntries(Array.from({ length: clips }, (_, i) => [`segment-${i}`, { id: `id-${i}`, made: [`clip-${i}`], at: Date.now() - 120_000 }]));
  localStorage.setItem(STORE, JSON.stringify({ 'alice\ndrama-1': record, 'alice\ndrama-2': record }));
  const reads = vi.spyOn(Storage.prototype, 'getItem');
  expect(kept.anyKeptOnItsWay(STORE, 'drama-1', 'alice')).toBe(false);
  expect(reads.mock.calls.length).toBeLessThanOrEqual(4);
});
