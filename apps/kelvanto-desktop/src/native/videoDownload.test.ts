import { createHash } from 'node:crypto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { EXPORT_LIMIT_MESSAGE } from './videoExport';
import {
  DOWNLOAD_CANCELLED, DOWNLOAD_FAILED, DOWNLOAD_TIMED_OUT, EMPTY_VIDEO, INCOMPLETE_VIDEO, INVALID_ADDRESS, INVALID_LOCAL_VIDEO, NOT_MP4, isLocalMediaPath, progressOf, saveVideoByAddress,
} from './videoDownload';

function recorder() {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const invoke = async <T,>(name: string, args: Record<string, unknown>): Promise<T> => {
    calls.push([name, args]);
    if (name === 'begin_video_export') return 'receipt-1' as T;
    if (name === 'finish_video_export') return '/home/u/Videos/film.mp4' as T;
    return null as T;
  };
  return { calls, invoke };
}

// An answer streaming the given pieces, with the given headers.
function answer(pieces: Uint8Array[], headers: Record<string, string>, status = 200): Response {
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const p of pieces) controller.enqueue(p);
      controller.close();
    },
  });
  return new Response(body, { status, headers });
}

const mp4 = (size: number, more: Record<string, string> = {}) => ({ 'Content-Type': 'video/mp4', 'Content-Length': String(size), ...more });

