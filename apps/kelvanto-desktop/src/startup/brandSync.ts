// Keeping the stored start-up brand, the window title and the desktop's brand in step with the
// account status.
import type { AccountStatus } from '../api/endpoints';
import { canInvoke, invokeDesktop } from '../platform/bridge';
import { forgetStartupBrand, storeStartupBrand, validBrandPolicy, type BrandPolicy, type StartupBrand } from './brand';
import { afterFirstPaintDo } from './firstPaint';

export interface ShownBrand {
  name: string | null;
  logo: string;
  theme: BrandPolicy['theme'] | null;
  enterprise: string;
}

// Step 3 of the start-up brand: remember the company's brand, or forget one that no longer applies.
export function reconcileStartupBrand(status: AccountStatus, current: StartupBrand | null): StartupBrand | null {
  const enterprise = status.enterprise_base_url.replace(/\/+$/, '');
  const configured = status.configured && enterprise !== '';
  const policy = configured ? validBrandPolicy({ schema_version: 1, ...status.brand_policy }) : null;
  if (configured && policy) {
    const brand: StartupBrand = { enterprise, brand: policy };
    storeStartupBrand(brand);
    return brand;
  }
  if (!configured || (current && current.enterprise !== enterprise)) {
    forgetStartupBrand();
    return null;
  }
  return current;
}

export function shownBrand(status: AccountStatus | null, startup: StartupBrand | null): ShownBrand {
  if (!status) {
    return { name: startup?.brand.name ?? null, logo: startup?.brand.logo_data_url ?? '', theme: startup?.brand.theme ?? null, enterprise: startup?.enterprise ?? '' };
  }
  const enterprise = status.enterprise_base_url;
  if (startup && status.configured && enterprise !== '' && startup.enterprise === enterprise) {
    return { name: startup.brand.name, logo: startup.brand.logo_data_url, theme: startup.brand.theme ?? null, enterprise };
  }
  const policy = status.brand_policy;
  const name = typeof policy?.name === 'string' && policy.name.trim() !== '' ? policy.name.trim() : null;
  const logo = typeof policy?.logo_data_url === 'string' ? policy.logo_data_url : '';
  return { name, logo, theme: (policy?.theme as BrandPolicy['theme']) ?? null, enterprise };
}

export function syncDesktopBrand(shown: ShownBrand): void {
  if (!canInvoke()) return;
  const brand = shown.name ? validBrandPolicy({ schema_version: 1, name: shown.name, logo_data_url: shown.logo, ...(shown.theme ? { theme: shown.theme } : {}) }) : null;
  // The desktop's main thread does this work while the page waits: not before the first frame.
  afterFirstPaintDo(() => {
    invokeDesktop('set_desktop_brand', { enterprise: shown.enterprise.replace(/\/+$/, ''), brand }).catch(() => {
      console.warn('Could not synchronize desktop branding');
    });
  });
}
