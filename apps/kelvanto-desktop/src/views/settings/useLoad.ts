// Loads once per key while the tab is shown; the answer of a left tab is dropped. A failure shows
// its own text by the error text rule, or with `fixed` always the fallback (for tabs whose raw
// errors mean nothing to users).
import { useCallback, useEffect, useState } from 'react';
import { useLocale } from '../../i18n/LocaleContext';

export interface Loaded<T> {
  data: T | null;
  // The failure as shown in the current locale, or '' when the last load did not fail.
  error: string;
  reload(): void;
}

export function useLoad<T>(load: (signal: AbortSignal) => Promise<T>, fallback: string, key = '', fixed = false): Loaded<T> {
  const { serviceText } = useLocale();
  const [data, setData] = useState<T | null>(null);
  // The failure's own text ('' when it has none), kept raw so a change of locale shows it anew.
  const [failure, setFailure] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  useEffect(() => {
    const abort = new AbortController();
    load(abort.signal).then(
      (value) => {
        setData(value);
        setFailure(null);
      },
      (e: unknown) => {
        if (abort.signal.aborted) return;
        setFailure(!fixed && e instanceof Error ? e.message : '');
      },
    );
    return () => abort.abort();
  }, [round, key]);
  const reload = useCallback(() => setRound((r) => r + 1), []);
  return { data, error: failure === null ? '' : serviceText(failure, fallback), reload };
}
