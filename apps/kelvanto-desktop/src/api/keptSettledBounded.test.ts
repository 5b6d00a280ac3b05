// @vitest-environment jsdom
// What the store keeps of settled orders, which every window reads to tell a press planned before
// another window's order from a new one: a mark in place of each settled id, for a day, and owners
// holding an id not settled kept however many other owners come after them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { KeptScope } from './keptRequest';
import { openKeptWindow } from './keptWindowsTestKit';

const STORE = 'kelvanto:test-requests:v1';
const scope = (kind: string, key: string): KeptScope => ({ store: STORE, kind, key, account: 'alice' });
const stored = () => JSON.parse(localStorage.getItem(STORE) ?? '{}') as Record<string, Record<string, unknown>>;

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe('what is kept of settled orders', () => {
  it('stays bounded: settles older than a day leave nothing behind once the record is written again', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const kept = await openKeptWindow();
    for (let i = 0; i < 200; i += 1) await kept.sendKept(scope('operation', `segment-${i}`), async (id) => ({ id }));
    expect(Object.keys(stored()['alice\noperation'] ?? {})).toHaveLength(200);
    vi.setSystemTime(Date.now() + kept.SETTLED_KEPT_MS + 1);
    await kept.sendKept(scope('operation', 'segment-last'), async (id) => ({ id }));
    expect(Object.keys(stored()['alice\noperation'] ?? {})).toEqual(['segment-last']);
  });

  it.each([
    ['an id not settled (its answer lost) is kept past any number of other owners', 'lost', 600, true],
    ['a settle of today is kept past fifty other owners', 'settled', 120, true],
    ['a settle of today goes past five hundred other owners', 'settled', 600, false],
  ] as const)('%s', async (_case, fate, others, keptThere) => {
    const kept = await openKeptWindow();
    await kept.sendKept(scope('drama-1', 'film'), async () => {
      if (fate === 'lost') throw new Error('Lost.');
      return { id: 'film-1' };
    }).catch(() => undefined);
    for (let i = 0; i < others; i += 1) await kept.sendKept(scope(`drama-${i + 2}`, 'film'), async (id) => ({ id }));
    expect('alice\ndrama-1' in stored()).toBe(keptThere);
  });
});

describe('a plan older than settles are kept', () => {
  it.each([
    ['nothing kept for it since', false, 'too old'],
    ['an id kept by another window since, its answer lost', true, 'ordered since'],
  ] as const)('is not sent: %s', async (_case, keptSince, why) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const a = await openKeptWindow();
    const b = await openKeptWindow();
    const plan = b.planKept(scope('drama-1', 'film'));
    if (keptSince) await a.sendKept(scope('drama-1', 'film'), async () => { throw new Error('Lost.'); }).catch(() => undefined);
    vi.setSystemTime(Date.now() + b.SETTLED_KEPT_MS + 1);
    let sent = 0;
    const outcome = await b.sendKept(plan, async () => ({ id: `film-${(sent += 1)}` })).then(() => 'sent', (e: unknown) => (e instanceof b.OrderedSinceError ? e.message : 'failed'));
    expect(outcome).toBe(why === 'too old' ? b.PLAN_TOO_OLD : b.ORDERED_SINCE);
    expect(sent).toBe(0);
  });

});
