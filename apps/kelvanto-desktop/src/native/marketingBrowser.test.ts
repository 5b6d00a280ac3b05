import { describe, expect, it, vi } from 'vitest';
import {
  BROWSER_FAILED, BROWSER_UNAVAILABLE, INVALID_BROWSER, INVALID_CAPTURE, INVALID_PERIODS, INVALID_SYNC, SYNC_TIMED_OUT,
  BrowserError, marketingBrowser, readAnswer, rejectionError, synchronize, type Invoke,
} from './marketingBrowser';

const capture = (days: number, extra: Record<string, unknown> = {}) => ({
  platform: 'douyin', name: '岚禾电视台', days, captured_at: '2026-12-01T08:00:00Z', last_day: '2026-11-30', metrics: { views: 10, likes: null }, ...extra,
});

describe('marketing browser answers', () => {
  it.each([
    { action: 'open', answer: { ok: true }, kind: 'done' },
    { action: 'sync', answer: { ok: true, sync: 'running' }, kind: 'sync' },
    { action: 'capture', answer: { ok: true, capture: capture(7) }, kind: 'capture' },
    { action: 'sync_periods', answer: { ok: true, captures: [capture(30), capture(7)] }, kind: 'captures' },
  ] as const)('$action answered $answer is $kind', ({ action, answer, kind }) => {
    expect(readAnswer(action, answer).kind).toBe(kind);
  });

  it.each([
    { action: 'open', answer: null, message: INVALID_BROWSER },
    { action: 'open', answer: { ok: false }, message: INVALID_BROWSER },
    { action: 'open', answer: { ok: true, sync: 'later' }, message: INVALID_BROWSER },
    { action: 'sync', answer: { ok: true }, message: INVALID_SYNC },
    { action: 'sync', answer: { ok: true, sync: 'done' }, message: INVALID_SYNC },
    { action: 'capture', answer: { ok: true, capture: capture(14) }, message: INVALID_CAPTURE },
    { action: 'capture', answer: { ok: true, capture: capture(7, { last_day: '30.11.2026' }) }, message: INVALID_CAPTURE },
    { action: 'sync_periods', answer: { ok: true, captures: [capture(7)] }, message: INVALID_PERIODS },
    { action: 'sync_periods', answer: { ok: true, captures: [capture(7), capture(7)] }, message: INVALID_PERIODS },
    { action: 'sync_periods', answer: { ok: true, captures: [capture(7), capture(30, { name: 'other' })] }, message: INVALID_PERIODS },
    { action: 'sync_periods', answer: { ok: true, captures: [capture(7), capture(30, { last_day: '2026-11-29' })] }, message: INVALID_PERIODS },
  ] as const)('$action answered $answer fails with $message', ({ action, answer, message }) => {
    expect(() => readAnswer(action, answer)).toThrow(message);
  });

  it.each([
    [{ code: 'company_unavailable' }, 503, BROWSER_FAILED],
    [{ code: 'access' }, 403, BROWSER_FAILED],
    [{ code: 'no_metrics' }, 422, BROWSER_FAILED],
    [{ code: 'sync_failed', detail: 'overview/request/500/-1' }, 502, 'overview/request/500/-1'],
    [{ code: 'sync_failed', detail: 'secret page text' }, 502, BROWSER_FAILED],
    ['plain text', 502, BROWSER_FAILED],
  ])('rejection %j → %i %s', (reason, status, message) => {
    const error = rejectionError(reason);
    expect([error.status, error.message]).toEqual([status, message]);
  });

  it('fails without the desktop bridge and sends the identity with each request', async () => {
    await expect(marketingBrowser({ action: 'open', view_id: 'v' }, null)).rejects.toMatchObject({ message: BROWSER_UNAVAILABLE, status: 503, code: 'desktop' });
    const sent: unknown[] = [];
    await marketingBrowser({ action: 'close', view_id: 'v' }, async (name, args) => (sent.push([name, args]), { ok: true }));
    expect(sent).toEqual([['marketing_browser', { request: { action: 'close', view_id: 'v', identity: '' } }]]);
  });
});

