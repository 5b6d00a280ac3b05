// The client of the local service: addressing, authentication, the request error, lanes and
// capped media reads.
import { apiToken, httpBase } from '../platform/globals';
import { canInvoke } from '../platform/bridge';
import { ProductRequestError, normaliseError, relayFailureText } from './errors';
import { abortError, mediaLane, metadataLane } from './lanes';
import { readVideoArtifact, isNativeArtifactPath } from '../native/artifacts';
import { noteServiceUnreachable } from '../startup/serviceWatch';

let identity = '';
let identityGeneration = 0;

// The account key of the signed-in account; empty when signed out.
export function setIdentity(key: string): void {
  if (key !== identity) {
    identity = key;
    identityGeneration += 1;
  }
}

export function currentIdentity(): string {
  return identity;
}

// An action of several requests started for one account goes no further once another has signed
// in: its next request would be sent, and charged, as the other account.
export function requireIdentity(key: string): void {
  if (key !== identity) throw abortError('The account changed.');
}

export function serviceUrl(path: string): string {
  return `${httpBase()}${path}`;
}

export function requestHeaders(extra?: HeadersInit, json = false): Headers {
  const headers = new Headers(extra);
  const token = apiToken();
  if (token !== '') headers.set('X-Kelvanto-Token', token);
  if (identity !== '') headers.set('X-Kelvanto-User', encodeURIComponent(identity));
  if (json && !headers.has('Content-Type')) headers.set('Content-Type', 'application/json');
  return headers;
}

export interface RequestOptions {
  method?: string;
  body?: unknown;
  headers?: HeadersInit;
  signal?: AbortSignal;
  timeoutMs?: number;
  cache?: RequestCache;
}

// Time-limited requests fail with a TimeoutError, distinct from the caller's own abort.
function withTimeout(signal: AbortSignal | undefined, timeoutMs: number | undefined): { signal?: AbortSignal; done: () => void } {
  if (!timeoutMs) return { signal, done: () => undefined };
  const controller = new AbortController();
  const timer = setTimeout(() => {
    const error = new Error(`The request timed out after ${timeoutMs}ms`);
    error.name = 'TimeoutError';
    controller.abort(error);
  }, timeoutMs);
  const onAbort = () => controller.abort(signal?.reason ?? abortError());
  if (signal?.aborted) onAbort();
  else signal?.addEventListener('abort', onAbort, { once: true });
  return {
    signal: controller.signal,
    done: () => {
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
    },
  };
}

// A plain request: the caller reads the answer itself.
export async function request(path: string, options: RequestOptions = {}): Promise<Response> {
  const json = options.body !== undefined && !(options.body instanceof Blob) && !(options.body instanceof ArrayBuffer);
  const { signal, done } = withTimeout(options.signal, options.timeoutMs);
  try {
    // refusal: this is the helper every request goes through; its callers read the answer
    return await fetch(serviceUrl(path), {
      method: options.method ?? (options.body === undefined ? 'GET' : 'POST'),
      headers: requestHeaders(options.headers, json),
      body: options.body === undefined ? undefined : json ? JSON.stringify(options.body) : (options.body as BodyInit),
      signal,
      ...(options.cache ? { cache: options.cache } : {}),
    });
  } catch (error) {
    if (signal?.aborted && signal.reason instanceof Error) throw signal.reason;
    // fetch fails with the same TypeError when it cannot reach the service and when the engine
    // refused the request itself (a cross-origin check the service's answer did not pass); a
    // service that still answers its health check tells the two apart.
    if (error instanceof TypeError) {
      if (await serviceAnswers()) throw refusedError(error);
      noteServiceUnreachable();
    }
    throw error;
  } finally {
    done();
  }
}

const REFUSAL_PROBE_MS = 2_500;

async function serviceAnswers(): Promise<boolean> {
  const { signal, done } = withTimeout(undefined, REFUSAL_PROBE_MS);
  try {
    // refusal: only whether the service answers at all is asked here
    return (await fetch(serviceUrl('/v1/health'), { headers: requestHeaders(), signal, cache: 'no-store' })).ok;
  } catch {
    return false;
  } finally {
    done();
  }
}

function refusedError(cause: unknown): Error {
  const error = new Error('The request was refused before it reached the service.', { cause });
  error.name = 'RequestRefusedError';
  return error;
}

export async function readJson(response: Response): Promise<unknown> {
  const text = await response.text();
  if (text.trim() === '') return {};
  return JSON.parse(text);
}

