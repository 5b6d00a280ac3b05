// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { parseAccountStatus } from '../api/endpoints';
import type { StartupBrand } from './brand';
import { reconcileStartupBrand, shownBrand } from './brandSync';

const ENTERPRISE = 'https://enterprise.example.test';
const policy = { schema_version: 1, name: 'Lanhe TV', logo_data_url: '' };
const status = (fields: Record<string, unknown>) =>
  parseAccountStatus({ ok: true, enterprise_base_url: `${ENTERPRISE}/`, brand_policy: policy, ...fields });
const stored: StartupBrand = { enterprise: ENTERPRISE, brand: { schema_version: 1, name: 'Older', logo_data_url: '' } };

describe('reconcileStartupBrand', () => {
  it.each([
    ['configured while signed out keeps the company brand', { configured: true, signed_in: false }, 'Lanhe TV'],
    ['configured and signed in keeps the company brand', { configured: true, signed_in: true }, 'Lanhe TV'],
    ['signed in but not configured drops the brand', { configured: false, signed_in: true }, null],
    ['no configured flag drops the brand', { signed_in: true }, null],
  ])('%s', (_name, fields, want) => {
    expect(reconcileStartupBrand(status(fields), stored)?.brand.name ?? null).toBe(want);
  });
});

describe('shownBrand', () => {
  it.each([
    ['configured for the start-up brand\'s company: the start-up brand', { configured: true, brand_policy: null }, 'Older'],
    ['not configured: the status\'s own brand policy', { configured: false }, 'Lanhe TV'],
  ])('%s', (_name, fields, want) => expect(shownBrand(status(fields), stored).name).toBe(want));
});
