// @vitest-environment jsdom
// The count of orders made, which every window reads to tell a press planned before another
// window's order from a new one, kept on this computer beside the kept ids.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const STORE = 'kelvanto:test-requests:v1';
const MADE_KEY = 'kelvanto:kept-made:v1';

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('the count of orders made', () => {
  it('stays bounded: orders long settled leave no count behind without end', async () => {
    vi.resetModules();
    const { sendKept } = await import('./keptRequest');
    (await import('./client')).setIdentity('alice');
    for (let i = 0; i < 200; i += 1) await sendKept({ store: STORE, kind: 'operation', key: `segment-${i}`, account: 'alice' }, async (id) => ({ id }));
    // Nothing is kept any more; the count's record holds at most as many entries as a kept record.
    expect(Object.keys(JSON.parse(localStorage.getItem(STORE) ?? '{}') as object)).toEqual([]);
    const counts = Object.values(JSON.parse(localStorage.getItem(MADE_KEY) ?? '{}') as Record<string, Record<string, number>>);
    expect(counts.reduce((n, c) => n + Object.keys(c).length, 0)).toBeLessThanOrEqual(50);
  });
});
