// @vitest-environment jsdom
// Two windows (two loads of the page) on one store: a confirmed batch of sixty in one, while the
// other window orders one other item of the same production. Every item of the batch is ordered once; none is left out as ordered since.
import { beforeEach, expect, it } from 'vitest';
import type { KeptScope } from './keptRequest';
import { openKeptWindow } from './keptWindowsTestKit';

const scope = (key: string): KeptScope => ({ store: 'kelvanto:test-requests:v1', kind: 'drama-1', key, account: 'alice' });

beforeEach(() => localStorage.clear());

it.each([
  ['late in the batch', 50],
  ['early in the batch', 20],
])('a batch of sixty clips sends every clip though another window ordered another clip %s', async (_case, at) => {
  const a = await openKeptWindow();
  const b = await openKeptWindow();
  const plans = Array.from({ length: 60 }, (_, i) => a.planKept(scope(`segment-${i}`)));
  const made = new Map<string, number>();
  const left: string[] = [];
  await a.sendEachPlanned(
    plans,
    (plan) => plan,
    async (plan) => {
      made.set(plan.scope.key, (made.get(plan.scope.key) ?? 0) + 1);
      if (made.size === at) await b.sendKept(scope('segment-extra'), async () => ({ id: 'extra' }));
      return { id: plan.scope.key };
    },
    undefined,
    (plan, why) => left.push(`${plan.scope.key}: ${why}`),
  );
  expect(left).toEqual([]);
  expect(made.size).toBe(60);
});

it('a batch of talking segments confirmed in one window sends every segment though another window\'s batch of another production ran meanwhile', async () => {
  const a = await openKeptWindow();
  const b = await openKeptWindow();
  // Every talking operation of the account is of one family, whatever its production.
  const segment = (production: string, i: number): KeptScope => ({ store: 'kelvanto:test-requests:v1', kind: 'talking-operation', key: JSON.stringify([production, 'segment', `s-${i}`]), account: 'alice' });
  const made: string[] = [];
  const send = async (plan: { scope: KeptScope }) => {
    made.push(plan.scope.key);
    return { id: plan.scope.key };
  };
  // A's batch of ten is confirmed; its inputs are still being saved while B's batch of fifty goes.
  const plansA = Array.from({ length: 10 }, (_, i) => a.planKept(segment('p-1', i)));
  await b.sendEachPlanned(Array.from({ length: 50 }, (_, i) => b.planKept(segment('p-2', i))), (plan) => plan, send);
  const left: string[] = [];
  await a.sendEachPlanned(plansA, (plan) => plan, send, undefined, (plan, why) => left.push(`${plan.scope.key}: ${why}`));
  expect(left).toEqual([]);
  expect(made.filter((key) => key.includes('p-1'))).toHaveLength(10);
});
