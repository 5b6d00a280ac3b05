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

// Whether a service text passes a test (a search, say); only the answer leaves, never the text.
export function serviceTextMatches(text: ServiceText | '', test: (plain: string) => boolean): boolean {
  return test(text);
}

// The user's own words the service keeps (a personal Skill's description), seeded into the box
// that edits them: a field the user changes is theirs, not a message to show.
export function editableText(text: ServiceText | ''): string {
  return text;
}

// For an attribute (a tooltip, say), where no component can stand: the same scrubbed text.
export function useScrubbedServiceText(): (text: ServiceText | '') => string {
  const { t } = useLocale();
  return (text) => (text ? scrubServiceMessage(text, t) : '');
}

// A service text to know an item by (a notice stored and the same notice seen live), scrubbed as
// the page's own failure sentences are, so that the two compare and the key never holds a secret.
export function scrubbedServiceText(text: ServiceText | ''): string {
  return text ? scrubServiceMessage(text) : '';
}

// A text that opens with an identifier (`tool_id → target`): the identifier to look a name up by,
// and the rest, still the service's words.
export function leadingIdentifier(text: ServiceText | '', separator: string): { id: string; rest: ServiceText | '' } | null {
  if (!text.includes(separator)) return null;
  const at = text.indexOf(separator);
  const id = text.slice(0, at);
  return /^[a-z][a-z0-9_]*$/.test(id) ? { id, rest: text.slice(at + separator.length) as ServiceText | '' } : null;
}
