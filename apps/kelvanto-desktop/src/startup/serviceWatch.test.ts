import { afterEach, describe, expect, it, vi } from 'vitest';
import { request } from '../api/client';
import { endedService, type StartupFailure } from './failure';
import { pause } from './pause';
import { MISSES_ALLOWED, WATCH_LIMIT_MS, WATCH_MS, onServiceUnreachable, watchService } from './serviceWatch';

afterEach(() => vi.unstubAllGlobals());

describe('requests that cannot reach the service', () => {
  it.each([
    ['a refused connection', () => Promise.reject(new TypeError('Failed to fetch')), undefined, 1],
    ['an HTTP error answer', () => Promise.resolve(new Response('{}', { status: 500 })), undefined, 0],
    ['a request the caller left', () => Promise.reject(new DOMException('left', 'AbortError')), 'abort', 0],
  ] as const)('%s is noted %i time(s)', async (_name, answer, abort, noted) => {
    vi.stubGlobal('fetch', vi.fn(answer));
    const heard = vi.fn();
    const off = onServiceUnreachable(heard);
    const controller = new AbortController();
    if (abort) controller.abort(new Error('left'));
    await request('/v1/sessions', { signal: controller.signal }).catch(() => undefined);
    off();
    expect(heard).toHaveBeenCalledTimes(noted);
  });

  it('stops telling a listener once it is off', async () => {
    vi.stubGlobal('fetch', vi.fn(() => Promise.reject(new TypeError('Failed to fetch'))));
    const heard = vi.fn();
    onServiceUnreachable(heard)();
    await request('/v1/sessions').catch(() => undefined);
    expect(heard).not.toHaveBeenCalled();
  });
});

describe('whether the service has ended, as the desktop tells', () => {
  const record = (status: string, code: string): StartupFailure => ({
    status, code, detail: null, server_path: '/opt/k/sidecar/qvm', log_path: '/s/logs/tessaron-harness.log',
    previous_log_path: '/s/logs/tessaron-harness.log.old', log_available: true, port: 41000,
  });
  it.each([
    ['still starting', () => Promise.resolve(record('starting', 'sidecar_unreachable')), false],
    ['being prepared for its first start', () => Promise.resolve(record('starting', 'sidecar_preparing')), false],
    ['between a stop and its restart', () => Promise.resolve(record('failed', 'sidecar_not_running')), false],
    ['exited', () => Promise.resolve(record('failed', 'sidecar_exited')), true],
    ['damaged configuration', () => Promise.resolve(record('failed', 'local_config_invalid')), true],
    ['the desktop cannot say', () => Promise.reject(new Error('no')), false],
  ] as const)('%s', async (_name, answer, ended) => {
    const invoke = vi.fn(answer);
    vi.stubGlobal('window', { __KELVANTO_BRIDGE__: { invoke } });
    const failure = await endedService();
    expect(invoke).toHaveBeenCalledWith('get_startup_diagnostics', {});
    expect(failure !== null).toBe(ended);
  });

  it('is never asked outside the desktop', async () => {
    await expect(endedService()).resolves.toBeNull();
  });
});

describe('the service watch of an idle page', () => {
  const record = { code: 'sidecar_exited', detail: 'exit status: signal: 9' };
  const never = () => new Promise<never>(() => undefined);
  const sleep = pause;

  afterEach(() => vi.useRealTimers());

  // Each case: the health answers in turn (true: answered, false: refused, null: never answers,
  // as a stopped process), what the desktop says, and when the watch speaks.
  it.each([
    ['a service that died', [false], record, 'ended', WATCH_MS],
    ['a stopped service', [null], null, 'unresponsive', MISSES_ALLOWED * (WATCH_MS + WATCH_LIMIT_MS)],
    ['one that answers again in between', [null, null, true, null, null, null], null, 'unresponsive', 6 * WATCH_MS + 5 * WATCH_LIMIT_MS],
  ] as const)('%s', async (_name, answers, ended, kind, at) => {
    vi.useFakeTimers();
    let n = 0;
    const health = () => {
      const answer = answers[Math.min(n++, answers.length - 1)];
      return answer === null ? never() : answer ? Promise.resolve({}) : Promise.reject(new TypeError('Failed to fetch'));
    };
    const start = Date.now();
    let spokeAt = -1;
    const outcome = watchService({ health, ended: () => Promise.resolve(ended), sleep }, new AbortController().signal).then((o) => {
      spokeAt = Date.now() - start;
      return o;
    });
    await vi.advanceTimersByTimeAsync(120_000);
    expect(await outcome).toEqual(kind === 'ended' ? { kind, failure: record } : { kind });
    expect(spokeAt).toBe(at);
  });

  it('stays quiet while the service answers and ends when the page leaves', async () => {
    vi.useFakeTimers();
    const controller = new AbortController();
    const health = vi.fn(() => Promise.resolve({}));
    const outcome = watchService({ health, ended: () => Promise.resolve(record), sleep }, controller.signal);
    const settled = expect(outcome).rejects.toThrow('left');
    await vi.advanceTimersByTimeAsync(5 * WATCH_MS);
    expect(health).toHaveBeenCalledTimes(5);
    controller.abort(new Error('left'));
    await settled;
  });
});
