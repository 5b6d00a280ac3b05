import { describe, expect, it, vi } from 'vitest';
import { ProductRequestError } from './errors';
import { SSE_LIMIT_MESSAGE, SseParser, readEventStream, reconnectsAfter } from './sse';

describe('SseParser', () => {
  it('parses a frame spread over chunks once the blank line arrives', () => {
    const parser = new SseParser();
    expect(parser.push('data: {"a":')).toEqual([]);
    expect(parser.push('1}\n')).toEqual([]);
    expect(parser.push('\n')).toEqual([{ a: 1 }]);
  });

  it.each([
    ['two frames in one chunk', 'data: 1\n\ndata: 2\n\n', [1, 2]],
    ['data lines joined with line breaks', 'data: {"t":\ndata: "x"}\n\n', [{ t: 'x' }]],
    ['other fields ignored', 'event: job\nid: 7\ndata: true\n\n', [true]],
    ['frame without data skipped', ': keep-alive\n\ndata: 3\n\n', [3]],
    ['CRLF line ends', 'data: 4\r\n\r\n', [4]],
  ])('%s', (_name, input, want) => expect(new SseParser().push(input)).toEqual(want));

  it.each([
    ['a CR ends one chunk and its LF starts the next', ['data: {"a":\r', '\ndata: 1}\r\n\r\n'], [{ a: 1 }]],
    ['lone CRs across a chunk boundary still end lines', ['data: 5\r', '\rdata: 6\r\r'], [5, 6]],
    ['the blank line split across chunks as CR LF | CR LF', ['data: 7\r\n\r', '\n'], [7]],
    ['an empty chunk between a CR and its LF', ['data: {"b":\r', '', '\ndata: 8}\r\n\r\n'], [{ b: 8 }]],
    ['an empty chunk inside a split blank line', ['data: 10\r\n\r', '', '\n', 'data: 11\r\n\r\n'], [10, 11]],
  ])('%s', (_name, chunks, want) => {
    const parser = new SseParser();
    expect(chunks.flatMap((c) => parser.push(c))).toEqual(want);
  });

  it('stops when an unfinished frame passes the cap', () => {
    const parser = new SseParser(32);
    expect(parser.push('data: "' + 'x'.repeat(20))).toEqual([]);
    expect(() => parser.push('y'.repeat(20))).toThrow(SSE_LIMIT_MESSAGE);
  });

  it('keeps frames under the cap even when many arrive together', () => {
    const parser = new SseParser(32);
    expect(parser.push('data: 1\n\n'.repeat(10))).toHaveLength(10);
  });

  it('reads a response body chunk by chunk', async () => {
    const encoder = new TextEncoder();
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(encoder.encode('data: {"n":'));
        controller.enqueue(encoder.encode('"é"}\n\ndata: 2\n\n'));
        controller.close();
      },
    });
    const seen: unknown[] = [];
    await readEventStream(new Response(body), (v) => seen.push(v));
    expect(seen).toEqual([{ n: 'é' }, 2]);
  });

  // Work, not time: every character is searched for the blank line about once, however the frame
  // is cut, so a 15 MiB frame in 64 KiB chunks costs what its size does.
  it('searches a 15 MiB frame fed in 64 KiB chunks in linear work', () => {
    const size = 15 * 1024 * 1024;
    const chunk = 64 * 1024;
    const frame = `data: "${'x'.repeat(size - 10)}"\n\n`;
    let searched = 0;
    const indexOf = String.prototype.indexOf;
    const spy = vi.spyOn(String.prototype, 'indexOf').mockImplementation(function (this: string, search: string, from?: number) {
      if (search === '\n\n') searched += this.length - (from ?? 0);
      return indexOf.call(this, search, from);
    });
    try {
      const parser = new SseParser();
      const events: unknown[] = [];
      for (let at = 0; at < frame.length; at += chunk) events.push(...parser.push(frame.slice(at, at + chunk)));
      expect(events).toHaveLength(1);
      expect((events[0] as string).length).toBe(size - 10);
    } finally {
      spy.mockRestore();
    }
    expect(searched).toBeLessThanOrEqual(frame.length + 1024);
  });

  it.each([
    ['a frame that is not JSON', (_v: unknown) => undefined, 'data: {oops\n\n'],
    ['a handler that throws', () => { throw new Error('handler failed'); }, 'data: 1\n\n'],
  ])('cancels the body when it gives up on %s', async (_name, onEvent, text) => {
    const cancelled = vi.fn();
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(new TextEncoder().encode(text));
      },
      cancel: cancelled,
    });
    await expect(readEventStream(new Response(body), onEvent)).rejects.toThrow();
    expect(cancelled).toHaveBeenCalledOnce();
  });

  it('fails without a body', async () => {
    await expect(readEventStream(new Response(null), () => undefined)).rejects.toThrow('The product event stream is unavailable.');
  });
});

describe('reconnectsAfter', () => {
  const answered = (status: number, code = '') => new ProductRequestError({ status, message: 'x', code });
  const timeout = Object.assign(new Error('slow'), { name: 'TimeoutError' });
  it.each<[string, unknown, boolean]>([
    ...[408, 429, 500, 502, 503, 504].map((s): [string, unknown, boolean] => [`HTTP ${s}`, answered(s), true]),
    ...[400, 401, 403, 404, 409, 422, 501].map((s): [string, unknown, boolean] => [`HTTP ${s}`, answered(s), false]),
    ['a lost connection', new TypeError('Failed to fetch'), true],
    ['a time-out', timeout, true],
    ['a short-drama transport failure', answered(0, 'drama_network'), true],
    ['a short-drama time-out', answered(0, 'drama_timeout'), true],
    ['an answer that did not validate', answered(0, 'drama_response_invalid'), false],
    ['a frame that is not JSON', new SyntaxError('bad'), false],
    ['a frame past the limit', new Error(SSE_LIMIT_MESSAGE), false],
  ])('%s', (_name, error, want) => expect(reconnectsAfter(error)).toBe(want));
});