export async function requestError(response: Response): Promise<ProductRequestError> {
  let body: unknown = null;
  try {
    // refusal: the body of an answer that already failed, read for its words
    body = await readJson(response);
  } catch {
    body = null;
  }
  const normalised = normaliseError(body);
  const record = (body && typeof body === 'object' ? body : {}) as Record<string, unknown>;
  const code = typeof record.code === 'string' ? record.code : typeof record.error_code === 'string' ? record.error_code : normalised.code;
  const message = normalised.relay
    ? relayFailureText({ ...normalised, status: normalised.status ?? response.status })
    : normalised.message !== ''
      ? normalised.message
      : `Product request failed: ${response.status}`;
  return new ProductRequestError({ status: response.status, message, code, details: record.details, relay: normalised.relay });
}

// A product request: a non-2xx answer raises the request error; the answer is JSON. Short-drama
// paths, and callers that name `transportFailure`, turn a lost connection, a time-out or an
// unreadable answer into a status-0 request error with that sentence.
export async function productRequest<T = unknown>(path: string, options: RequestOptions & { transportFailure?: string } = {}): Promise<T> {
  const method = options.method ?? (options.body === undefined ? 'GET' : 'POST');
  const transportFailure = path.startsWith('/v1/drama/') ? 'Short-drama request failed.' : options.transportFailure;
  const run = async () => {
    let response: Response;
    try {
      response = await request(path, options);
    } catch (error) {
      if (error instanceof Error && error.name === 'AbortError') throw error;
      if (transportFailure !== undefined) {
        const timeout = error instanceof Error && error.name === 'TimeoutError';
        throw new ProductRequestError({ status: 0, message: transportFailure, code: timeout ? 'drama_timeout' : 'drama_network', cause: error });
      }
      throw error;
    }
    if (!response.ok) throw await requestError(response);
    try {
      // refusal: a 2xx answer that says {ok: false} is for the caller to read, through
      // unlessRefused, as some answers carry it as their data (a deletion that left files behind)
      return (await readJson(response)) as T;
    } catch (error) {
      if (transportFailure !== undefined) {
        throw new ProductRequestError({ status: 0, message: transportFailure, code: 'drama_response_invalid', cause: error });
      }
      throw error;
    }
  };
  if (method === 'GET' && usesMetadataLane(path)) return metadataLane.run(run, options.signal);
  return run();
}

export function usesMetadataLane(path: string): boolean {
  if (!path.startsWith('/v1/drama/') && !path.startsWith('/v1/talking/')) return false;
  return !/^\/v1\/drama\/cloud\/assets\/[^/]+\/(playback|playback-content)(\?|$)/.test(path);
}

export const MEDIA_LIMIT_MESSAGE = 'This result exceeds the selected file size limit.';
export const MEDIA_MISSING_MESSAGE = 'Could not load this result.';

// Reads a binary answer through the media lane, stopping once it passes the cap.
export async function mediaRead(path: string, options: { cap?: number; signal?: AbortSignal; video?: boolean } = {}): Promise<Blob> {
  if (canInvoke() && isNativeArtifactPath(path, options.video === true)) {
    const started = identityGeneration;
    return readVideoArtifact(path, identity, options.cap ?? null, options.signal, () => started === identityGeneration);
  }
  const generation = identityGeneration;
  return mediaLane.run(async () => {
    // refusal: the answer is bytes, and its status is checked
    const response = await request(path, { signal: options.signal });
    if (!response.ok) throw await requestError(response);
    const announced = Number(response.headers.get('Content-Length') ?? 'NaN');
    if (options.cap !== undefined && Number.isFinite(announced) && announced > options.cap) {
      await response.body?.cancel();
      throw new Error(MEDIA_LIMIT_MESSAGE);
    }
    if (!response.body) throw new Error(MEDIA_MISSING_MESSAGE);
    const reader = response.body.getReader();
    const parts: Uint8Array[] = [];
    let total = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.byteLength;
      if (options.cap !== undefined && total > options.cap) {
        await reader.cancel();
        throw new Error(MEDIA_LIMIT_MESSAGE);
      }
      parts.push(value);
    }
    if (generation !== identityGeneration) throw abortError('The account changed.');
    return new Blob(parts as BlobPart[], { type: response.headers.get('Content-Type') ?? '' });
  }, options.signal);
}
