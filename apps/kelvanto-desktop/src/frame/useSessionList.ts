// The frame's session list, shared by the sidebar, the search dialog and the views: the
// sessions together with the recent workspaces, reloaded after every change.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { getRecentWorkspaces, getSessions, type SessionSummary } from '../api/endpoints';
import { coalescing } from './coalescing';

export type ListState = 'loading' | 'ready' | 'error';

export interface SessionList {
  sessions: SessionSummary[];
  // "error" only before the first success: a later failure keeps the loaded list.
  state: ListState;
  reload(): void;
}

export function useSessionList(account: string): SessionList {
  const [sessions, setSessions] = useState<SessionSummary[]>([]);
  const [state, setState] = useState<ListState>('loading');
  const live = useRef(true);

  const load = useMemo(
    () =>
      coalescing(async () => {
        try {
          const [list] = await Promise.all([getSessions(), getRecentWorkspaces().catch(() => [])]);
          if (!live.current) return;
          setSessions(list);
          setState('ready');
        } catch {
          if (live.current) setState((s) => (s === 'ready' ? s : 'error'));
        }
      }),
    [],
  );

  const reload = useCallback(() => void load(), [load]);

  useEffect(() => {
    live.current = true;
    reload();
    return () => {
      live.current = false;
    };
  }, [reload, account]);

  return useMemo(() => ({ sessions, state, reload }), [sessions, state, reload]);
}
