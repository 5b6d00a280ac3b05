import { describe, expect, it } from 'vitest';
import { SSE_LIMIT_MESSAGE, SseParser, readEventStream } from './sse';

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

  it('fails without a body', async () => {
    await expect(readEventStream(new Response(null), () => undefined)).rejects.toThrow('The product event stream is unavailable.');
  });
});
