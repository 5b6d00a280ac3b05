import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { setPageTranslator } from '../api/errors';
import { serviceMessageText } from './errorText';
import { applyLocale, initialLocale, syncTrayLocale, translate, type Locale, type Vars } from './locale';

export interface LocaleValue {
  locale: Locale;
  setLocale(locale: Locale): void;
  product: string;
  setProduct(name: string): void;
  t(text: string, vars?: Vars): string;
  // A service message shown as it is, or `fallback` where the locale cannot show it.
  serviceText(message: string | null | undefined, fallback: string): string;
}

const LocaleContext = createContext<LocaleValue | null>(null);

export function LocaleProvider({ children }: { children: ReactNode }) {
  const [locale, setLocaleState] = useState<Locale>(initialLocale);
  const [product, setProduct] = useState('Kelvanto');

  useEffect(() => {
    applyLocale(locale, false);
  }, [locale]);

  useEffect(() => {
    // The tray follows the page; a focused window re-asserts it in case the tray was rebuilt.
    const onFocus = () => syncTrayLocale(locale);
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [locale]);

  const setLocale = useCallback((next: Locale) => {
    applyLocale(next, true);
    setLocaleState(next);
  }, []);

  const value = useMemo<LocaleValue>(
    () => {
      // The translator says its locale, so failures shown through it follow the error text rule.
      const t = Object.assign((text: string, vars?: Vars) => translate(locale, text, vars, product), { locale });
      setPageTranslator(t);
      return { locale, setLocale, product, setProduct, t, serviceText: (message, fallback) => serviceMessageText(message, fallback, locale, t) };
    },
    [locale, setLocale, product],
  );
  return <LocaleContext.Provider value={value}>{children}</LocaleContext.Provider>;
}

export function useLocale(): LocaleValue {
  const value = useContext(LocaleContext);
  if (!value) throw new Error('useLocale needs a LocaleProvider');
  return value;
}
