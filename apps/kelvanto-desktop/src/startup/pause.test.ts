import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pause } from './pause';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('a pause of the start-up wait', () => {
  it('leaves no listener on its signal once it has passed, however many there were', async () => {
    const signal = new AbortController().signal;
    const added = vi.spyOn(signal, 'addEventListener');
    const removed = vi.spyOn(signal, 'removeEventListener');
    for (let i = 0; i < 200; i++) {
      const done = pause(3_000, signal);
      await vi.advanceTimersByTimeAsync(3_000);
      await done;
    }
    expect(added).toHaveBeenCalledTimes(200);
    expect(removed.mock.calls.map(([type, listener]) => [type, listener])).toEqual(added.mock.calls.map(([type, listener]) => [type, listener]));
  });

  it.each([
    ['during the pause', false],
    ['before it began', true],
  ])('ends at once with the reason when called off %s', async (_when, before) => {
    const controller = new AbortController();
    const reason = new Error('left');
    if (before) controller.abort(reason);
    const done = pause(60_000, controller.signal);
    const outcome = expect(done).rejects.toBe(reason);
    if (!before) controller.abort(reason);
    await outcome;
    expect(vi.getTimerCount()).toBe(0);
  });
});
