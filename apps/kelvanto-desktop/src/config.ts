// Build-time facts of the page.

export const PRODUCT_VERSION = '140.0.0';

// The enterprise service address this build talks to; the desktop compares start-up brands
// against the same build setting, so both must come from one value.
export const BUILTIN_ENTERPRISE_ADDRESS: string =
  (import.meta.env.VITE_KELVANTO_ENTERPRISE_ADDRESS as string | undefined) ?? 'https://enterprise.kelvanto.invalid';

// The enterprise-administration address that marks the bresko edition when the account status
// names no edition.
export const BRESKO_ADMIN_ADDRESS: string =
  (import.meta.env.VITE_KELVANTO_BRESKO_ADMIN_ADDRESS as string | undefined) ?? 'https://admin.bresko.kelvanto.invalid';

// "140.0.0" is shown as "140"; other forms as they are.
export function versionTag(version: string = PRODUCT_VERSION): string {
  const m = /^(\d+)\.0\.0$/.exec(version);
  return m ? m[1]! : version;
}
