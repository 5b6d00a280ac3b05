// The frame's session list, shared by the sidebar, the search dialog and the views: the
// sessions together with the recent workspaces, reloaded after every change.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { getSessions, type SessionSummary } from '../api/endpoints';
import { followListedSessions } from '../views/session/turnEnds';
import { followListedConversations } from '../views/session/keptConversations';
import { coalescing } from './coalescing';

export type ListState = 'loading' | 'ready' | 'error';

export interface SessionList {
  sessions: SessionSummary[];
  // "error" only before the first success: a later failure keeps the loaded list.
  state: ListState;
  // Why the list could not be read, while `state` is "error".
  failure?: unknown;
  reload(): void;
}

export function useSessionList(account: string): SessionList {
  const [sessions, setSessions] = useState<SessionSummary[]>([]);
  const [state, setState] = useState<ListState>('loading');
  const [failure, setFailure] = useState<unknown>(null);
  const live = useRef(true);
  // The account the list is for: an answer read for another account is dropped (the coalesced
  // load then runs once more for the current one).
  const accountRef = useRef(account);

  const load = useMemo(
    () =>
      coalescing(async () => {
        const mine = accountRef.current;
        try {
          const list = await getSessions();
          if (!live.current || mine !== accountRef.current) return;
          setSessions(list);
          followListedSessions(list);
          followListedConversations(new Set(list.map((s) => s.session_id)));
          setFailure(null);
          setState('ready');
        } catch (error) {
          if (!live.current || mine !== accountRef.current) return;
          setFailure(error);
          setState((s) => (s === 'ready' ? s : 'error'));
        }
      }),
    [],
  );

  const reload = useCallback(() => void load(), [load]);

  useEffect(() => {
    live.current = true;
    // Another account's sessions are never shown, not even until the new list arrives.
    if (accountRef.current !== account) {
      accountRef.current = account;
      setSessions([]);
      setState('loading');
    }
    reload();
    return () => {
      live.current = false;
    };
  }, [reload, account]);

  return useMemo(() => ({ sessions, state, failure, reload }), [sessions, state, failure, reload]);
}
