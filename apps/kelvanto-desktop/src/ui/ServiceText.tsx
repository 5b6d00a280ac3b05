// Text that came from the service reaches the screen one way: through `ServiceMessage`, which
// scrubs it of credentials and addresses and translates what the dictionary knows.
import { scrubServiceMessage } from '../api/errors';
import { useLocale } from '../i18n/LocaleContext';

// A text as the service wrote it. Parsers of answers give their free-text fields this type; the
// page's source check (views/serviceText.test.ts) fails on one rendered, put into a template or
// translated any other way than through `ServiceMessage`.
export type ServiceText = string & { readonly __serviceText: true };

// The text field of an answer, or "" when it is not a text.
export function serviceTextOf(value: unknown): ServiceText | '' {
  return typeof value === 'string' ? (value as ServiceText) : '';
}

// With `fallback`, the error text rule applies: where the locale cannot show the message
// (untranslated English in Chinese), the view's own sentence is shown instead.
export function ServiceMessage({ text, fallback }: { text: ServiceText | '' | null | undefined; fallback?: string }) {
  const { t, serviceText } = useLocale();
  if (!text) return fallback === undefined ? null : <>{t(fallback)}</>;
  return <>{fallback === undefined ? scrubServiceMessage(text, t) : serviceText(text, fallback)}</>;
}
