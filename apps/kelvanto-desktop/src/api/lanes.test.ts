import { describe, expect, it } from 'vitest';
import { Lane } from './lanes';
import { usesMetadataLane } from './client';

function gate() {
  let open!: () => void;
  const promise = new Promise<void>((resolve) => (open = resolve));
  return { promise, open };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('Lane', () => {
  it.each([
    [1, 3],
    [2, 4],
  ])('capacity %i runs that many at once, the rest in arrival order', async (capacity, total) => {
    const lane = new Lane(capacity);
    const gates = Array.from({ length: total }, gate);
    const started: number[] = [];
    const runs = gates.map((g, i) => lane.run(async () => {
      started.push(i);
      await g.promise;
      return i;
    }));
    await tick();
    expect(started).toEqual([...Array(capacity).keys()]);
    expect(lane.queued).toBe(total - capacity);
    gates[0]!.open();
    await tick();
    expect(started).toEqual([...Array(capacity + 1).keys()]);
    gates.forEach((g) => g.open());
    expect(await Promise.all(runs)).toEqual([...Array(total).keys()]);
    expect(lane.active).toBe(0);
  });

  it('lets an aborted waiter leave at once', async () => {
    const lane = new Lane(1);
    const first = gate();
    const running = lane.run(() => first.promise);
    const controller = new AbortController();
    const waiting = lane.run(async () => 'never', controller.signal);
    const after = lane.run(async () => 'next');
    controller.abort();
    await expect(waiting).rejects.toMatchObject({ name: 'AbortError' });
    expect(lane.queued).toBe(1);
    first.open();
    await running;
    expect(await after).toBe('next');
  });

  it('frees its place when the work fails', async () => {
    const lane = new Lane(1);
    await expect(lane.run(async () => { throw new Error('x'); })).rejects.toThrow('x');
    expect(await lane.run(async () => 1)).toBe(1);
  });
});

describe('usesMetadataLane', () => {
  it.each([
    ['/v1/drama/projects', true],
    ['/v1/talking/config', true],
    ['/v1/drama/cloud/assets/0b6b8c1e-0000-4000-8000-000000000000/playback', false],
    ['/v1/drama/cloud/assets/0b6b8c1e-0000-4000-8000-000000000000/playback-content', false],
    ['/v1/sessions', false],
  ])('%s -> %s', (path, want) => expect(usesMetadataLane(path)).toBe(want));
});
