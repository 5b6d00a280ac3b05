import { describe, expect, it } from 'vitest';
import { coalescing } from './coalescing';

describe('coalescing', () => {
  it('runs one load at a time and once more for any number of requests meanwhile', async () => {
    const gates: Array<() => void> = [];
    let runs = 0;
    const reload = coalescing(() => {
      runs += 1;
      return new Promise<void>((resolve) => gates.push(resolve));
    });
    const first = reload();
    void reload();
    void reload();
    expect(runs).toBe(1);
    gates.shift()!();
    await Promise.resolve();
    await Promise.resolve();
    expect(runs).toBe(2);
    gates.shift()!();
    await first;
    expect(runs).toBe(2);
    void reload();
    expect(runs).toBe(3);
  });

  it('keeps working after a load fails', async () => {
    let calls = 0;
    const reload = coalescing(async () => {
      calls += 1;
      if (calls === 1) throw new Error('offline');
    });
    await expect(reload()).rejects.toThrow('offline');
    await reload();
    expect(calls).toBe(2);
  });
});
