// Loads once per key while the tab is shown; the answer of a left tab is dropped. A failure is
// shown through the page's error path with `fallback` as its sentence, or with `fixed` as the
// fallback alone (for tabs whose raw errors mean nothing to users). While `held`, nothing is read
// (what is being read is dropped): once it is no longer held, it is read anew.
import { useCallback, useEffect, useState } from 'react';
import { shownFailure } from '../../api/errors';
import { useLocale } from '../../i18n/LocaleContext';

export interface Loaded<T> {
  // The last answer, kept while another key loads (a list read again stays in place).
  data: T | null;
  // The answer for the current key only: a new search or filter is never shown the last one's.
  answer: T | null;
  // The failure of the current key as shown in the current locale, or '' when its last load did
  // not fail (a new search is never shown the last one's failure).
  error: string;
  reload(): void;
}

export function useLoad<T>(load: (signal: AbortSignal) => Promise<T>, fallback: string, key = '', fixed = false, held = false): Loaded<T> {
  const { t } = useLocale();
  const [loaded, setLoaded] = useState<{ key: string; value: T } | null>(null);
  // The failure itself with the key it was for, kept so a change of locale shows it anew.
  const [failure, setFailure] = useState<{ key: string; reason: unknown } | null>(null);
  const [round, setRound] = useState(0);
  useEffect(() => {
    if (held) return undefined;
    const abort = new AbortController();
    load(abort.signal).then(
      (value) => {
        // A later load (a reload or a new key) has taken over: its answer is the one to show.
        if (abort.signal.aborted) return;
        setLoaded({ key, value });
        setFailure(null);
      },
      (e: unknown) => {
        if (abort.signal.aborted) return;
        setFailure({ key, reason: e });
      },
    );
    return () => abort.abort();
  }, [round, key, held]);
  const reload = useCallback(() => setRound((r) => r + 1), []);
  const error = failure === null || failure.key !== key ? '' : fixed ? t(fallback) : shownFailure(fallback, failure.reason, t);
  const data = loaded === null ? null : loaded.value;
  return { data, answer: loaded !== null && loaded.key === key ? loaded.value : null, error, reload };
}
