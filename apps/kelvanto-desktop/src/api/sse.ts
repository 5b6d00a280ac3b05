// Server-sent event frames: split at blank lines, "data: " lines joined and parsed as JSON.
import { ProductRequestError } from './errors';

export const SSE_FRAME_LIMIT = 16 * 1024 * 1024;
export const SSE_LIMIT_MESSAGE = 'The product event frame exceeds its limit.';
export const SSE_UNAVAILABLE_MESSAGE = 'The product event stream is unavailable.';

// Each byte is looked at once: only the new text is searched for the blank line, and an unfinished
// frame is kept as its pieces until it ends, so a large frame in small chunks costs linear time.
export class SseParser {
  // The unfinished frame, in pieces, and its length.
  private pending: string[] = [];
  private size = 0;
  // A CR that ended the previous chunk: its LF may start the next one.
  private pendingCr = false;
  constructor(private readonly limit: number = SSE_FRAME_LIMIT) {}

  // Feeds decoded text; answers the JSON values of every frame completed by it.
  push(chunk: string): unknown[] {
    // An empty chunk (a decoder flush, an empty read) must not forget a pending CR.
    if (chunk === '') return [];
    let raw = chunk;
    if (this.pendingCr && raw.startsWith('\n')) raw = raw.slice(1);
    this.pendingCr = raw.endsWith('\r');
    const text = raw.replace(/\r\n?/g, '\n');
    const events: unknown[] = [];
    const finish = (tail: string) => {
      const value = parseFrame(this.pending.join('') + tail);
      this.pending = [];
      this.size = 0;
      if (value !== undefined) events.push(value);
    };
    let start = 0;
    // The blank line may be split between the previous text and this one.
    const last = this.pending.at(-1);
    if (last !== undefined && last.endsWith('\n') && text.startsWith('\n')) {
      this.pending[this.pending.length - 1] = last.slice(0, -1);
      finish('');
      start = 1;
    }
    for (let end = text.indexOf('\n\n', start); end >= 0; end = text.indexOf('\n\n', start)) {
      finish(text.slice(start, end));
      start = end + 2;
    }
    if (start < text.length) {
      this.pending.push(text.slice(start));
      this.size += text.length - start;
    }
    if (this.size > this.limit) throw new Error(SSE_LIMIT_MESSAGE);
    return events;
  }
}

function parseFrame(frame: string): unknown {
  const data = frame
    .split('\n')
    .filter((line) => line.startsWith('data: '))
    .map((line) => line.slice(6));
  if (data.length === 0) return undefined;
  return JSON.parse(data.join('\n'));
}

// Reads a response body as an event stream, handing each event to onEvent.
export async function readEventStream(
  response: Response,
  onEvent: (value: unknown) => void,
  limit: number = SSE_FRAME_LIMIT,
): Promise<void> {
  if (!response.body) throw new Error(SSE_UNAVAILABLE_MESSAGE);
  const reader = response.body.getReader();
  const decoder = new TextDecoder('utf-8');
  const parser = new SseParser(limit);
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      for (const event of parser.push(decoder.decode(value, { stream: true }))) onEvent(event);
    }
    for (const event of parser.push(decoder.decode())) onEvent(event);
  } catch (error) {
    // A stream given up on is closed, so the service stops sending into it.
    await reader.cancel().catch(() => undefined);
    throw error;
  } finally {
    reader.releaseLock();
  }
}

const RECONNECT_STATUSES: readonly number[] = [408, 429, 500, 502, 503, 504];
const TRANSPORT_CODES: readonly string[] = ['drama_network', 'drama_timeout'];

// Whether a failed stream is worth reopening: time-outs, overload, server failures and lost
// connections pass; a refusal (401, 403, 404 …) or an answer that did not validate would only
// fail the same way again.
export function reconnectsAfter(error: unknown): boolean {
  if (error instanceof ProductRequestError) {
    return error.status === 0 ? TRANSPORT_CODES.includes(error.code) : RECONNECT_STATUSES.includes(error.status);
  }
  if (error instanceof TypeError) return true;
  return error instanceof Error && (error.name === 'TimeoutError' || error.name === 'NetworkError');
}
