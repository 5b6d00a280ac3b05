import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { StartupEvent } from '../platform/bridge';
import { EXIT_CHECK_MS, HttpStatusError, InvalidResponseError, ROUND_PAUSE_MS, StartupFailedError, StartupTimeoutError, healthOutcome, waitForService, type ServiceAnswer, type WaitDeps } from './waitForService';
import { pause } from './pause';
import { diagnosticsText, fallbackFailure, mergeFailure, type StartupFailure } from './failure';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function deps(health: Array<() => Promise<unknown>>, account: Array<() => Promise<unknown>>) {
  const events: StartupEvent[] = [];
  let h = 0;
  let a = 0;
  const d: WaitDeps<unknown> = {
    health: () => (health[Math.min(h++, health.length - 1)]!() as Promise<never>),
    account: () => account[Math.min(a++, account.length - 1)]!(),
    record: (e) => events.push(e),
    now: () => Date.now(),
    // The shell's: a pause ends early when the wait is called off.
    sleep: pause,
  };
  return { d, events };
}

const ok = (value: unknown) => () => Promise.resolve(value);
const fail = (error: unknown) => () => Promise.reject(error);
const never = () => new Promise<never>(() => undefined);

describe('waitForService', () => {
  it('records begin and ok for both stages on a healthy service', async () => {
    const { d, events } = deps([ok({ model: 'm1' })], [ok({ signed_in: true })]);
    await expect(waitForService(d, new AbortController().signal)).resolves.toEqual({ health: { model: 'm1' }, account: { signed_in: true } });
    expect(events.map((e) => `${e.stage}:${e.outcome}:${e.attempt}`)).toEqual(['health:begin:1', 'health:ok:1', 'account:begin:1', 'account:ok:1']);
    expect(events[2]!.elapsed_ms).toBe(0);
  });

  it('retries 500 ms after a failed round, numbering attempts', async () => {
    const { d, events } = deps([fail(new HttpStatusError(503, 'Health check failed (HTTP 503).')), never, ok({})], [ok({})]);
    const done = waitForService(d, new AbortController().signal);
    await vi.advanceTimersByTimeAsync(500 + 2500 + 500);
    await done;
    expect(events.filter((e) => e.outcome !== 'begin').map((e) => [e.attempt, e.outcome, e.status])).toEqual([
      [1, 'http_error', 503],
      [2, 'timeout', undefined],
      [3, 'ok', undefined],
      [3, 'ok', undefined],
    ]);
  });

  it('fails at the deadline with the account code when the last round failed there', async () => {
    const { d } = deps([ok({})], [fail(new Error('account status failed: 500'))]);
    const done = waitForService(d, new AbortController().signal);
    const outcome = expect(done).rejects.toMatchObject({ code: 'startup_account_failed', message: 'account status failed: 500' });
    await vi.advanceTimersByTimeAsync(61_000);
    await outcome;
  });

  it('fails at the deadline without a code when health never answered', async () => {
    const { d } = deps([never], [ok({})]);
    const done = waitForService(d, new AbortController().signal);
    const outcome = expect(done).rejects.toSatisfy((e: unknown) => e instanceof StartupFailedError && e.code === null && e.message === 'health check timed out after 2500ms');
    await vi.advanceTimersByTimeAsync(65_000);
    await outcome;
  });

  it('stops when cancelled and records the cancellation', async () => {
    const { d, events } = deps([never], [ok({})]);
    const controller = new AbortController();
    const done = waitForService(d, controller.signal);
    const outcome = expect(done).rejects.toThrow();
    controller.abort(new Error('left'));
    await outcome;
    expect(events.at(-1)).toMatchObject({ stage: 'health', outcome: 'cancelled' });
  });

  // Another program on the port may refuse, answer wrongly or hold the check until its limit:
  // whichever, a service that has ended is reported after the first failed round.
  it.each([
    ['a refused connection', fail(new TypeError('Failed to fetch')), 0],
    ['a listener that never answers', never, 2500],
    ['a listener answering 404', fail(new HttpStatusError(404, 'Health check failed (HTTP 404).')), 0],
    ['a listener answering no JSON', fail(new InvalidResponseError('not JSON')), 0],
  ])('reports a service that ended before it became ready at once, after %s', async (_name, health, firstFailureMs) => {
    const { d } = deps([health], [ok({})]);
    const asked: number[] = [];
    d.state = () => {
      asked.push(Date.now());
      return Promise.resolve({ kind: 'ended', code: 'sidecar_exited', detail: 'exit status: exit code: 1; port 41000 is in use by process 77 (python3)' });
    };
    const start = Date.now();
    let failedAt = -1;
    const done = waitForService(d, new AbortController().signal).finally(() => {
      failedAt = Date.now() - start;
    });
    const outcome = expect(done).rejects.toSatisfy(
      (e: unknown) => e instanceof StartupFailedError && e.code === 'sidecar_exited' && e.message.includes('port 41000 is in use by process 77'),
    );
    await vi.advanceTimersByTimeAsync(10_000);
    await outcome;
    expect(asked.map((t) => t - start)).toEqual([firstFailureMs]);
    expect(failedAt).toBe(firstFailureMs);
  });

  it('asks at most every few seconds while the service runs, without holding the rounds up', async () => {
    const { d, events } = deps([never], [ok({})]);
    const asked: number[] = [];
    let answer: (value: ServiceAnswer | null) => void = () => undefined;
    d.state = () => {
      asked.push(Date.now());
      // The first question takes long (the desktop probing the port); later ones say it runs.
      return asked.length === 1 ? new Promise((resolve) => { answer = resolve; }) : Promise.resolve(null);
    };
    const start = Date.now();
    const done = waitForService(d, new AbortController().signal);
    const outcome = expect(done).rejects.toSatisfy((e: unknown) => e instanceof StartupFailedError && e.code === 'sidecar_exited' && e.message === 'exit status: exit code: 1');
    await vi.advanceTimersByTimeAsync(9_000);
    // Rounds went on while the first question was open: 2500 + 500 per round.
    expect(events.filter((e) => e.outcome === 'timeout').length).toBe(3);
    expect(asked.map((t) => t - start)).toEqual([2500]);
    answer(null);
    await vi.advanceTimersByTimeAsync(9_000);
    // The round that failed while it was open did not ask again; the next ones ask every 3 s.
    expect(asked.map((t) => t - start)).toEqual([2500, 11500, 14500, 17500]);
    // An answer that it ended, arriving mid-round, ends the wait there.
    d.state = () => new Promise((resolve) => setTimeout(() => resolve({ kind: 'ended', code: 'sidecar_exited', detail: 'exit status: exit code: 1' }), 1000));
    await vi.advanceTimersByTimeAsync(4_000);
    await outcome;
    expect(events.at(-1)).toMatchObject({ stage: 'health', outcome: 'cancelled' });
  });

  // The first start installs the packaged workflow before the service runs, for minutes at
  // times: the desktop says the service is being prepared, and that is no failure.
  describe('while the desktop prepares the service', () => {
    const refused = () => Promise.reject(new TypeError('Failed to fetch'));
    // Health is refused until `readyAt`; the desktop says "preparing" until `preparedAt`, then
    // `after` (null: the service runs).
    function preparing(preparedAt: number, after: ServiceAnswer | null, readyAt = Infinity) {
      const start = Date.now();
      const { d, events } = deps([() => (Date.now() - start < readyAt ? refused() : Promise.resolve({ model: 'm' }))], [ok({ signed_in: true })]);
      const told: Array<[number, boolean]> = [];
      d.state = () => Promise.resolve(Date.now() - start < preparedAt ? { kind: 'preparing' } : after);
      d.preparing = (on) => told.push([Date.now() - start, on]);
      // When each round began, from the start.
      const begun: number[] = [];
      const record = d.record;
      d.record = (e) => {
        if (e.stage === 'health' && e.outcome === 'begin') begun.push(Date.now() - start);
        record(e);
      };
      let settled = false;
      const done = waitForService(d, new AbortController().signal).finally(() => {
        settled = true;
      });
      return { done, told, events, begun, isSettled: () => settled };
    }

    it('keeps waiting past the minute and starts once the service is ready', async () => {
      const { done, told, isSettled } = preparing(300_000, null, 310_000);
      const outcome = expect(done).resolves.toEqual({ health: { model: 'm' }, account: { signed_in: true } });
      await vi.advanceTimersByTimeAsync(299_000);
      expect(isSettled()).toBe(false);
      await vi.advanceTimersByTimeAsync(15_000);
      await outcome;
      // Said at the first question, ended by the first answer after the install.
      expect(told.map(([, on]) => on)).toEqual([true, false]);
      expect(told[0]![0]).toBe(0);
    });

    it('says nothing of an answer that comes after the service was found ready', async () => {
      const start = Date.now();
      // Rounds at 0 and 500 ms, then one per question while it is being prepared.
      const ready = ROUND_PAUSE_MS + 2 * EXIT_CHECK_MS;
      const { d } = deps([() => (Date.now() - start < ready ? refused() : Promise.resolve({ model: 'm' }))], [ok({ signed_in: true })]);
      const told: boolean[] = [];
      const asked: number[] = [];
      // The first answer says "preparing"; the second, asked before the service was found ready
      // and answered well after, would say it is over.
      d.state = () => {
        asked.push(Date.now() - start);
        return asked.length === 1 ? Promise.resolve({ kind: 'preparing' }) : new Promise((resolve) => setTimeout(() => resolve(null), 10_000));
      };
      d.preparing = (on) => told.push(on);
      const done = waitForService(d, new AbortController().signal);
      await vi.advanceTimersByTimeAsync(ready);
      await done;
      expect(asked).toEqual([0, ROUND_PAUSE_MS + EXIT_CHECK_MS]);
      await vi.advanceTimersByTimeAsync(20_000);
      expect(told).toEqual([true]);
    });

    it('reports a failed install at once, with its reason', async () => {
      const { done, isSettled } = preparing(90_000, { kind: 'ended', code: 'sidecar_spawn_failed', detail: 'plugin manager exited with code 3' });
      const outcome = expect(done).rejects.toSatisfy(
        (e: unknown) => e instanceof StartupFailedError && e.code === 'sidecar_spawn_failed' && e.message === 'plugin manager exited with code 3',
      );
      await vi.advanceTimersByTimeAsync(89_000);
      expect(isSettled()).toBe(false);
      // The next question after the install ended brings the failure.
      await vi.advanceTimersByTimeAsync(EXIT_CHECK_MS + ROUND_PAUSE_MS);
      await outcome;
    });

    it('gives a service that never answers a fresh minute after the install, then fails', async () => {
      const { done, isSettled } = preparing(120_000, null);
      const outcome = expect(done).rejects.toSatisfy((e: unknown) => e instanceof StartupFailedError && e.code === null && e.message === 'Failed to fetch');
      await vi.advanceTimersByTimeAsync(175_000);
      expect(isSettled()).toBe(false);
      await vi.advanceTimersByTimeAsync(10_000);
      await outcome;
    });

    // Each round and each question leaves a line in the service log: minutes of an install
    // must not fill it with a probe every half second of a port nobody listens on yet.
    it('probes no more often than it asks the desktop while the service is being prepared', async () => {
      const { done, begun } = preparing(300_000, null, 306_000);
      await vi.advanceTimersByTimeAsync(310_000);
      await done;
      const during = begun.filter((t) => t > 0 && t < 300_000);
      expect(during.length).toBeGreaterThan(0);
      expect(during.every((t, i) => i === 0 || t - during[i - 1]! >= EXIT_CHECK_MS)).toBe(true);
      // Once the desktop no longer says so, the rounds come at their usual pace.
      expect(begun.filter((t) => t > 300_000).length).toBeGreaterThan(3);
    });

    it('keeps its note and its deadline when the desktop cannot answer now and then', async () => {
      const start = Date.now();
      const { d } = deps([() => (Date.now() - start < 200_000 ? refused() : Promise.resolve({ model: 'm' }))], [ok({ signed_in: true })]);
      let asked = 0;
      // Every other question fails (the bridge busy or failing), for longer than the minute.
      d.state = () => (++asked % 2 === 0 ? Promise.reject(new Error('bridge unavailable')) : Promise.resolve(Date.now() - start < 190_000 ? { kind: 'preparing' } : null));
      const told: boolean[] = [];
      d.preparing = (on) => told.push(on);
      const done = waitForService(d, new AbortController().signal);
      await vi.advanceTimersByTimeAsync(205_000);
      await expect(done).resolves.toEqual({ health: { model: 'm' }, account: { signed_in: true } });
      expect(told).toEqual([true, false]);
    });
  });

  it.each([
    [new StartupTimeoutError('health check', 2500), false, 'timeout'],
    [new HttpStatusError(404, 'x'), false, 'http_error'],
    [new InvalidResponseError('x'), false, 'invalid_response'],
    [new SyntaxError('x'), false, 'invalid_response'],
    [new TypeError('Failed to fetch'), false, 'network_error'],
    [new Error('other'), false, 'failed'],
    [new TypeError('Failed to fetch'), true, 'cancelled'],
  ])('classifies %s (leaving %s) as %s', (error, leaving, outcome) => expect(healthOutcome(error, leaving).outcome).toBe(outcome));
});

