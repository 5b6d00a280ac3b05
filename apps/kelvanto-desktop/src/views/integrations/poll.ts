// A load repeated on a fixed period while its view is open: the next round starts one period after
// the previous one ended, so a slow answer never overlaps the next request.

export interface Timers {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export const CONNECTOR_POLL_MS = 5000;

// Loads at once, then every period; the returned function stops it (a round in flight is abandoned).
export function startPolling(load: (signal: AbortSignal) => Promise<unknown>, periodMs: number, timers: Timers = realTimers): () => void {
  let stopped = false;
  let handle: unknown = null;
  let abort: AbortController | null = null;
  const round = () => {
    if (stopped) return;
    abort = new AbortController();
    load(abort.signal)
      .catch(() => undefined)
      .finally(() => {
        if (!stopped) handle = timers.set(round, periodMs);
      });
  };
  round();
  return () => {
    stopped = true;
    abort?.abort();
    if (handle !== null) timers.clear(handle);
  };
}
