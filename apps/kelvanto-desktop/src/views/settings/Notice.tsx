// A card's notice: a page sentence, a service message shown by the error text rule, or a failure
// shown through the page's error path.
import { useRef, useState } from 'react';
import { shownFailure } from '../../api/errors';
import { useLocale } from '../../i18n/LocaleContext';
import type { Loaded } from './useLoad';

// `service` is a service message, shown by the error text rule with `text` as the fallback;
// `failure` is a failure, shown with `text` as its sentence.
export type Message = { text: string; error: boolean; service?: string; failure?: { reason: unknown } } | null;

// Settings' sentence for a failed change that has none of its own.
export const SETTINGS_FAILURE = 'Something went wrong.';

// A failure's notice: the card's sentence `fallback` with the failure's reasons.
export function failureMessage(reason: unknown, fallback: string): Message {
  return { text: fallback, failure: { reason }, error: true };
}

export function Notice({ message }: { message: Message }) {
  const { t, serviceText } = useLocale();
  if (!message) return null;
  const shown = message.failure !== undefined
    ? shownFailure(message.text, message.failure.reason, t)
    : message.service === undefined ? t(message.text) : serviceText(message.service, message.text);
  return <div className={message.error ? 'notice error' : 'notice info'} role="status">{shown}</div>;
}

// A failed load: its text, and the retry that reads it again.
export function LoadFailure({ loaded }: { loaded: Pick<Loaded<unknown>, 'error' | 'reload'> }) {
  const { t } = useLocale();
  if (!loaded.error) return null;
  return (
    <div className="load-failure">
      <div className="notice error" role="alert">{loaded.error}</div>
      <button className="btn small" onClick={loaded.reload}>{t('Retry')}</button>
    </div>
  );
}

// One change of a card at a time, its failure (or `done`) said in the card's notice: a second
// click while one runs, even before the card has drawn itself busy, is not acted on.
export function useChange() {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const [message, setMessage] = useState<Message>(null);
  const run = async (work: () => Promise<unknown>, done?: string) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setMessage(null);
    try {
      await work();
      if (done) setMessage({ text: done, error: false });
    } catch (e) {
      setMessage(failureMessage(e, SETTINGS_FAILURE));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  return { busy, message, setMessage, run };
}
