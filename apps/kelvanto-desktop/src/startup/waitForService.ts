// Waiting for the local service at start: health, then account status, in rounds until a
// one-minute deadline (kept ahead while the desktop says the service is being prepared), each
// step recorded as a start-up event.
import { carriedText } from '../api/errors';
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
  // What the desktop says of the service: ended (its failure code and detail), still being
  // prepared for its first start, or null while it runs; rejects when the desktop cannot say.
  // Asked after any failed round, at most once per EXIT_CHECK_MS, while the rounds go on.
  state?(): Promise<ServiceAnswer | null>;
  // Told when the desktop starts or stops saying that the service is being prepared.
  preparing?(on: boolean): void;
}

export type ServiceAnswer = { kind: 'ended'; code: string; detail: string | null } | { kind: 'preparing' };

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

// The words a start-up failure carries become the detail of its record, which the failure screen
// shows scrubbed again.
function errorText(error: unknown): string {
  return carriedText(error);
}

function cancelled(signal: AbortSignal): Error {
  return signal.reason instanceof Error ? signal.reason : new Error('Start-up was cancelled.');
}

export async function waitForService<Account>(deps: WaitDeps<Account>, signal: AbortSignal): Promise<WaitResult<Account>> {
  // The first start may install the packaged workflow for minutes before the service starts:
  // while the desktop says so the deadline stays a full minute ahead, and the service gets a
  // fresh minute once the install is done (the install's own time limit bounds it; a failed
  // install is an ended service, reported at once).
  let deadline = deps.now() + DEADLINE_MS;
  let preparing = false;
  let attempt = 0;
  // A service that ended before it became ready will not answer, whatever the port said (a
  // refused connection, or another program holding the port that answers slowly or wrongly):
  // after any failed round the desktop is asked, at most every EXIT_CHECK_MS, without holding
  // the rounds up, and an answer that it ended ends the wait at once, mid-round if need be.
  const round = new AbortController();
  const leave = () => round.abort(signal.reason);
  if (signal.aborted) leave();
  else signal.addEventListener('abort', leave, { once: true });
  const found: { ended: { code: string; detail: string | null } | null } = { ended: null };
  const notePreparing = (now: boolean) => {
    if (now || preparing) deadline = Math.max(deadline, deps.now() + DEADLINE_MS);
    if (now === preparing) return;
    preparing = now;
    deps.preparing?.(now);
  };
  let checking = false;
  let over = false;
  let lastExitCheck = -Infinity;
  let lastFailure: unknown;
  const askWhetherEnded = () => {
    if (!deps.state || checking || deps.now() - lastExitCheck < EXIT_CHECK_MS) return;
    checking = true;
    lastExitCheck = deps.now();
    void deps.state().then((answer) => answer, () => undefined).then((answer) => {
      checking = false;
      // An answer that comes after the wait is over says nothing to anyone; a question the
      // desktop could not answer says nothing either: the note and the deadline stay as they were.
      if (found.ended || signal.aborted || over || answer === undefined) return;
      notePreparing(answer?.kind === 'preparing');
      if (answer?.kind !== 'ended') return;
      found.ended = { code: answer.code, detail: answer.detail };
      round.abort(new Error('The local service has ended.'));
    });
  };
  const endedFailure = (record: { code: string; detail: string | null }) => new StartupFailedError(record.code, record.detail ?? errorText(lastFailure));
  try {
    for (;;) {
      attempt += 1;
      let accountFailed = false;
      let failure: unknown;
      const healthStart = deps.now();
      deps.record({ stage: 'health', outcome: 'begin', attempt });
      try {
        let health: HealthAnswer;
        try {
          health = await withLimit((s) => deps.health(s), HEALTH_LIMIT_MS, 'health check', round.signal);
          deps.record({ stage: 'health', outcome: 'ok', attempt, elapsed_ms: Math.round(deps.now() - healthStart) });
        } catch (error) {
          const { outcome, status } = healthOutcome(error, round.signal.aborted);
          deps.record({ stage: 'health', outcome, attempt, elapsed_ms: Math.round(deps.now() - healthStart), ...(status !== undefined ? { status } : {}) });
          throw error;
        }
        const accountStart = deps.now();
        deps.record({ stage: 'account', outcome: 'begin', attempt, elapsed_ms: 0 });
        try {
          const account = await withLimit((s) => deps.account(s), ACCOUNT_LIMIT_MS, 'loading account status', round.signal);
          deps.record({ stage: 'account', outcome: 'ok', attempt, elapsed_ms: Math.round(deps.now() - accountStart) });
          return { health, account };
        } catch (error) {
          accountFailed = true;
          const outcome = round.signal.aborted ? 'cancelled' : error instanceof StartupTimeoutError ? 'timeout' : 'failed';
          deps.record({ stage: 'account', outcome, attempt, elapsed_ms: Math.round(deps.now() - accountStart) });
          throw error;
        }
      } catch (error) {
        failure = error;
      }
      if (signal.aborted) throw cancelled(signal);
      if (found.ended) throw endedFailure(found.ended);
      lastFailure = failure;
      askWhetherEnded();
      if (deps.now() >= deadline) throw new StartupFailedError(accountFailed ? 'startup_account_failed' : null, errorText(failure));
      try {
        // Nothing listens yet while the service is being prepared: the next round waits for the
        // next question, so minutes of it leave a few lines in the service log, not thousands.
        await deps.sleep(preparing ? EXIT_CHECK_MS : ROUND_PAUSE_MS, round.signal);
      } catch (error) {
        if (signal.aborted) throw cancelled(signal);
        if (found.ended) throw endedFailure(found.ended);
        throw error;
      }
      if (found.ended) throw endedFailure(found.ended);
    }
  } finally {
    over = true;
    signal.removeEventListener('abort', leave);
  }
}
