// Saving a video given by address: it is written through the streamed export while it downloads,
// so no whole copy is held in the page. A local-media path of a local run is read whole through
// the service instead; any other address must be plain https.
import { mediaRead } from '../api/client';
import { EXPORT_LIMIT, EXPORT_LIMIT_MESSAGE, saveStream, type Invoke } from './videoExport';
import { invokeDesktop } from '../platform/bridge';

export const DOWNLOAD_TIMEOUT_MS = 120_000;
export const INVALID_ADDRESS = 'Invalid video address.';
export const INVALID_LOCAL_VIDEO = 'Invalid local video';
export const DOWNLOAD_TIMED_OUT = 'Video download timed out.';
export const DOWNLOAD_CANCELLED = 'Video download cancelled.';
export const DOWNLOAD_FAILED = 'Could not download this video.';
export const NOT_MP4 = 'The download did not return an MP4 video. Retrieve the original task result before downloading again.';
export const EMPTY_VIDEO = 'The video is empty.';
export const INCOMPLETE_VIDEO = 'The video download is incomplete.';

const LOCAL_MEDIA = /^\/v1\/short-video\/local-media\/run_local_[A-Za-z0-9_]+\/(assets|storyboards|videos|final)\/[A-Za-z0-9_-]+(\?v=[0-9a-f]{64})?$/;

export function isLocalMediaPath(path: string): boolean {
  return LOCAL_MEDIA.test(path);
}

// The address a download may use: https without a user name or password.
export function checkVideoAddress(address: string): URL {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    throw new Error(INVALID_ADDRESS);
  }
  if (url.protocol !== 'https:' || url.username !== '' || url.password !== '') throw new Error(INVALID_ADDRESS);
  return url;
}

// What the download shows while it runs: a percentage when the size is known, else MiB so far.
export type DownloadProgress = { percent: number } | { mebibytes: string };

export function progressOf(received: number, total: number | null): DownloadProgress {
  if (total !== null && total > 0) return { percent: Math.min(100, Math.floor((received / total) * 100)) };
  return { mebibytes: (received / 1_048_576).toFixed(1) };
}

export interface DownloadOptions {
  onProgress?(progress: DownloadProgress): void;
  signal?: AbortSignal;
  invoke?: Invoke;
  fetcher?: typeof fetch;
  timeoutMs?: number;
}

async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes as BufferSource));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

function isAbort(error: unknown): boolean {
  return error instanceof Error && error.name === 'AbortError';
}

// Answers the saved path, or null when the user cancelled the save dialog. The save dialog comes
// first and the download after it, so the time limit covers the download alone.
export async function saveVideoByAddress(address: string, name: string, options: DownloadOptions = {}): Promise<string | null> {
  const invoke = options.invoke ?? invokeDesktop;
  if (address.startsWith('/')) {
    if (!isLocalMediaPath(address)) throw new Error(INVALID_ADDRESS);
    let blob: Blob;
    try {
      blob = await mediaRead(address, { cap: EXPORT_LIMIT, signal: options.signal, video: true });
    } catch (error) {
      throw options.signal?.aborted ? new Error(DOWNLOAD_CANCELLED) : error;
    }
    if (blob.size === 0 || blob.type.split(';')[0]!.trim() !== 'video/mp4') throw new Error(INVALID_LOCAL_VIDEO);
    const bytes = new Uint8Array(await blob.arrayBuffer());
    // The version in the address is the file's SHA-256: bytes that do not match it are not saved.
    const version = /\?v=([0-9a-f]{64})$/.exec(address)?.[1];
    if (version !== undefined && (await sha256Hex(bytes)) !== version) throw new Error(INVALID_LOCAL_VIDEO);
    return saveStream(name, (async function* () { yield bytes; })(), invoke);
  }
  const url = checkVideoAddress(address);
  const controller = new AbortController();
  let timedOut = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const cancel = () => controller.abort();
  options.signal?.addEventListener('abort', cancel);
  const failure = (error: unknown): Error => {
    if (timedOut) return new Error(DOWNLOAD_TIMED_OUT);
    if (options.signal?.aborted || isAbort(error)) return new Error(DOWNLOAD_CANCELLED);
    return error instanceof Error ? error : new Error(DOWNLOAD_FAILED);
  };
  // Runs only once the export has begun, that is after the save dialog.
  const download = async function* (): AsyncGenerator<Uint8Array> {
    if (options.signal?.aborted) throw new Error(DOWNLOAD_CANCELLED);
    timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, options.timeoutMs ?? DOWNLOAD_TIMEOUT_MS);
    let response: Response;
    try {
      response = await (options.fetcher ?? fetch)(url.href, { credentials: 'omit', referrerPolicy: 'no-referrer', signal: controller.signal });
    } catch (error) {
      throw failure(error);
    }
    if (!response.ok || !response.body) throw new Error(DOWNLOAD_FAILED);
    if ((response.headers.get('Content-Type') ?? '').split(';')[0]!.trim().toLowerCase() !== 'video/mp4') throw new Error(NOT_MP4);
    const declared = Number(response.headers.get('Content-Length') ?? 'NaN');
    const total = Number.isFinite(declared) && declared > 0 ? declared : null;
    if (total !== null && total > EXPORT_LIMIT) throw new Error(EXPORT_LIMIT_MESSAGE);
    const reader = response.body.getReader();
    let received = 0;
    try {
      for (;;) {
        let step: ReadableStreamReadResult<Uint8Array>;
        try {
          step = await reader.read();
        } catch (error) {
          throw failure(error);
        }
        if (step.done) break;
        received += step.value.byteLength;
        if (received > EXPORT_LIMIT) throw new Error(EXPORT_LIMIT_MESSAGE);
        options.onProgress?.(progressOf(received, total));
        yield step.value;
      }
    } finally {
      await reader.cancel().catch(() => undefined);
    }
    if (received === 0) throw new Error(EMPTY_VIDEO);
    if (total !== null && received < total) throw new Error(INCOMPLETE_VIDEO);
  };
  try {
    return await saveStream(name, download(), invoke);
  } finally {
    clearTimeout(timer);
    options.signal?.removeEventListener('abort', cancel);
  }
}
