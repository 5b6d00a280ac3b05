import { afterEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../i18n/locale';
import { DOWNLOAD_CANCELLED, DOWNLOAD_TIMED_OUT, DOWNLOAD_TIME_LIMIT_MS, isLocalMediaPath, progressText, saveVideoFromAddress } from './videoDownload';
import { EXPORT_LIMIT, EXPORT_PIECE, type Invoke } from './videoExport';

// The native export as a log of calls; `begin` answers the receipt (or null: the dialog was cancelled).
function nativeExport(receipt: string | null = 'r1') {
  const calls: Array<[string, number?]> = [];
  const invoke = vi.fn(async (name: string, args: Record<string, unknown>) => {
    calls.push(name === 'append_video_export' ? [name, (args.bytes as Uint8Array).byteLength] : [name]);
    if (name === 'begin_video_export') return receipt;
    if (name === 'finish_video_export') return '/home/demo/Videos/clip.mp4';
    return null;
  }) as unknown as Invoke;
  return { invoke, calls };
}

function video(chunks: Uint8Array[], headers: Record<string, string> = {}, status = 200) {
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      chunks.forEach((c) => controller.enqueue(c));
      controller.close();
    },
  });
  return vi.fn(async (_url: RequestInfo | URL, _init?: RequestInit) => new Response(chunks.length ? body : null, { status, headers: { 'Content-Type': 'video/mp4', ...headers } }));
}

const bytes = (n: number) => new Uint8Array(n);
const URL_OK = 'https://cdn.example.test/v/clip.mp4';

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('saving a video from its address', () => {
  it('writes each received piece, cut to the piece size, after the file was chosen', async () => {
    const { invoke, calls } = nativeExport();
    const fetch = video([bytes(EXPORT_PIECE + 10), bytes(5)], { 'Content-Length': String(EXPORT_PIECE + 15) });
    const seen: Array<number | null> = [];
    const path = await saveVideoFromAddress(URL_OK, 'clip.mp4', { invoke, fetch, onProgress: (p) => seen.push(p.total && Math.floor((p.received / p.total) * 100)) });
    expect(path).toBe('/home/demo/Videos/clip.mp4');
    expect(calls).toEqual([['begin_video_export'], ['append_video_export', EXPORT_PIECE], ['append_video_export', 10], ['append_video_export', 5], ['finish_video_export']]);
    expect(seen).toEqual([99, 100]);
    const init = fetch.mock.calls[0]![1]!;
    expect(init).toMatchObject({ credentials: 'omit', referrerPolicy: 'no-referrer' });
  });

  it('ends quietly when the save dialog is cancelled, without downloading', async () => {
    const { invoke } = nativeExport(null);
    const fetch = video([bytes(3)]);
    expect(await saveVideoFromAddress(URL_OK, 'clip.mp4', { invoke, fetch })).toBeNull();
    expect(fetch).not.toHaveBeenCalled();
  });

  it.each(['http://cdn.example.test/a.mp4', 'https://user:pw@cdn.example.test/a.mp4', 'ftp://cdn.example.test/a.mp4', 'not an address', '/v1/short-video/local-media/run_local_x/../a.mp4'])(
    'refuses %s before any native call', async (address) => {
      const { invoke, calls } = nativeExport();
      await expect(saveVideoFromAddress(address, 'clip.mp4', { invoke, fetch: video([bytes(1)]) })).rejects.toMatchObject({ code: 'VIDEO_DOWNLOAD_ADDRESS', message: 'Invalid video address.' });
      expect(calls).toEqual([]);
    },
  );

  it.each<[string, ReturnType<typeof video>, string, string]>([
    ['a failed status', video([bytes(1)], {}, 404), 'VIDEO_DOWNLOAD_HTTP', 'Could not download this video.'],
    ['another type', video([bytes(1)], { 'Content-Type': 'text/html' }), 'VIDEO_DOWNLOAD_FORMAT', 'The download did not return an MP4 video. Retrieve the original task result before downloading again.'],
    ['an announced size past the limit', video([bytes(1)], { 'Content-Length': String(EXPORT_LIMIT + 1) }), 'VIDEO_DOWNLOAD_LIMIT', 'This video exceeds the export size limit.'],
    ['nothing received', video([]), 'VIDEO_DOWNLOAD_EMPTY', 'The video is empty.'],
    ['fewer bytes than announced', video([bytes(4)], { 'Content-Length': '10' }), 'VIDEO_DOWNLOAD_INCOMPLETE', 'The video download is incomplete.'],
    ['a lost connection', vi.fn(() => Promise.reject(new TypeError('Failed to fetch'))), 'VIDEO_DOWNLOAD_UNREADABLE', 'Could not download this video.'],
  ])('%s fails and ends the export', async (_name, fetch, code, message) => {
    const { invoke, calls } = nativeExport();
    await expect(saveVideoFromAddress(URL_OK, 'clip.mp4', { invoke, fetch })).rejects.toMatchObject({ code, message });
    expect(calls.at(-1)).toEqual(['abort_video_export']);
    expect(calls.map(([name]) => name)).not.toContain('finish_video_export');
  });

  it('is cancelled by the user while it runs', async () => {
    const { invoke, calls } = nativeExport();
    const controller = new AbortController();
    const fetch = vi.fn((_url: RequestInfo | URL, init?: RequestInit) => new Promise<Response>((_resolve, reject) => {
      init?.signal?.addEventListener('abort', () => reject(init.signal!.reason));
      controller.abort();
    }));
    await expect(saveVideoFromAddress(URL_OK, 'clip.mp4', { invoke, fetch, signal: controller.signal })).rejects.toMatchObject({ name: 'AbortError', message: DOWNLOAD_CANCELLED });
    expect(calls.at(-1)).toEqual(['abort_video_export']);
  });

  it('gives up after its time limit', async () => {
    vi.useFakeTimers();
    const { invoke, calls } = nativeExport();
    const fetch = vi.fn((_url: RequestInfo | URL, init?: RequestInit) => new Promise<Response>((_resolve, reject) => {
      init?.signal?.addEventListener('abort', () => reject(init.signal!.reason));
    }));
    const saving = saveVideoFromAddress(URL_OK, 'clip.mp4', { invoke, fetch });
    const outcome = expect(saving).rejects.toMatchObject({ name: 'TimeoutError', message: DOWNLOAD_TIMED_OUT });
    await vi.advanceTimersByTimeAsync(DOWNLOAD_TIME_LIMIT_MS);
    await outcome;
    expect(calls.at(-1)).toEqual(['abort_video_export']);
  });
});

