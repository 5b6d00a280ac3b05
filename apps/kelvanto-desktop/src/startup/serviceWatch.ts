// Requests to the local service that could not connect after start-up. The shell listens and
// asks the desktop what became of the service, so a service that died is noticed.
import { withLimit } from './waitForService';

type Listener = () => void;

const listeners = new Set<Listener>();

export function noteServiceUnreachable(): void {
  for (const listener of [...listeners]) listener();
}

export function onServiceUnreachable(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

// While the application runs, the service is checked now and then even when the page is idle:
// one that died is found by the desktop; one whose process lives but has stopped answering
// (stopped by a signal, hung) is declared after MISSES_ALLOWED checks in a row went unanswered.
export const WATCH_MS = 10_000;
export const WATCH_LIMIT_MS = 2_500;
export const MISSES_ALLOWED = 3;

export interface WatchDeps<Failure> {
  health(signal: AbortSignal): Promise<unknown>;
  // The desktop's record when the service has ended, else null.
  ended(): Promise<Failure | null>;
  sleep(ms: number, signal: AbortSignal): Promise<void>;
}

export type WatchOutcome<Failure> = { kind: 'ended'; failure: Failure } | { kind: 'unresponsive' };

function stopped(signal: AbortSignal): Error {
  return signal.reason instanceof Error ? signal.reason : new Error('The service watch was stopped.');
}

// One health check within the watch's limit: whether it was answered in time.
async function answersInTime(deps: Pick<WatchDeps<unknown>, 'health'>, signal: AbortSignal): Promise<boolean> {
  let answered = false;
  try {
    await withLimit((s) => deps.health(s), WATCH_LIMIT_MS, 'health check', signal);
    answered = true;
  } catch {
    answered = false;
  }
  if (signal.aborted) throw stopped(signal);
  return answered;
}

export async function watchService<Failure>(deps: WatchDeps<Failure>, signal: AbortSignal): Promise<WatchOutcome<Failure>> {
  let misses = 0;
  for (;;) {
    await deps.sleep(WATCH_MS, signal);
    const answered = await answersInTime(deps, signal);
    if (answered) {
      misses = 0;
      continue;
    }
    misses += 1;
    const failure = await deps.ended().catch(() => null);
    if (signal.aborted) throw stopped(signal);
    if (failure) return { kind: 'ended', failure };
    if (misses >= MISSES_ALLOWED) return { kind: 'unresponsive' };
  }
}

// A service declared unresponsive may only have been slow: it is checked on while its screen
// covers the window, and answers "recovered" once a health check is answered in time again, or
// "ended" when the desktop finds it gone meanwhile.
export type RecoveryOutcome<Failure> = { kind: 'ended'; failure: Failure } | { kind: 'recovered' };

export async function watchRecovery<Failure>(deps: WatchDeps<Failure>, signal: AbortSignal): Promise<RecoveryOutcome<Failure>> {
  for (;;) {
    await deps.sleep(WATCH_MS, signal);
    if (await answersInTime(deps, signal)) return { kind: 'recovered' };
    const failure = await deps.ended().catch(() => null);
    if (signal.aborted) throw stopped(signal);
    if (failure) return { kind: 'ended', failure };
  }
}
