// @vitest-environment jsdom
// An order answered and not listed yet, as the store keeps it (what the answer made and when),
// read after the computer's clock was put back since: the time of its answer lies ahead. Its wait
// for a list lasts LISTED_WITHIN_MS at most, as for one answered a while ago; it is not held on its
// way (its button held back, its view reading the list again) until the clock catches up.
import { beforeEach, expect, it } from 'vitest';
import { openKeptWindow } from './keptWindowsTestKit';

const DAY_MS = 24 * 60 * 60 * 1000;
const film = { store: 'kelvanto:test-requests:v1', kind: 'production', key: 'drama-1', account: 'alice' };

beforeEach(() => localStorage.clear());

it.each([
  ['ten seconds ago', -10_000, true],
  ['two minutes ago', -120_000, false],
  ['a day ahead (clock put back since)', DAY_MS, false],
  ['a year ahead (clock put back since)', 365 * DAY_MS, false],
])('an order answered %s', async (_case, at, onItsWay) => {
  const kept = await openKeptWindow();
  localStorage.setItem(film.store, JSON.stringify({ 'alice\nproduction': { 'drama-1': { id: 'id-1', made: ['p-1'], at: Date.now() + at } } }));
  expect(kept.keptOnItsWay(film)).toBe(onItsWay);
  // Past its wait, its outcome is to be verified, and a press asks again under its id.
  expect(kept.keptListedLate(film)).toBe(!onItsWay);
});
