// Properties of the page's parsers of what the service sends: the event-stream reader and the
// error normaliser, over generated inputs rather than chosen examples.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { normaliseError, scrubServiceMessage } from './errors';
import { SseParser } from './sse';

const lineEnd = fc.constantFrom('\n', '\r', '\r\n');
const otherField = fc.constantFrom(': keep-alive', 'event: job', 'id: 7', 'retry: 10');

// One frame: other fields around exactly one data line, each line with its own line end,
// closed by a blank line.
const frame = fc
  .record({ value: fc.jsonValue(), before: fc.array(otherField, { maxLength: 2 }), after: fc.array(otherField, { maxLength: 2 }), ends: fc.array(lineEnd, { minLength: 6, maxLength: 6 }) })
  .map(({ value, before, after, ends }) => {
    const lines = [...before, `data: ${JSON.stringify(value)}`, ...after];
    const last = ends[(lines.length - 1) % 5];
    // After a CR, a blank line must not begin with LF: the two would be one CRLF line end.
    const blank = last === '\r' && ends[5] === '\n' ? '\r\n' : ends[5];
    const text = lines.map((line, i) => line + ends[i % 5]).join('') + blank;
    return { text, value: JSON.parse(JSON.stringify(value)) as unknown };
  });

describe('SseParser properties', () => {
  it('reads the same frames however the stream is cut into chunks', () => {
    fc.assert(
      fc.property(fc.array(frame, { maxLength: 6 }), fc.array(fc.nat(), { maxLength: 8 }), (frames, cuts) => {
        const text = frames.map((f) => f.text).join('');
        const points = [...new Set(cuts.map((c) => c % (text.length + 1)))].sort((a, b) => a - b);
        const chunks: string[] = [];
        let start = 0;
        for (const p of points) {
          chunks.push(text.slice(start, p));
          start = p;
        }
        chunks.push(text.slice(start));
        const parser = new SseParser();
        const got = chunks.flatMap((c) => parser.push(c));
        expect(got).toEqual(frames.map((f) => f.value));
      }),
    );
  });
});

describe('normaliseError properties', () => {
  it('answers a bounded description for any value', () => {
    fc.assert(
      fc.property(fc.anything({ maxDepth: 6, withNullPrototype: true, withObjectString: true }), (value) => {
        const out = normaliseError(value);
        expect(typeof out.message).toBe('string');
        expect(out.message.length).toBeLessThanOrEqual(4096);
        expect(out.code.length).toBeLessThanOrEqual(160);
        expect(out.status === null || typeof out.status === 'number').toBe(true);
        expect(typeof out.relay).toBe('boolean');
      }),
    );
  });

  it('never shows a bearer token, wherever it stands in a message', () => {
    const token = fc.stringMatching(/^[A-Za-z0-9]{24,40}$/);
    fc.assert(
      fc.property(fc.string(), token, fc.string(), (before, secret, after) => {
        const message = normaliseError({ error: { message: `${before}Bearer ${secret}${after}` } }).message;
        expect(scrubServiceMessage(message)).not.toContain(secret);
      }),
    );
  });
});
