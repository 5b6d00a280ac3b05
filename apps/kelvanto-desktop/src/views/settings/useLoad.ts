// Loads once per key while the tab is shown; the answer of a left tab is dropped. A failure shows
// its own text, or with `fixed` always the fallback (for tabs whose raw errors mean nothing to users).
import { useCallback, useEffect, useState } from 'react';

export interface Loaded<T> {
  data: T | null;
  error: string;
  reload(): void;
}

export function useLoad<T>(load: (signal: AbortSignal) => Promise<T>, fallback: string, key = '', fixed = false): Loaded<T> {
  const [data, setData] = useState<T | null>(null);
  const [error, setError] = useState('');
  const [round, setRound] = useState(0);
  useEffect(() => {
    const abort = new AbortController();
    load(abort.signal).then(
      (value) => {
        setData(value);
        setError('');
      },
      (e: unknown) => {
        if (abort.signal.aborted) return;
        setError(!fixed && e instanceof Error && e.message !== '' ? e.message : fallback);
      },
    );
    return () => abort.abort();
  }, [round, key]);
  const reload = useCallback(() => setRound((r) => r + 1), []);
  return { data, error, reload };
}
