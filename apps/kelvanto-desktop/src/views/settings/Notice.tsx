// A card's one-line notice: a page sentence, or a failure's own text shown by the error text rule.
import { useLocale } from '../../i18n/LocaleContext';
import type { Loaded } from './useLoad';

// `service` is a failure's own text, shown by the error text rule with `text` as the fallback.
export type Message = { text: string; error: boolean; service?: string } | null;

// Settings' sentence for a failed change that has none of its own.
export const SETTINGS_FAILURE = 'Something went wrong.';

// A failure's notice: its own text when it has one, else the card's sentence `fallback`.
export function failureMessage(reason: unknown, fallback: string): Message {
  return { text: fallback, service: reason instanceof Error ? reason.message : '', error: true };
}

export function Notice({ message }: { message: Message }) {
  const { t, serviceText } = useLocale();
  if (!message) return null;
  const shown = message.service === undefined ? t(message.text) : serviceText(message.service, message.text);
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
