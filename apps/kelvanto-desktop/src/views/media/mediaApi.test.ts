// The studio's client functions that no screen shows yet: each answer passes its checks or fails.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { InvalidAnswerError, MEDIA_LOAD_FAILED } from './validate';
import { imageReference } from './dramaCloud';
import { applyPlan, setOutput } from './dramaFilm';
import { ACTION_TIME_LIMIT_MS, saveDramaProject, actOnTalkingOperation, deleteDramaProject, deleteTalkingProduction, getTalkingAsset, readDramaAsset, startDramaGeneration, talkingPlayback, uploadSource } from './mediaApi';
import { generateKeywords, getShortVideoRun } from './autoedit';

const DRAMA = '0b6b8c1e-1111-4222-8333-444455556666';
const sha = 'c'.repeat(64);

function answer(body: unknown) {
  const seen: string[] = [];
  vi.stubGlobal('fetch', vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    seen.push(`${init?.method ?? 'GET'} ${new URL(String(input)).pathname}`);
    return new Response(JSON.stringify(body), { headers: { 'Content-Type': 'application/json' } });
  }));
  return seen;
}

afterEach(() => vi.unstubAllGlobals());

const cases: Array<[string, () => Promise<unknown>, unknown, boolean]> = [
  ['a talking asset', () => getTalkingAsset('a1'), { asset: { id: 'a1', sha256: sha, bytes: 3, mimeType: 'image/png' } }, true],
  ['another talking asset', () => getTalkingAsset('a1'), { asset: { id: 'a2', sha256: sha, bytes: 3, mimeType: 'image/png' } }, false],
  ['a talking playback', () => talkingPlayback('a1'), { schemaVersion: 1, id: 'a1', sha256: sha, mimeType: 'video/mp4', bytes: 10 }, true],
  ['a playback of another type', () => talkingPlayback('a1'), { schemaVersion: 1, id: 'a1', sha256: sha, mimeType: 'video/webm', bytes: 10 }, false],
  ['an empty playback', () => talkingPlayback('a1'), { schemaVersion: 1, id: 'a1', sha256: sha, mimeType: 'video/mp4', bytes: 0 }, false],
  ['a confirmed operation', () => actOnTalkingOperation('op1', 'confirm'), { operation: { id: 'op1', kind: 'segment', state: 'queued' } }, true],
  ['another operation', () => actOnTalkingOperation('op1', 'stop'), { operation: { id: 'op2', kind: 'segment', state: 'stopped' } }, false],
  ['a production deleted', () => deleteTalkingProduction('p1', 4), { schemaVersion: 1, id: 'p1', revision: 5, state: 'deleted' }, true],
  ['a production deleted at another revision', () => deleteTalkingProduction('p1', 4), { schemaVersion: 1, id: 'p1', revision: 4, state: 'deleted' }, false],
  ['a drama deleted', () => deleteDramaProject(DRAMA, 2), { schemaVersion: 1, id: DRAMA, revision: 3, state: 'deleted' }, true],
  ['a drama delete of another one', () => deleteDramaProject(DRAMA, 2), { schemaVersion: 1, id: 'x', revision: 3, state: 'deleted' }, false],
  ['a started generation', () => startDramaGeneration(DRAMA), { schemaVersion: 1, id: DRAMA, job: { id: 'j1', kind: 'clip', state: 'queued' } }, true],
  ['a generation in an unknown state', () => startDramaGeneration(DRAMA), { schemaVersion: 1, id: DRAMA, job: { id: 'j1', kind: 'clip', state: 'lost' } }, false],
  ['a short-video run', () => getShortVideoRun('run_local_a1'), { run: { id: 'run_local_a1', status: 'completed' } }, true],
  ['another run', () => getShortVideoRun('run_local_a1'), { run: { id: 'run_local_b2', status: 'completed' } }, false],
  ['generated keywords', () => generateKeywords('news'), { keywords: ['city skyline', 'weather map'] }, true],
  ['generated keywords breaking the rule', () => generateKeywords('news'), { keywords: ['天气', 'weather'] }, false],
];