describe('a run\'s local media', () => {
  const LOCAL = `/v1/short-video/local-media/run_local_a1/final/final.mp4?v=${'a'.repeat(64)}`;

  it.each([
    [LOCAL, true],
    ['/v1/short-video/local-media/run_local_a_1/videos/clip-2', true],
    ['/v1/short-video/local-media/run_local_a1/other/clip.mp4', false],
    ['/v1/short-video/local-media/run_remote_a1/final/clip.mp4', false],
    [`/v1/short-video/local-media/run_local_a1/final/clip.mp4?v=${'A'.repeat(64)}`, false],
  ])('%s is local media: %s', (path, want) => expect(isLocalMediaPath(path)).toBe(want));

  it.each<[string, string, number, string | null]>([
    ['a video', 'video/mp4', 12, '/home/demo/Videos/clip.mp4'],
    ['another type', 'image/png', 12, 'Invalid local video'],
    ['an empty video', 'video/mp4', 0, 'Invalid local video'],
  ])('%s', async (_name, type, size, want) => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(bytes(size), { status: 200, headers: { 'Content-Type': type } })));
    const { invoke, calls } = nativeExport();
    const saving = saveVideoFromAddress(LOCAL, 'final.mp4', { invoke });
    if (want?.startsWith('/')) {
      expect(await saving).toBe(want);
      expect(calls).toEqual([['begin_video_export'], ['append_video_export', 12], ['finish_video_export']]);
    } else {
      await expect(saving).rejects.toThrow(want!);
      expect(calls).toEqual([]);
    }
  });
});

describe('progressText', () => {
  const t = (text: string, vars?: Record<string, string | number>) => translate('en-US', text, vars);
  it.each<[number, number | null, string]>([
    [50, 200, 'Downloading video… 25%'],
    [200, 200, 'Downloading video… 100%'],
    [3 * 1_048_576, null, 'Downloading video… 3.0 MiB'],
    [1_572_864, 0, 'Downloading video… 1.5 MiB'],
  ])('%i of %s', (received, total, want) => expect(progressText({ received, total }, t)).toBe(want));
});
