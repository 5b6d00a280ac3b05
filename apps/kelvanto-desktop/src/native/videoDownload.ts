// Saving a video given by address: a run's local media is read whole through the service; any
// other address must be a plain https one and is downloaded without credentials, each received
// piece going straight into the streamed export the user chose a file for.
import { mediaRead } from '../api/client';
import { invokeDesktop } from '../platform/bridge';
import { EXPORT_LIMIT, EXPORT_LIMIT_MESSAGE, saveResult, saveStream, type Invoke } from './videoExport';

export const DOWNLOAD_TIME_LIMIT_MS = 120_000;
export const DOWNLOAD_CANCELLED = 'Video download cancelled.';
export const DOWNLOAD_TIMED_OUT = 'Video download timed out.';

export type VideoDownloadCode =
  | 'VIDEO_DOWNLOAD_HTTP' | 'VIDEO_DOWNLOAD_FORMAT' | 'VIDEO_DOWNLOAD_LIMIT' | 'VIDEO_DOWNLOAD_EMPTY'
  | 'VIDEO_DOWNLOAD_INCOMPLETE' | 'VIDEO_DOWNLOAD_LOCAL' | 'VIDEO_DOWNLOAD_ADDRESS' | 'VIDEO_DOWNLOAD_UNREADABLE';

// The code names the reason a view shows (the failure presentation's table); the message is the
// sentence itself.
export class VideoDownloadError extends Error {
  constructor(readonly code: VideoDownloadCode, message: string) {
    super(message);
    this.name = 'VideoDownloadError';
  }
}

const MESSAGES: Record<VideoDownloadCode, string> = {
  VIDEO_DOWNLOAD_HTTP: 'Could not download this video.',
  VIDEO_DOWNLOAD_FORMAT: 'The download did not return an MP4 video. Retrieve the original task result before downloading again.',
  VIDEO_DOWNLOAD_LIMIT: EXPORT_LIMIT_MESSAGE,
  VIDEO_DOWNLOAD_EMPTY: 'The video is empty.',
  VIDEO_DOWNLOAD_INCOMPLETE: 'The video download is incomplete.',
  VIDEO_DOWNLOAD_LOCAL: 'Invalid local video',
  VIDEO_DOWNLOAD_ADDRESS: 'Invalid video address.',
  VIDEO_DOWNLOAD_UNREADABLE: 'Could not download this video.',
};

const fail = (code: VideoDownloadCode): never => {
  throw new VideoDownloadError(code, MESSAGES[code]);
};

const LOCAL_MEDIA = /^\/v1\/short-video\/local-media\/run_local_[A-Za-z0-9_]+\/(assets|storyboards|videos|final)\/[A-Za-z0-9_-]+(\.[A-Za-z0-9]+)?(\?v=[0-9a-f]{64})?$/;

export function isLocalMediaPath(address: string): boolean {
  return LOCAL_MEDIA.test(address);
}

// Only https, and no user name or password in the address.
export function remoteVideoUrl(address: string): URL {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return fail('VIDEO_DOWNLOAD_ADDRESS');
  }
  if (url.protocol !== 'https:' || url.username !== '' || url.password !== '') fail('VIDEO_DOWNLOAD_ADDRESS');
  return url;
}

export interface DownloadProgress {
  received: number;
  // The announced size, or null when the server named none.
  total: number | null;
}

// "Downloading video… {percent}%", or the mebibytes received while the size is unknown.
export function progressText(progress: DownloadProgress, t: (text: string, vars?: Record<string, string | number>) => string): string {
  if (progress.total !== null && progress.total > 0) {
    return t('Downloading video… {percent}%', { percent: Math.min(100, Math.floor((progress.received / progress.total) * 100)) });
  }
  return t('Downloading video… {size} MiB', { size: (progress.received / 1_048_576).toFixed(1) });
}

function cancelled(): Error {
  const error = new Error(DOWNLOAD_CANCELLED);
  error.name = 'AbortError';
  return error;
}

function timedOut(): Error {
  const error = new Error(DOWNLOAD_TIMED_OUT);
  error.name = 'TimeoutError';
  return error;
}

// The body's pieces, checked as they come: the size cap, nothing received, fewer than announced.
async function* checkedPieces(response: Response, onProgress: (p: DownloadProgress) => void): AsyncGenerator<Uint8Array> {
  const declared = response.headers.get('Content-Length');
  const total = declared !== null && /^\d+$/.test(declared) ? Number(declared) : null;
  if (total !== null && total > EXPORT_LIMIT) fail('VIDEO_DOWNLOAD_LIMIT');
  if (!response.body) fail('VIDEO_DOWNLOAD_EMPTY');
  const reader = response.body!.getReader();
  let received = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      received += value.byteLength;
      if (received > EXPORT_LIMIT) fail('VIDEO_DOWNLOAD_LIMIT');
      onProgress({ received, total });
      yield value;
    }
  } finally {
    reader.releaseLock();
  }
  if (received === 0) fail('VIDEO_DOWNLOAD_EMPTY');
  if (total !== null && received < total) fail('VIDEO_DOWNLOAD_INCOMPLETE');
}

export interface SaveVideoOptions {
  signal?: AbortSignal;
  onProgress?(progress: DownloadProgress): void;
  invoke?: Invoke;
  fetch?: typeof fetch;
}

// The saved path, or null when the user cancelled the save dialog.
export async function saveVideoFromAddress(address: string, name: string, options: SaveVideoOptions = {}): Promise<string | null> {
  const invoke = options.invoke ?? invokeDesktop;
  const onProgress = options.onProgress ?? (() => undefined);
  if (options.signal?.aborted) throw cancelled();

  if (isLocalMediaPath(address)) {
    const blob = await mediaRead(address, { cap: EXPORT_LIMIT, signal: options.signal, video: true });
    if (blob.type !== 'video/mp4' || blob.size === 0) fail('VIDEO_DOWNLOAD_LOCAL');
    onProgress({ received: blob.size, total: blob.size });
    return saveResult(name, new Uint8Array(await blob.arrayBuffer()), invoke);
  }

  const url = remoteVideoUrl(address);
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(timedOut()), DOWNLOAD_TIME_LIMIT_MS);
  const onAbort = () => controller.abort(cancelled());
  options.signal?.addEventListener('abort', onAbort, { once: true });
  const download = async function* (): AsyncGenerator<Uint8Array> {
    let response: Response;
    try {
      response = await (options.fetch ?? fetch)(url.href, { credentials: 'omit', referrerPolicy: 'no-referrer', signal: controller.signal });
    } catch {
      if (controller.signal.aborted) throw controller.signal.reason;
      return fail('VIDEO_DOWNLOAD_UNREADABLE');
    }
    if (!response.ok) fail('VIDEO_DOWNLOAD_HTTP');
    const type = (response.headers.get('Content-Type') ?? '').split(';')[0]!.trim().toLowerCase();
    if (type !== 'video/mp4') fail('VIDEO_DOWNLOAD_FORMAT');
    try {
      yield* checkedPieces(response, onProgress);
    } catch (error) {
      if (controller.signal.aborted) throw controller.signal.reason;
      if (error instanceof VideoDownloadError) throw error;
      return fail('VIDEO_DOWNLOAD_UNREADABLE');
    }
  };
  try {
    return await saveStream(name, download(), invoke);
  } finally {
    clearTimeout(timer);
    options.signal?.removeEventListener('abort', onAbort);
  }
}
