// Server-sent event frames: split at blank lines, "data: " lines joined and parsed as JSON.
import { ProductRequestError } from './errors';

export const SSE_FRAME_LIMIT = 16 * 1024 * 1024;
export const SSE_LIMIT_MESSAGE = 'The product event frame exceeds its limit.';
export const SSE_UNAVAILABLE_MESSAGE = 'The product event stream is unavailable.';

export class SseParser {
  private buffer = '';
  // A CR that ended the previous chunk: its LF may start the next one.
  private pendingCr = false;
  constructor(private readonly limit: number = SSE_FRAME_LIMIT) {}

  // Feeds decoded text; answers the JSON values of every frame completed by it.
  push(chunk: string): unknown[] {
    // An empty chunk (a decoder flush, an empty read) must not forget a pending CR.
    if (chunk === '') return [];
    let text = chunk;
    if (this.pendingCr && text.startsWith('\n')) text = text.slice(1);
    this.pendingCr = text.endsWith('\r');
    this.buffer += text.replace(/\r\n?/g, '\n');
    const events: unknown[] = [];
    let end = this.buffer.indexOf('\n\n');
    while (end >= 0) {
      const frame = this.buffer.slice(0, end);
      this.buffer = this.buffer.slice(end + 2);
      const value = parseFrame(frame);
      if (value !== undefined) events.push(value);
      end = this.buffer.indexOf('\n\n');
    }
    if (this.buffer.length > this.limit) throw new Error(SSE_LIMIT_MESSAGE);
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
