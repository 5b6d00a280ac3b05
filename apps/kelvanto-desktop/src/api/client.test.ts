import { afterEach, describe, expect, it, vi } from 'vitest';
import { request } from './client';
import { presentFailure, TRANSPORT_REASON, REASONS } from './errors';
import { onServiceUnreachable } from '../startup/serviceWatch';

afterEach(() => vi.unstubAllGlobals());

// The engine fails a request it refused (a cross-origin check the service's answer did not pass)
// exactly as one that found no service; only the service's health tells the two apart.
describe('a request the engine failed', () => {
  it.each<[string, boolean, string]>([
    ['a service that still answers refused the request', true, REASONS.RequestRefusedError!],
    ['no service answers', false, TRANSPORT_REASON],
  ])('%s', async (_name, healthAnswers, reason) => {
    const calls: string[] = [];
    vi.stubGlobal('fetch', vi.fn(async (url: string) => {
      calls.push(url);
      if (url.endsWith('/v1/health') && healthAnswers) return new Response('{"ok":true}', { status: 200 });
      throw new TypeError('Failed to fetch');
    }));
    const unreachable = vi.fn();
    const stop = onServiceUnreachable(unreachable);
    const failure = await request('/v1/knowledge/personal/scopes/s/documents/upload', { method: 'PUT', body: new Blob(['x']) }).catch((error: unknown) => error);
    stop();
    expect(presentFailure('The upload did not finish.', failure).split('\n')).toEqual(['The upload did not finish.', reason]);
    expect(unreachable).toHaveBeenCalledTimes(healthAnswers ? 0 : 1);
    expect(calls.some((url) => url.endsWith('/v1/health'))).toBe(true);
  });
});
