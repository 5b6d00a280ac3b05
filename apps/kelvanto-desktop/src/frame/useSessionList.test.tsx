// @vitest-environment jsdom
import { cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeService } from '../views/viewTestKit';
import { useSessionList } from './useSessionList';

const session = (id: string) => ({ session_id: id, title: id, agent: 'cowork', updated_at: '2026-12-14T00:00:00Z' });

describe('useSessionList on an account switch', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it("never shows the previous account's sessions, even when their answer arrives late", async () => {
    let answerFirst: (value: unknown) => void = () => undefined;
    let round = 0;
    fakeService({
      'GET /v1/sessions': () => {
        round += 1;
        if (round === 1) return new Promise((resolve) => (answerFirst = resolve));
        // The new account's answer comes a little later, so a late old answer would be on screen meanwhile.
        return new Promise((resolve) => setTimeout(() => resolve({ sessions: [session('b-task')] }), 50));
      },
    });
    const seen: string[][] = [];
    const { result, rerender } = renderHook(({ account }) => {
      const list = useSessionList(account);
      seen.push(list.sessions.map((s) => s.session_id));
      return list;
    }, { initialProps: { account: 'a' } });
    await waitFor(() => expect(round).toBe(1));
    rerender({ account: 'b' });
    answerFirst({ sessions: [session('a-task')] });
    await waitFor(() => expect(result.current.sessions.map((s) => s.session_id)).toEqual(['b-task']));
    expect(seen.flat()).not.toContain('a-task');
  });

  // Nothing on the page shows recent workspaces: the list asks for the sessions alone.
  it('loads the sessions without a request whose answer nothing shows', async () => {
    const calls = fakeService({ 'GET /v1/sessions': { sessions: [session('a-task')] } });
    const { result } = renderHook(() => useSessionList('a'));
    await waitFor(() => expect(result.current.state).toBe('ready'));
    expect(calls.map((c) => `${c.method} ${c.path}`)).toEqual(['GET /v1/sessions']);
  });
});
