// Keeps the account status current: long-polls the policy revision, falls back to a refresh
// every 10 minutes when the service has no such endpoint, and refreshes at least every 10 minutes
// even while the service holds the long poll.
import { useEffect, useRef } from 'react';
import { getPolicyRevision } from '../api/endpoints';
import { ProductRequestError } from '../api/errors';
import type { PageEvents } from './pageEvents';

const TEN_MINUTES = 10 * 60 * 1000;
// A held long poll that the service answers sooner than this (one that does not hold it, or a
// revision that keeps changing) is not asked again before this long after it was sent.
export const LONG_POLL_PACE_MS = 5_000;

export function usePolicyWatcher(refresh: (refresh: boolean) => Promise<unknown>, events: PageEvents): void {
  const refreshRef = useRef(refresh);
  refreshRef.current = refresh;

  useEffect(() => {
    let stopped = false;
    let offline = false;
    let revision = '';
    let first = true;
    let longPoll = true;
    let lastRefresh = Date.now();
    let lastFocus = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let guard: ReturnType<typeof setTimeout> | undefined;
    let controller: AbortController | null = null;

    const doRefresh = async () => {
      lastRefresh = Date.now();
      armGuard();
      await refreshRef.current(true).catch(() => undefined);
    };

    // A held long poll answers only when the revision changes; this timer keeps the 10-minute
    // promise meanwhile. Offline it waits for the page to come back.
    const armGuard = () => {
      clearTimeout(guard);
      guard = setTimeout(() => {
        if (stopped) return;
        if (!offline && longPoll && Date.now() - lastRefresh >= TEN_MINUTES) void doRefresh();
        else armGuard();
      }, Math.max(60_000, TEN_MINUTES - (Date.now() - lastRefresh)));
    };

    const schedule = (ms: number) => {
      clearTimeout(timer);
      timer = setTimeout(() => void poll(), ms);
    };

    // `now` reads the revision without waiting (a check asked for now); otherwise, once the
    // first revision is known, the service holds the answer until the revision changes.
    const poll = async (now = false): Promise<void> => {
      if (stopped || offline) return;
      if (!longPoll) {
        if (Date.now() - lastRefresh >= TEN_MINUTES) await doRefresh();
        schedule(Math.max(1000, TEN_MINUTES - (Date.now() - lastRefresh)));
        return;
      }
      controller?.abort();
      const mine = new AbortController();
      controller = mine;
      const waiting = !first && !now;
      const sent = Date.now();
      try {
        const next = await getPolicyRevision(revision, waiting, mine.signal);
        if (stopped || mine.signal.aborted) return;
        const changed = !first && next !== revision;
        revision = next;
        first = false;
        if (changed || Date.now() - lastRefresh >= TEN_MINUTES) await doRefresh();
        schedule(waiting ? Math.max(0, LONG_POLL_PACE_MS - (Date.now() - sent)) : 0);
      } catch (error) {
        if (stopped || mine.signal.aborted) return;
        if (error instanceof ProductRequestError && error.status === 404) {
          longPoll = false;
          schedule(TEN_MINUTES);
          return;
        }
        if (error instanceof ProductRequestError && (error.status === 401 || error.status === 403)) await doRefresh();
        schedule(30_000);
      }
    };

    // Without the long poll this refreshes only when 10 minutes have passed, and either way
    // the next round is scheduled again (going offline cancelled it).
    const checkNow = () => {
      if (stopped || offline) return;
      clearTimeout(timer);
      void poll(true);
    };
    const onFocus = () => {
      if (Date.now() - lastFocus < 5000) return;
      lastFocus = Date.now();
      checkNow();
    };
    const onOnline = () => {
      offline = false;
      checkNow();
    };
    const onOffline = () => {
      offline = true;
      clearTimeout(timer);
      controller?.abort();
    };

    window.addEventListener('focus', onFocus);
    window.addEventListener('online', onOnline);
    window.addEventListener('offline', onOffline);
    const offCheck = events.on('kelvanto:check-account-policy', checkNow);
    armGuard();
    void poll();
    return () => {
      stopped = true;
      clearTimeout(timer);
      clearTimeout(guard);
      controller?.abort();
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('online', onOnline);
      window.removeEventListener('offline', onOffline);
      offCheck();
    };
  }, [events]);
}