describe('the failure record', () => {
  const native: StartupFailure = {
    status: 'running', code: 'sidecar_unreachable', detail: null, server_path: '/opt/k/sidecar/qvm', log_path: '/s/logs/tessaron-harness.log',
    previous_log_path: '/s/logs/tessaron-harness.log.old', log_available: true, port: 41000,
  };
  it.each([
    ['no native answer', null, null, fallbackFailure(null, 'boom')],
    ['account failure beats unreachable', native, 'startup_account_failed', { ...native, status: 'failed', code: 'startup_account_failed', detail: 'boom' }],
    ['native detail filled in', native, null, { ...native, detail: 'boom' }],
    ['another native cause kept', { ...native, code: 'sidecar_exited', detail: 'exit 3' }, 'startup_account_failed', { ...native, code: 'sidecar_exited', detail: 'exit 3' }],
  ])('%s', (_name, nativeRecord, code, want) => expect(mergeFailure(nativeRecord, code, 'boom')).toEqual(want));

  it('falls back to the fixed record and copies the diagnostics lines', () => {
    const f = fallbackFailure(null, 'down');
    expect(f).toMatchObject({ code: 'sidecar_unreachable', port: 8765, server_path: 'qvm', log_path: '~/.qvm/logs/kelvanto.log', log_available: false });
    expect(diagnosticsText(f)).toBe('code=sidecar_unreachable\nport=8765\nserver=qvm\nlog=~/.qvm/logs/kelvanto.log\nprevious_log=~/.qvm/logs/kelvanto.log.old\ndetail=down');
  });
});
