// The rule for showing a service message as it is: scrubbed, translated where the dictionary
// knows it, and in the Chinese locale replaced by the view's own sentence when it would be
// untranslated English.
import { scrubServiceMessage, type Translator } from '../api/errors';
import { rejectionText } from '../platform/bridge';
import { containsChinese, type Locale } from './locale';

export function serviceMessageText(message: string | null | undefined, fallback: string, locale: Locale, t: Translator): string {
  const raw = typeof message === 'string' ? message.trim() : '';
  if (raw === '') return t(fallback);
  const shown = scrubServiceMessage(raw, t);
  if (locale === 'en-US' || containsChinese(raw)) return shown;
  const english = scrubServiceMessage(raw);
  const lines = english.split('\n').filter((line) => line.trim() !== '');
  const translated = t(english) !== english || lines.every((line) => t(line) !== line);
  return translated ? shown : t(fallback);
}

// A native rejection whose own text the view shows: scrubbed and translated as a service message
// is, or `fallback` when the rejection carries no text.
export function rejectionMessage(reason: unknown, fallback: string, t: Translator): string {
  const text = rejectionText(reason)?.trim() ?? '';
  return text === '' ? t(fallback) : scrubServiceMessage(text, t);
}
