// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { readVideoArtifact } from './artifacts';

const OUTPUT = '/v1/media/artifacts/0b4a0c55-8f3e-4d2a-9b1c-2f6f0e7a9c11/output.mp4';
const ASSET = (n: number) => `/v1/drama/assets/00000000-0000-4000-8000-00000000000${n}`;

// A native side whose reads never answer, as a large read over a slow service does.
function hangingBridge() {
  const invoke = vi.fn(() => new Promise<never>(() => undefined));
  window.__KELVANTO_BRIDGE__ = { invoke } as unknown as NonNullable<Window['__KELVANTO_BRIDGE__']>;
  return invoke;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('readVideoArtifact', () => {
  afterEach(() => {
    delete window.__KELVANTO_BRIDGE__;
  });

  it.each([
    ['a job output, read outside the queue', OUTPUT],
    ['a drama asset, read in the queue', ASSET(1)],
  ])('an aborted read of %s fails at once, before the native side answers', async (_name, path) => {
    hangingBridge();
    const abort = new AbortController();
    const read = readVideoArtifact(path, 'user', null, abort.signal);
    const outcome = read.then(() => 'resolved', (error: Error) => error.name);
    await settle();
    abort.abort();
    await settle();
    await expect(Promise.race([outcome, Promise.resolve('pending')])).resolves.toBe('AbortError');
  });

  it('an aborted queued read gives its place to the next one', async () => {
    const invoke = hangingBridge();
    const first = new AbortController();
    void readVideoArtifact(ASSET(1), 'user', null, first.signal).catch(() => undefined);
    void readVideoArtifact(ASSET(2), 'user', null).catch(() => undefined);
    void readVideoArtifact(ASSET(3), 'user', null).catch(() => undefined);
    await settle();
    expect(invoke).toHaveBeenCalledTimes(2);
    first.abort();
    await settle();
    expect(invoke).toHaveBeenCalledTimes(3);
    expect(invoke.mock.calls.at(-1)).toEqual(['read_video_artifact', { path: ASSET(3), identity: 'user', maxBytes: null }]);
  });
});
