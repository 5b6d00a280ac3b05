// @vitest-environment jsdom
// Two windows (two loads of the page) on one store: a press planned in one, another window's
// settles of the same and of many other orders of the family in between. A settle after the plan
// still leaves the plan out, whatever came after it; one before the plan does not.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { KeptScope } from './keptRequest';

const scope = (key: string): KeptScope => ({ store: 'kelvanto:test-requests:v1', kind: 'operation', key, account: 'alice' });

// Each window loads the page's modules afresh, signed in as alice.
async function twoWindows() {
  const load = async () => {
    vi.resetModules();
    const kept = await import('./keptRequest');
    (await import('./client')).setIdentity('alice');
    return kept;
  };
  return [await load(), await load()] as const;
}

beforeEach(() => localStorage.clear());

describe('a plan and another window\'s settles of many orders of the family', () => {
  it.each([
    ['the film settled there after the plan, sixty other orders since', 'after', 60, 'left out'],
    ['the film settled there before the plan, forty-seven other orders since', 'before', 47, 'sent'],
  ] as const)('%s', async (_case, when, others, fate) => {
    const [a, b] = await twoWindows();
    let made = 0;
    const order = async () => ({ id: `op-${(made += 1)}` });
    let plan = when === 'after' ? b.planKept(scope('film')) : null;
    await a.sendKept(scope('film'), order);
    plan ??= b.planKept(scope('film'));
    for (let i = 0; i < others; i += 1) await a.sendKept(scope(`segment-${i}`), order);
    const film = made;
    const outcome = await b.sendKept(plan, order).then(() => 'sent', (e: unknown) => (e instanceof b.OrderedSinceError ? 'left out' : 'failed'));
    expect(outcome).toBe(fate);
    expect(made - film).toBe(fate === 'sent' ? 1 : 0);
  });
});

describe('a batch in one window of sixty orders of one family', () => {
  it('sends every item it planned at its confirmation, its own settles meanwhile', async () => {
    const [a] = await twoWindows();
    const plans = Array.from({ length: 60 }, (_, i) => a.planKept(scope(`segment-${i}`)));
    let made = 0;
    const left: string[] = [];
    await a.sendEachPlanned(plans, (plan) => plan, async (plan) => ({ id: `op-${(made += 1)}`, key: plan.scope.key }), undefined, (plan, why) => left.push(`${plan.scope.key}: ${why}`));
    expect(left).toEqual([]);
    expect(made).toBe(60);
  });
});
