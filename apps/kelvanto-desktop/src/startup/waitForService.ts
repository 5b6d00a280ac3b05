// Waiting for the local service at start: health, then account status, in rounds until a
// one-minute deadline, each step recorded as a start-up event.
import type { StartupEvent } from '../platform/bridge';

export class StartupTimeoutError extends Error {
  constructor(readonly stage: string, ms: number) {
    super(`${stage} timed out after ${ms}ms`);
    this.name = 'StartupTimeoutError';
  }
}

export class HttpStatusError extends Error {
  constructor(readonly status: number, message: string) {
    super(message);
  }
}

export class InvalidResponseError extends Error {}

export interface HealthAnswer {
  text_chat_enabled?: boolean;
  model?: string;
  default_workspace?: string;
  [key: string]: unknown;
}

export interface WaitDeps<Account> {
  health(signal: AbortSignal): Promise<HealthAnswer>;
  account(signal: AbortSignal): Promise<Account>;
  record(event: StartupEvent): void;
  now(): number;
  sleep(ms: number, signal: AbortSignal): Promise<void>;
  // Whether the service has already ended: its failure code and detail, or null while it runs.
  // Asked after a health check could not connect, at most once per EXIT_CHECK_MS.
  ended?(): Promise<{ code: string; detail: string | null } | null>;
}

export interface WaitResult<Account> {
  health: HealthAnswer;
  account: Account;
}

export class StartupFailedError extends Error {
  constructor(readonly code: string | null, message: string) {
    super(message);
  }
}

export const DEADLINE_MS = 60_000;
export const HEALTH_LIMIT_MS = 2_500;
export const ACCOUNT_LIMIT_MS = 30_000;
export const ROUND_PAUSE_MS = 500;
export const EXIT_CHECK_MS = 3_000;

// Runs `work` with its own time limit, tied to the outer signal.
export async function withLimit<T>(
  work: (signal: AbortSignal) => Promise<T>,
  ms: number,
  stage: string,
  outer: AbortSignal,
): Promise<T> {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let onAbort = () => undefined as void;
  // Leaving must not wait for a request that ignores its signal.
  const limit = new Promise<never>((_, reject) => {
    onAbort = () => {
      controller.abort(outer.reason);
      reject(outer.reason instanceof Error ? outer.reason : new Error('Start-up was cancelled.'));
    };
    if (outer.aborted) onAbort();
    else outer.addEventListener('abort', onAbort, { once: true });
    timer = setTimeout(() => {
      const error = new StartupTimeoutError(stage, ms);
      controller.abort(error);
      reject(error);
    }, ms);
  });
  try {
    return await Promise.race([work(controller.signal), limit]);
  } finally {
    clearTimeout(timer);
    outer.removeEventListener('abort', onAbort);
  }
}

export function healthOutcome(error: unknown, leaving: boolean): { outcome: StartupEvent['outcome']; status?: number } {
  if (leaving) return { outcome: 'cancelled' };
  if (error instanceof StartupTimeoutError) return { outcome: 'timeout' };
  if (error instanceof HttpStatusError) return { outcome: 'http_error', status: error.status };
  if (error instanceof InvalidResponseError || error instanceof SyntaxError) return { outcome: 'invalid_response' };
  if (error instanceof TypeError) return { outcome: 'network_error' };
  return { outcome: 'failed' };
}

export async function waitForService<Account>(deps: WaitDeps<Account>, signal: AbortSignal): Promise<WaitResult<Account>> {
  const deadline = deps.now() + DEADLINE_MS;
  let attempt = 0;
  let lastExitCheck = -Infinity;
  for (;;) {
    attempt += 1;
    let accountFailed = false;
    let unreachable = false;
    let failure: unknown;
    const healthStart = deps.now();
    deps.record({ stage: 'health', outcome: 'begin', attempt });
    try {
      let health: HealthAnswer;
      try {
        health = await withLimit((s) => deps.health(s), HEALTH_LIMIT_MS, 'health check', signal);
        deps.record({ stage: 'health', outcome: 'ok', attempt, elapsed_ms: Math.round(deps.now() - healthStart) });
      } catch (error) {
        const { outcome, status } = healthOutcome(error, signal.aborted);
        unreachable = outcome === 'network_error';
        deps.record({ stage: 'health', outcome, attempt, elapsed_ms: Math.round(deps.now() - healthStart), ...(status !== undefined ? { status } : {}) });
        throw error;
      }
      const accountStart = deps.now();
      deps.record({ stage: 'account', outcome: 'begin', attempt, elapsed_ms: 0 });
      try {
        const account = await withLimit((s) => deps.account(s), ACCOUNT_LIMIT_MS, 'loading account status', signal);
        deps.record({ stage: 'account', outcome: 'ok', attempt, elapsed_ms: Math.round(deps.now() - accountStart) });
        return { health, account };
      } catch (error) {
        accountFailed = true;
        const outcome = signal.aborted ? 'cancelled' : error instanceof StartupTimeoutError ? 'timeout' : 'failed';
        deps.record({ stage: 'account', outcome, attempt, elapsed_ms: Math.round(deps.now() - accountStart) });
        throw error;
      }
    } catch (error) {
      failure = error;
    }
    if (signal.aborted) throw signal.reason instanceof Error ? signal.reason : new Error('Start-up was cancelled.');
    // A service that ended before it became ready (its port taken, say) will not answer: say
    // so now instead of at the deadline.
    if (unreachable && deps.ended && deps.now() - lastExitCheck >= EXIT_CHECK_MS) {
      lastExitCheck = deps.now();
      const ended = await deps.ended().catch(() => null);
      if (signal.aborted) throw signal.reason instanceof Error ? signal.reason : new Error('Start-up was cancelled.');
      if (ended) throw new StartupFailedError(ended.code, ended.detail ?? (failure instanceof Error ? failure.message : String(failure)));
    }
    if (deps.now() >= deadline) {
      const message = failure instanceof Error ? failure.message : String(failure);
      throw new StartupFailedError(accountFailed ? 'startup_account_failed' : null, message);
    }
    await deps.sleep(ROUND_PAUSE_MS, signal);
  }
}
