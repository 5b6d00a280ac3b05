// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mediaRead, setIdentity } from '../api/client';
import { readVideoArtifact } from './artifacts';

const OUTPUT = '/v1/media/artifacts/0b4a0c55-8f3e-4d2a-9b1c-2f6f0e7a9c11/output.mp4';
const ASSET = (n: number) => `/v1/drama/assets/00000000-0000-4000-8000-00000000000${n}`;

// A native side whose reads answer only when told, as a large read over a slow service does;
// each test's reads are answered when it ends, so that none holds a place in the queue after it.
let answers: Array<(bytes: Uint8Array) => void> = [];
function hangingBridge() {
  const invoke = vi.fn(() => new Promise<Uint8Array>((resolve) => answers.push(resolve)));
  window.__KELVANTO_BRIDGE__ = { invoke } as unknown as NonNullable<Window['__KELVANTO_BRIDGE__']>;
  return invoke;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('readVideoArtifact', () => {
  afterEach(async () => {
    for (const answer of answers) answer(new Uint8Array([1]));
    answers = [];
    await settle();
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

  // The native read goes on after its caller left: its place is kept until it has ended, so that
  // no more than two native reads run however many callers give up.
  it('an aborted queued read keeps its place until its native read has ended', async () => {
    const invoke = hangingBridge();
    const callers = [1, 2, 3, 4, 5, 6].map(() => new AbortController());
    const outcomes = callers.map((caller, i) => readVideoArtifact(ASSET(i + 1), 'user', null, caller.signal).then(() => 'read', (error: Error) => error.name));
    await settle();
    for (const caller of callers) caller.abort();
    await settle();
    expect(await Promise.all(outcomes)).toEqual(Array(6).fill('AbortError'));
    expect(invoke).toHaveBeenCalledTimes(2);
    const next = readVideoArtifact(ASSET(7), 'user', null);
    await settle();
    expect(invoke).toHaveBeenCalledTimes(2);
    answers.shift()!(new Uint8Array([1]));
    await settle();
    expect(invoke).toHaveBeenCalledTimes(3);
    expect(invoke.mock.calls.at(-1)).toEqual(['read_video_artifact', { path: ASSET(7), identity: 'user', maxBytes: null }]);
    answers.pop()!(new Uint8Array([1]));
    await expect(next).resolves.toBeInstanceOf(Blob);
  });

  it.each([OUTPUT, ASSET(1)])('a read of %s whose account changed before its answer fails as an abort', async (path) => {
    hangingBridge();
    setIdentity('alpha');
    const read = mediaRead(path, { video: true });
    await settle();
    setIdentity('beta');
    answers.shift()!(new Uint8Array([1]));
    await expect(read).rejects.toMatchObject({ name: 'AbortError', message: 'The account changed.' });
    setIdentity('');
  });
});
