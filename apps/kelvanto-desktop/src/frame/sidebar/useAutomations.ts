// The sidebar's automation list: fetched at once, every 15 s and whenever automations change.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { getAutomations, type Automation } from '../../api/automations';
import { coalescing } from '../coalescing';
import { usePageEvent } from '../PageEventsContext';

export const AUTOMATION_POLL_MS = 15_000;

export function useAutomations(account: string): Automation[] {
  const [automations, setAutomations] = useState<Automation[]>([]);
  const [controller] = useState(() => ({ current: new AbortController() }));

  const load = useMemo(
    () =>
      coalescing(async () => {
        try {
          setAutomations(await getAutomations(controller.current.signal));
        } catch {
          // A failed poll keeps the list shown; the next poll tries again.
        }
      }),
    [controller],
  );
  const reload = useCallback(() => void load(), [load]);

  useEffect(() => {
    controller.current = new AbortController();
    reload();
    const timer = setInterval(reload, AUTOMATION_POLL_MS);
    return () => {
      clearInterval(timer);
      controller.current.abort();
    };
  }, [reload, controller, account]);

  usePageEvent('kelvanto:automations-changed', reload);
  return automations;
}