describe('client answers', () => {
  it.each(cases)('%s', async (_name, call, body, ok) => {
    answer(body);
    if (ok) await call();
    else await expect(call()).rejects.toSatisfy((e: unknown) => e instanceof InvalidAnswerError || (e instanceof Error && /Invalid cloud production response/.test(e.message)));
  });

  it('sends a deletion with the revision it removes to the production it names', async () => {
    const seen = answer({ schemaVersion: 1, id: 'p1', revision: 5, state: 'deleted' });
    await deleteTalkingProduction('p1', 4);
    expect(seen).toEqual(['POST /v1/talking-productions/p1/delete']);
  });
});

describe('cloud asset content', () => {
  it.each([
    ['its record', { bytes: 4, mimeType: 'audio/wav', sha256: null }, true],
    ['another size', { bytes: 5, mimeType: 'audio/wav', sha256: null }, false],
    ['another type', { bytes: 4, mimeType: 'video/mp4', sha256: null }, false],
  ])('bytes read against %s', async (_name, record, ok) => {
    const seen: string[] = [];
    vi.stubGlobal('fetch', vi.fn(async (input: RequestInfo | URL) => {
      seen.push(new URL(String(input)).pathname);
      return new Response(new Uint8Array([1, 2, 3, 4]), { headers: { 'Content-Type': 'audio/wav' } });
    }));
    const read = readDramaAsset('0b6b8c1e-1111-4222-8333-444455556666', record);
    if (ok) expect((await read).size).toBe(4);
    else await expect(read).rejects.toThrow(MEDIA_LOAD_FAILED);
    expect(seen).toEqual(['/v1/drama/cloud/assets/0b6b8c1e-1111-4222-8333-444455556666/content']);
  });
});

// A recording may be hundreds of megabytes: it goes up as the file itself, never read whole into
// the page first.
describe('source upload', () => {
  it('sends the file as it is, without reading it into memory', async () => {
    const file = new File([new Uint8Array(16)], 'interview.m4a', { type: 'audio/mp4' });
    const read = vi.spyOn(file, 'arrayBuffer');
    let body: unknown = null;
    vi.stubGlobal('fetch', vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      body = init?.body;
      const url = new URL(String(input));
      const source = { id: 'src-1', name: url.searchParams.get('name'), mimeType: url.searchParams.get('type'), bytes: 16 };
      return new Response(JSON.stringify({ source }), { headers: { 'Content-Type': 'application/json' } });
    }));
    await uploadSource(file, 'recording');
    expect(body).toBe(file);
    expect(read).not.toHaveBeenCalled();
  });
});

// A drama request the service never answers is given up, so Save and "Generate clips" come back.
describe('drama requests that are never answered', () => {
  it.each<[string, () => Promise<unknown>]>([
    ['the document save', () => saveDramaProject({ id: DRAMA } as Parameters<typeof saveDramaProject>[0])],
    ['a plan applied', () => applyPlan(DRAMA, 3, { id: 'plan-1', title: '', summary: '' } as Parameters<typeof applyPlan>[2])],
    ['an output hidden', () => setOutput('clip', 'clip-1', 'hide')],
    ['an image reference', () => imageReference('asset-1')],
  ])('%s gives up after the time limit', async (_name, call) => {
    vi.useFakeTimers();
    try {
      vi.stubGlobal('fetch', vi.fn((_input: RequestInfo | URL, init?: RequestInit) => new Promise((_resolve, reject) => {
        init?.signal?.addEventListener('abort', () => reject(init.signal!.reason ?? new DOMException('Aborted', 'AbortError')));
      })));
      const given = call().then(() => 'answered', () => 'given up');
      await vi.advanceTimersByTimeAsync(ACTION_TIME_LIMIT_MS + 1000);
      expect(await given).toBe('given up');
    } finally {
      vi.useRealTimers();
    }
  });
});
