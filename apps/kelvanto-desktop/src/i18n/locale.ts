// The page's language: English texts are the keys of the Chinese dictionary.
import { canInvoke, invokeDesktop } from '../platform/bridge';
import { afterFirstPaintDo } from '../startup/firstPaint';
import { readStored, writeStored } from '../platform/storage';
import { hasOwnKey, ownValue } from '../util/own';
import { recogniseMessage, scrubProviderNames } from './scrub';
import { ZH_CN } from './zh';

export type Locale = 'en-US' | 'zh-CN';
export const LOCALE_KEY = 'kelvanto:locale:v1';

export function resolveLocale(text: string | null | undefined): Locale {
  return typeof text === 'string' && text.toLowerCase().startsWith('zh') ? 'zh-CN' : 'en-US';
}

export function initialLocale(): Locale {
  const stored = readStored(LOCALE_KEY);
  if (stored !== null) return resolveLocale(stored);
  return resolveLocale(typeof navigator === 'undefined' ? null : navigator.language);
}

export type Vars = Record<string, string | number>;

export function fill(text: string, vars: Vars | undefined, product: string): string {
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => {
    if (name === 'product') return product;
    const value = vars ? ownValue(vars, name) : undefined;
    return value === undefined ? whole : String(value);
  });
}

// Looks the text up, fills it in, and scrubs provider and credential names from the result
// (the filled-in values included).
export function translate(locale: Locale, text: string, vars?: Vars, product = 'Kelvanto'): string {
  // A table lookup by a value the service chose may hand over anything; nothing is better than
  // a page that stops rendering.
  if (typeof text !== 'string') return '';
  const lookup = (key: string, values?: Vars) => fill(locale === 'zh-CN' ? (ownValue(ZH_CN, key) ?? key) : key, values, product);
  const english = scrubProviderNames(text);
  const shown = recogniseMessage(english, lookup) ?? lookup(english, vars);
  return scrubProviderNames(shown, (key) => lookup(key));
}

export function hasTranslation(text: string): boolean {
  return hasOwnKey(ZH_CN, text);
}

export function containsChinese(text: string): boolean {
  return /[\u3400-\u9fff]/.test(text);
}

// The document follows the language and the tray is told about it.
export function applyLocale(locale: Locale, store = true): void {
  if (store) writeStored(LOCALE_KEY, locale);
  document.documentElement.lang = locale;
  document.documentElement.dir = 'ltr';
  syncTrayLocale(locale);
}

export function syncTrayLocale(locale: Locale): void {
  if (!canInvoke()) return;
  // Like the brand: the desktop's main thread rebuilds the menu, not before the first frame.
  afterFirstPaintDo(() => {
    invokeDesktop('set_tray_locale', { locale }).catch(() => {
      console.warn('Could not synchronize tray language');
    });
  });
}
