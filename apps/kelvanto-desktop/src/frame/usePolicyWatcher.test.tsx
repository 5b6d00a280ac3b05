// @vitest-environment jsdom
import { cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ProductRequestError } from '../api/errors';
import { PageEvents } from './pageEvents';
import { usePolicyWatcher } from './usePolicyWatcher';

const service = vi.hoisted(() => ({
  revision: 'r1',
  calls: [] as { revision: string; wait: boolean }[],
  missing: false,
  // false: the service answers a waiting read at once instead of holding it
  holds: true,
}));

// A waiting read is held until it is aborted, as the service holds it until the revision changes.
vi.mock('../api/endpoints', () => ({
  getPolicyRevision: (revision: string, wait: boolean, signal?: AbortSignal) => {
    service.calls.push({ revision, wait });
    if (service.missing) return Promise.reject(new ProductRequestError({ status: 404, message: 'Not found' }));
    if (!wait || !service.holds) return Promise.resolve(service.revision);
    return new Promise((_resolve, reject) => signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
  },
}));

function watch() {
  const refresh = vi.fn(async () => undefined);
  const events = new PageEvents();
  renderHook(() => usePolicyWatcher(refresh, events));
  return { refresh, events };
}

const immediateReads = () => service.calls.filter((c) => !c.wait).length;

describe('usePolicyWatcher', () => {
  beforeEach(() => {
    service.revision = 'r1';
    service.calls = [];
    service.missing = false;
    service.holds = true;
  });
  afterEach(cleanup);

  it.each<[string, (events: PageEvents) => void]>([
    ['window focus', () => window.dispatchEvent(new Event('focus'))],
    ['coming back online', () => window.dispatchEvent(new Event('online'))],
    ['a check asked for by a view', (events) => events.emit('kelvanto:check-account-policy')],
  ])('%s reads the policy at once and reloads the status when it changed', async (_name, trigger) => {
    const { refresh, events } = watch();
    await waitFor(() => expect(service.calls.some((c) => c.wait)).toBe(true));
    expect(immediateReads()).toBe(1);
    expect(refresh).not.toHaveBeenCalled();

    service.revision = 'r2';
    trigger(events);
    await waitFor(() => expect(refresh).toHaveBeenCalledOnce());
    expect(immediateReads()).toBe(2);
    expect(service.calls.at(-1)).toEqual({ revision: 'r2', wait: true });
  });

  it('reads at once without reloading when the revision is unchanged', async () => {
    const { refresh, events } = watch();
    await waitFor(() => expect(service.calls.some((c) => c.wait)).toBe(true));
    events.emit('kelvanto:check-account-policy');
    await waitFor(() => expect(immediateReads()).toBe(2));
    await waitFor(() => expect(service.calls.filter((c) => c.wait)).toHaveLength(2));
    expect(refresh).not.toHaveBeenCalled();
  });

  it('without the endpoint, a check within ten minutes of the last refresh does not refresh again', async () => {
    service.missing = true;
    const { refresh, events } = watch();
    await waitFor(() => expect(service.calls).toHaveLength(1));
    events.emit('kelvanto:check-account-policy');
    window.dispatchEvent(new Event('online'));
    expect(service.calls).toHaveLength(1);
    expect(refresh).not.toHaveBeenCalled();
  });

  describe('over an hour of fake time', () => {
    const HOUR = 60 * 60 * 1000;
    beforeEach(() => {
      vi.useFakeTimers();
    });
    afterEach(() => {
      vi.useRealTimers();
    });

    it.each<[string, () => void, (events: PageEvents) => void]>([
      ['without the endpoint', () => { service.missing = true; }, () => undefined],
      ['without the endpoint, after going offline and online again', () => { service.missing = true; }, () => {
        window.dispatchEvent(new Event('offline'));
        window.dispatchEvent(new Event('online'));
      }],
      ['while the service holds the long poll', () => undefined, () => undefined],
      ['while the poll is held, after going offline and online again', () => undefined, () => {
        window.dispatchEvent(new Event('offline'));
        window.dispatchEvent(new Event('online'));
      }],
    ])('%s the status is refreshed every ten minutes', async (_name, setUp, meanwhile) => {
      setUp();
      const { refresh, events } = watch();
      await vi.advanceTimersByTimeAsync(1000);
      meanwhile(events);
      await vi.advanceTimersByTimeAsync(HOUR);
      expect(refresh.mock.calls.length).toBeGreaterThanOrEqual(5);
      expect(refresh.mock.calls.length).toBeLessThanOrEqual(7);
    });

    it('a service that answers the long poll at once is asked at a steady pace, not back to back', async () => {
      service.holds = false;
      const { refresh } = watch();
      await vi.advanceTimersByTimeAsync(1000);
      expect(service.calls.length).toBeLessThanOrEqual(2);
      await vi.advanceTimersByTimeAsync(59_000);
      expect(service.calls.length).toBeGreaterThanOrEqual(10);
      expect(service.calls.length).toBeLessThanOrEqual(14);
      expect(refresh).not.toHaveBeenCalled();
    });

    it('offline, nothing is refreshed until the page is back online', async () => {
      service.missing = true;
      const { refresh } = watch();
      await vi.advanceTimersByTimeAsync(1000);
      window.dispatchEvent(new Event('offline'));
      await vi.advanceTimersByTimeAsync(HOUR);
      expect(refresh).not.toHaveBeenCalled();
      window.dispatchEvent(new Event('online'));
      await vi.advanceTimersByTimeAsync(1000);
      expect(refresh).toHaveBeenCalledOnce();
    });
  });
});