describe('synchronization polling', () => {
  function run(answers: unknown[], platform: string) {
    let now = 0;
    const waits: number[] = [];
    const asked: unknown[] = [];
    const invoke: Invoke = async (_name, args) => {
      asked.push((args.request as { action: string }).action);
      return answers.length > 1 ? answers.shift() : answers[0];
    };
    const clock = { now: () => now, sleep: async (ms: number) => void (waits.push(ms), (now += ms)) };
    return { result: synchronize('v', platform, 7, invoke, clock), waits, asked };
  }

  it('asks again after a second while running and three seconds after login', async () => {
    const { result, waits, asked } = run([{ ok: true, sync: 'login' }, { ok: true, sync: 'running' }, { ok: true, capture: capture(7, { platform: 'jd' }) }], 'jd');
    expect((await result).kind).toBe('capture');
    expect(waits).toEqual([3000, 1000]);
    expect(asked).toEqual(['sync', 'sync', 'sync']);
  });

  it.each([
    ['jd', 90_000, 'sync'],
    ['douyin', 180_000, 'sync_periods'],
  ])('%s gives up after %i ms', async (platform, limit, action) => {
    const { result, waits, asked } = run([{ ok: true, sync: 'running' }], platform);
    await expect(result).rejects.toMatchObject({ message: SYNC_TIMED_OUT, status: 504, code: 'sync_failed' });
    expect(waits.reduce((a, b) => a + b, 0)).toBe(limit);
    expect(asked[0]).toBe(action);
    await expect(result).rejects.toBeInstanceOf(BrowserError);
  });

  // A question asked with no time left would be given up before its answer came, though the
  // desktop may still post what it read.
  it.each([
    ['jd', 90_000],
    ['douyin', 180_000],
  ])('%s asks nothing more once its %i ms have passed while it waited to ask again', async (platform, limit) => {
    let now = 0;
    const askedAt: number[] = [];
    const answers = [{ ok: true, sync: 'running' }];
    const invoke: Invoke = async () => (askedAt.push(now), answers.shift() ?? { ok: true, sync: 'login' });
    const clock = { now: () => now, sleep: async (ms: number) => void (now += ms) };
    await expect(synchronize('v', platform, 7, invoke, clock)).rejects.toMatchObject({ message: SYNC_TIMED_OUT, status: 504, code: 'sync_failed' });
    expect(now).toBeGreaterThan(limit);
    expect(askedAt.every((at) => at < limit)).toBe(true);
  });

  it.each([
    ['jd', 90_000],
    ['douyin', 180_000],
  ])('%s gives up after %i ms also when the desktop never answers a question', async (platform, limit) => {
    vi.useFakeTimers();
    try {
      const answers: unknown[] = [{ ok: true, sync: 'running' }];
      const invoke: Invoke = () => (answers.length > 0 ? Promise.resolve(answers.shift()) : new Promise(() => undefined));
      let settled: unknown = 'pending';
      const result = synchronize('v', platform, 7, invoke).then(() => (settled = 'answered'), (e: unknown) => (settled = e));
      await vi.advanceTimersByTimeAsync(limit - 1);
      expect(settled).toBe('pending');
      await vi.advanceTimersByTimeAsync(1);
      await result;
      expect(settled).toMatchObject({ message: SYNC_TIMED_OUT, status: 504, code: 'sync_failed' });
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['while it waits to ask again', { ok: true, sync: 'running' }],
    ['while a question is unanswered', null],
  ])('stops when told to %s, and asks nothing more', async (_, first) => {
    const asked: unknown[] = [];
    const invoke: Invoke = (_name, args) => (asked.push(args), first ? Promise.resolve(first) : new Promise(() => undefined));
    const stop = new AbortController();
    const clock = { now: () => 0, sleep: () => new Promise<void>(() => undefined) };
    const result = synchronize('v', 'jd', 7, invoke, clock, undefined, stop.signal);
    await new Promise((r) => setTimeout(r, 0));
    stop.abort();
    await expect(result).rejects.toMatchObject({ name: 'AbortError' });
    expect(asked).toHaveLength(1);
  });
});
