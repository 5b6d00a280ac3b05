import { afterEach, describe, expect, it, vi } from 'vitest';
import { request } from '../api/client';
import { onServiceUnreachable } from './serviceWatch';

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
