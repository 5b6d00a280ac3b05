// Reading video artifacts of the local service through the native side, which checks the
// route, the size and the MP4 form before the bytes reach the page.
import { abortError, mediaLane } from '../api/lanes';

const UUID = '[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}';
const UUID4 = '[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}';
const HASH = '[0-9a-f]{64}';

const MEDIA_OUTPUT = new RegExp(`^/v1/media/artifacts/${UUID4}/output\\.mp4$`);
const PLAYBACK = new RegExp(`^/v1/drama/cloud/assets/${UUID}/playback-content$`);
const VIDEO_ROUTES = [
  new RegExp(`^/v1/drama/assets/${UUID}$`),
  new RegExp(`^/v1/drama/local-compositions/${UUID}/content$`),
  new RegExp(`^/v1/drama/productions/${UUID}/media$`),
  new RegExp(`^/v1/drama/cloud/assets/${UUID}/content$`),
  new RegExp(`^/v1/drama/cloud/library/asset/${HASH}/${UUID}/content$`),
  new RegExp(`^/v1/drama/cloud/library/subject/${HASH}/${UUID}/assets/${UUID}/content$`),
  new RegExp(`^/v1/talking/assets/${UUID}/content$`),
  PLAYBACK,
];

export const NATIVE_VIDEO_FALLBACK = 'Could not load this local video. Please reload the result.';

export function isNativeArtifactPath(path: string, mediaRoutesAllowed: boolean): boolean {
  if (MEDIA_OUTPUT.test(path)) return true;
  return mediaRoutesAllowed && VIDEO_ROUTES.some((route) => route.test(path));
}

function toBytes(answer: unknown): Uint8Array {
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  throw new Error(NATIVE_VIDEO_FALLBACK);
}

function untilAborted<T>(work: Promise<T>, signal?: AbortSignal): Promise<T> {
  if (!signal) return work;
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError());
    if (signal.aborted) onAbort();
    else signal.addEventListener('abort', onAbort, { once: true });
    work.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort));
  });
}

// `current` says whether the account the read was made for is still the signed-in one: the
// bytes of another account's media are not handed over once it changed.
export async function readVideoArtifact(path: string, identity: string, maxBytes: number | null, signal?: AbortSignal, current: () => boolean = () => true): Promise<Blob> {
  const invoke = window.__KELVANTO_BRIDGE__?.invoke;
  if (typeof invoke !== 'function') throw new Error(NATIVE_VIDEO_FALLBACK);
  const start = () => invoke('read_video_artifact', { path, identity: encodeURIComponent(identity), maxBytes }).catch((reason: unknown) => {
    throw new Error(typeof reason === 'string' ? reason : NATIVE_VIDEO_FALLBACK);
  });
  // The drama and talking reads share the two-at-a-time queue; job outputs and playback do not.
  const queued = !MEDIA_OUTPUT.test(path) && !PLAYBACK.test(path);
  let native: Promise<unknown>;
  if (!queued) {
    if (signal?.aborted) throw abortError();
    native = start();
  } else {
    // The native read cannot be stopped: an aborted read lets its caller go at once, but keeps
    // its place in the queue until the native read has ended, so that no more than two run.
    // (the running read is handed over in a record: a promise resolved with a promise would wait for it)
    ({ native } = await new Promise<{ native: Promise<unknown> }>((admitted, refused) => {
      mediaLane.run(async () => {
        if (signal?.aborted) return refused(abortError());
        const running = start();
        admitted({ native: running });
        await running.catch(() => undefined);
      }, signal).catch(refused);
    }));
  }
  const answer = await untilAborted(native, signal);
  if (!current()) throw abortError('The account changed.');
  return new Blob([toBytes(answer) as BlobPart], { type: 'video/mp4' });
}
