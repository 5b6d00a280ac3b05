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
        const signal = controller.current.signal;
        try {
          const list = await getAutomations(signal);
          // Read for an account the sidebar has since left: dropped.
          if (!signal.aborted) setAutomations(list);
        } catch {
          // A failed poll keeps the list shown; the next poll tries again.
        }
      }),
    [controller],
  );
  const reload = useCallback(() => void load(), [load]);

  // Another account's automations are never listed, not even while (or when) the new list fails.
  const [listed, setListed] = useState(account);
  if (listed !== account) {
    setListed(account);
    setAutomations([]);
  }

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
