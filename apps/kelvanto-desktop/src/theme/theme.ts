// The colour theme after start: the user's choice, the company theme, the system scheme.
import { canInvoke, inDesktop, invokeDesktop } from '../platform/bridge';
import { platform } from '../platform/globals';
import { readStored, removeStored, writeStored } from '../platform/storage';
import { THEME_VARIABLES, companyPalette, isHexColour, type Palette } from './palette';

export const THEME_KEY = 'ruskwell-theme';
export const COMPANY_THEME_KEY = 'kelvanto-enterprise-theme';

export type ThemeChoice = 'light' | 'dark' | 'auto';
export type CompanyMode = 'system' | 'light' | 'dark';

export interface CompanyTheme {
  color: string;
  mode: CompanyMode;
  palettes: { light: Palette; dark: Palette };
}

function isChoice(value: unknown): value is ThemeChoice {
  return value === 'light' || value === 'dark' || value === 'auto';
}

export function readCompanyTheme(): CompanyTheme | null {
  const text = readStored(COMPANY_THEME_KEY);
  if (!text) return null;
  try {
    const parsed = JSON.parse(text) as Partial<CompanyTheme>;
    if (!parsed || typeof parsed !== 'object' || !isHexColour(parsed.color) || !parsed.palettes) return null;
    return parsed as CompanyTheme;
  } catch {
    return null;
  }
}

export function effectiveChoice(stored: string | null, company: { mode?: unknown } | null): ThemeChoice {
  if (isChoice(stored)) return stored;
  if (company && (company.mode === 'light' || company.mode === 'dark')) return company.mode;
  return 'auto';
}

export function systemPrefersDark(): boolean {
  try {
    return window.matchMedia('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
}

export function isDark(choice: ThemeChoice, prefersDark: boolean): boolean {
  return choice === 'dark' || (choice !== 'light' && prefersDark);
}

export function applyTheme(): ThemeChoice {
  const company = readCompanyTheme();
  const choice = effectiveChoice(readStored(THEME_KEY), company);
  const dark = isDark(choice, systemPrefersDark());
  const root = document.documentElement;
  const scheme = dark ? 'dark' : 'light';
  root.dataset.theme = scheme;
  root.dataset.colorMode = scheme;
  if (company) {
    root.dataset.enterpriseTheme = 'true';
    const palette = company.palettes[scheme];
    for (const name of THEME_VARIABLES) {
      const value = palette?.[name];
      if (isHexColour(value)) root.style.setProperty(name, value);
      else root.style.removeProperty(name);
    }
  } else {
    delete root.dataset.enterpriseTheme;
    for (const name of THEME_VARIABLES) root.style.removeProperty(name);
  }
  window.dispatchEvent(new Event('ruskwell:theme-pref'));
  syncWindowAppearance(dark);
  return choice;
}

function syncWindowAppearance(dark: boolean): void {
  // Only Windows colours its title bar; elsewhere the call has nothing to do.
  if (!inDesktop() || !canInvoke() || platform() !== 'windows') return;
  const style = getComputedStyle(document.documentElement);
  const background = style.getPropertyValue('--hm-color-page').trim().toUpperCase();
  const foreground = style.getPropertyValue('--hm-color-text').trim().toUpperCase();
  invokeDesktop('set_window_appearance', { dark, background, foreground }).catch(() => {
    console.error('Could not synchronize window appearance.');
  });
}

export function saveThemeChoice(choice: ThemeChoice): void {
  writeStored(THEME_KEY, choice);
  applyTheme();
}

// Follows the system scheme while the choice is "auto".
export function followSystemScheme(): () => void {
  let query: MediaQueryList;
  try {
    query = window.matchMedia('(prefers-color-scheme: dark)');
  } catch {
    return () => undefined;
  }
  const onChange = () => {
    if (effectiveChoice(readStored(THEME_KEY), readCompanyTheme()) === 'auto') applyTheme();
  };
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}

// The account status brings the company theme, or none.
export function storeCompanyTheme(theme: { color: string; mode: CompanyMode } | null): void {
  if (!theme || !isHexColour(theme.color)) {
    removeStored(COMPANY_THEME_KEY);
  } else {
    const record: CompanyTheme = {
      color: theme.color,
      mode: theme.mode,
      palettes: { light: companyPalette(theme.color, false), dark: companyPalette(theme.color, true) },
    };
    writeStored(COMPANY_THEME_KEY, JSON.stringify(record));
  }
  applyTheme();
}
