// @vitest-environment jsdom
// An order whose answer was lost is kept under its id while the user goes on to order in many
// other productions, whose answered orders wait for a list to show them (the user left each before
// it did). Coming back, Retry is still the same request: one film is made and charged.
import { beforeEach, expect, it } from 'vitest';
import { ProductRequestError } from './errors';
import type { KeptScope } from './keptRequest';
import { openKeptWindow } from './keptWindowsTestKit';

const film = (drama: string): KeptScope => ({ store: 'kelvanto:test-requests:v1', kind: drama, key: 'film', account: 'alice' });

beforeEach(() => localStorage.clear());

it.each([10, 60])('a film whose answer was lost is ordered once by Retry after orders in %i other productions', async (others) => {
  const kept = await openKeptWindow();
  const made = new Map<string, string>();
  const order = (drama: string, lose = false) => async (id: string) => {
    made.set(id, drama);
    if (lose) throw new ProductRequestError({ status: 0, message: 'Lost.' });
    return { id: `film-${made.size}` };
  };
  await kept.sendKept(film('drama-1'), order('drama-1', true)).catch(() => undefined);
  for (let i = 0; i < others; i += 1) await kept.sendKept(film(`drama-${i + 2}`), order(`drama-${i + 2}`), { listedAs: (f) => f.id });
  expect(kept.keptUnsettled(film('drama-1'))).toBe(true);
  await kept.sendKept(film('drama-1'), order('drama-1'));
  expect([...made.values()].filter((d) => d === 'drama-1')).toHaveLength(1);
});
