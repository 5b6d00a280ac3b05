// The start-up brand: what the window shows before the account status is known.
import { BUILTIN_ENTERPRISE_ADDRESS } from '../config';
import { readStored, removeStored, writeStored } from '../platform/storage';

export interface BrandTheme {
  color: string;
  mode: 'system' | 'light' | 'dark';
}

export interface BrandPolicy {
  schema_version: 1;
  name: string;
  logo_data_url: string;
  theme?: BrandTheme;
}

export interface StartupBrand {
  enterprise: string;
  brand: BrandPolicy;
}

export const MAX_BRAND_NAME = 160;
export const MAX_LOGO_DATA_URL = 7_000_000;

const LOGO = /^data:image\/(png|jpeg|webp);base64,[A-Za-z0-9+/]*={0,2}$/;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function validBrandPolicy(value: unknown): BrandPolicy | null {
  if (!isRecord(value) || value.schema_version !== 1) return null;
  const name = typeof value.name === 'string' ? value.name.trim() : '';
  if (name === '' || [...name].length > MAX_BRAND_NAME) return null;
  const logo = value.logo_data_url;
  if (typeof logo !== 'string' || logo.length > MAX_LOGO_DATA_URL) return null;
  if (logo !== '' && !LOGO.test(logo)) return null;
  const policy: BrandPolicy = { schema_version: 1, name, logo_data_url: logo };
  if (value.theme !== undefined) {
    const theme = value.theme;
    if (!isRecord(theme)) return null;
    if (typeof theme.color !== 'string' || !/^#[0-9a-fA-F]{6}$/.test(theme.color)) return null;
    if (theme.mode !== 'system' && theme.mode !== 'light' && theme.mode !== 'dark') return null;
    policy.theme = { color: theme.color, mode: theme.mode };
  }
  return policy;
}

export function validStartupBrand(value: unknown, builtin: string = BUILTIN_ENTERPRISE_ADDRESS): StartupBrand | null {
  if (!isRecord(value)) return null;
  const enterprise = value.enterprise;
  if (typeof enterprise !== 'string' || enterprise === '') return null;
  if (builtin !== '' && enterprise !== builtin) return null;
  const brand = validBrandPolicy(value.brand);
  return brand ? { enterprise, brand } : null;
}

export function startupBrandKey(): string {
  const address = BUILTIN_ENTERPRISE_ADDRESS !== '' ? BUILTIN_ENTERPRISE_ADDRESS : window.location.origin;
  return `kelvanto:startup-brand:${address}`;
}

export function initialStartupBrand(): StartupBrand | null {
  const injected = validStartupBrand(typeof window === 'undefined' ? undefined : window.__KELVANTO_STARTUP_BRAND__);
  if (injected) return injected;
  const stored = readStored(startupBrandKey());
  if (!stored) return null;
  try {
    return validStartupBrand(JSON.parse(stored));
  } catch {
    return null;
  }
}

export function storeStartupBrand(brand: StartupBrand): void {
  writeStored(startupBrandKey(), JSON.stringify(brand));
  if ('__KELVANTO_STARTUP_BRAND__' in window) window.__KELVANTO_STARTUP_BRAND__ = brand;
}

export function forgetStartupBrand(): void {
  removeStored(startupBrandKey());
  if ('__KELVANTO_STARTUP_BRAND__' in window) window.__KELVANTO_STARTUP_BRAND__ = undefined;
}