describe('saving a video given by address', () => {
  it('streams the download into the export as it arrives, with its progress', async () => {
    const { calls, invoke } = recorder();
    const seen: unknown[] = [];
    let asked: RequestInit | undefined;
    const fetcher = (async (_url: string, init?: RequestInit) => {
      asked = init;
      return answer([new Uint8Array(300_000), new Uint8Array(100)], mp4(300_100));
    }) as typeof fetch;
    const saved = await saveVideoByAddress('https://cdn.example.test/film.mp4', 'film.mp4', { invoke, fetcher, onProgress: (p) => seen.push(p) });
    expect(saved).toBe('/home/u/Videos/film.mp4');
    expect(asked).toMatchObject({ credentials: 'omit', referrerPolicy: 'no-referrer' });
    expect(calls.map(([n]) => n)).toEqual(['begin_video_export', 'append_video_export', 'append_video_export', 'append_video_export', 'finish_video_export']);
    expect(seen).toEqual([{ percent: 99 }, { percent: 100 }]);
  });

  it.each([
    ['an http address', 'http://cdn.example.test/a.mp4', undefined, INVALID_ADDRESS],
    ['a user name', 'https://me@cdn.example.test/a.mp4', undefined, INVALID_ADDRESS],
    ['another service path', '/v1/media/artifacts/x/output.mp4', undefined, INVALID_ADDRESS],
    ['a failed status', 'https://cdn.example.test/a.mp4', () => answer([], mp4(0), 404), DOWNLOAD_FAILED],
    ['another type', 'https://cdn.example.test/a.mp4', () => answer([new Uint8Array(4)], { 'Content-Type': 'text/html' }), NOT_MP4],
    ['a declared size above the limit', 'https://cdn.example.test/a.mp4', () => answer([new Uint8Array(4)], mp4(536_870_913)), EXPORT_LIMIT_MESSAGE],
    ['nothing received', 'https://cdn.example.test/a.mp4', () => answer([], { 'Content-Type': 'video/mp4' }), EMPTY_VIDEO],
    ['fewer bytes than declared', 'https://cdn.example.test/a.mp4', () => answer([new Uint8Array(10)], mp4(20)), INCOMPLETE_VIDEO],
  ])('refuses %s', async (_name, address, reply, message) => {
    const { calls, invoke } = recorder();
    const fetcher = (async () => reply!()) as unknown as typeof fetch;
    await expect(saveVideoByAddress(address, 'a.mp4', { invoke, fetcher })).rejects.toThrow(message);
    // Whatever began is aborted; nothing is finished.
    expect(calls.some(([n]) => n === 'finish_video_export')).toBe(false);
    if (calls.some(([n]) => n === 'begin_video_export')) expect(calls.at(-1)![0]).toBe('abort_video_export');
  });

  it.each([
    ['times out', 5, undefined, DOWNLOAD_TIMED_OUT],
    ['is cancelled', 60_000, 'cancel', DOWNLOAD_CANCELLED],
  ])('says so when the download %s', async (_name, timeoutMs, cancel, message) => {
    const { invoke } = recorder();
    const controller = new AbortController();
    const fetcher = ((_url: string, init?: RequestInit) => new Promise<Response>((_resolve, reject) => {
      init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
    })) as typeof fetch;
    const run = saveVideoByAddress('https://cdn.example.test/a.mp4', 'a.mp4', { invoke, fetcher, timeoutMs, signal: controller.signal });
    if (cancel) controller.abort();
    await expect(run).rejects.toThrow(message);
  });

  it.each([
    ['a chosen file', 'receipt-1', ['begin_video_export', 'fetch', 'append_video_export', 'finish_video_export'], '/home/u/Videos/film.mp4'],
    ['a cancelled save dialog', null, ['begin_video_export'], null],
  ])('downloads only after the save dialog, whose time does not count against the limit: %s', async (_case, receipt, order, saved) => {
    const seen: string[] = [];
    const invoke = async <T,>(name: string): Promise<T> => {
      seen.push(name);
      if (name === 'begin_video_export') {
        // The dialog stays open well past the time limit.
        await new Promise((resolve) => setTimeout(resolve, 20));
        return receipt as T;
      }
      return (name === 'finish_video_export' ? '/home/u/Videos/film.mp4' : null) as T;
    };
    const fetcher = (async (_url: string, init?: RequestInit) => {
      seen.push('fetch');
      if (init?.signal?.aborted) throw new DOMException('aborted', 'AbortError');
      return answer([new Uint8Array(8)], mp4(8));
    }) as typeof fetch;
    const run = saveVideoByAddress('https://cdn.example.test/a.mp4', 'film.mp4', { invoke, fetcher, timeoutMs: 5 });
    await expect(run).resolves.toBe(saved);
    expect(seen).toEqual(order);
  });

  it.each([
    ['/v1/short-video/local-media/run_local_a1/final/film', true],
    ['/v1/short-video/local-media/run_local_a1/videos/clip-2?v=' + 'a'.repeat(64), true],
    ['/v1/short-video/local-media/run_cloud_a1/final/film', false],
    ['/v1/short-video/local-media/run_local_a1/other/film', false],
    ['/v1/short-video/local-media/run_local_a1/final/film.mp4', false],
  ])('%s is a local-media path: %s', (path, want) => expect(isLocalMediaPath(path)).toBe(want));

  it.each([
    [512, 1024, { percent: 50 }],
    [3 * 1_048_576, null, { mebibytes: '3.0' }],
  ])('progress of %i of %s', (received, total, want) => expect(progressOf(received, total)).toEqual(want));
});

describe('a local run\'s video', () => {
  afterEach(() => vi.unstubAllGlobals());
  const film = new Uint8Array([0, 0, 0, 24, 102, 116, 121, 112]);
  const digest = createHash('sha256').update(film).digest('hex');
  it.each([
    ['its own SHA-256', digest, true],
    ['another SHA-256', 'b'.repeat(64), false],
    ['no version', '', true],
  ])('with %s in the address is saved: %s', async (_case, version, saved) => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(film, { headers: { 'Content-Type': 'video/mp4' } })));
    const { calls, invoke } = recorder();
    const run = saveVideoByAddress(`/v1/short-video/local-media/run_local_a1/final/film${version === '' ? '' : `?v=${version}`}`, 'film.mp4', { invoke });
    if (saved) await expect(run).resolves.toBe('/home/u/Videos/film.mp4');
    else {
      await expect(run).rejects.toThrow(INVALID_LOCAL_VIDEO);
      expect(calls).toEqual([]);
    }
  });
});
