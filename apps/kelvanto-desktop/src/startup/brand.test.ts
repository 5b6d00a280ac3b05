import { describe, expect, it } from 'vitest';
import { validStartupBrand } from './brand';

const ADDRESS = 'https://enterprise.example.test';
const base = { enterprise: ADDRESS, brand: { schema_version: 1, name: 'Lanhe TV', logo_data_url: '' } };
const withBrand = (brand: Record<string, unknown>) => ({ ...base, brand: { ...base.brand, ...brand } });

describe('validStartupBrand', () => {
  it.each([
    ['plain brand', base, true],
    ['name of 160 characters', withBrand({ name: 'x'.repeat(160) }), true],
    ['name of 161 characters', withBrand({ name: 'x'.repeat(161) }), false],
    ['blank name', withBrand({ name: '   ' }), false],
    ['png logo', withBrand({ logo_data_url: 'data:image/png;base64,iVBORw0KGgo=' }), true],
    ['webp logo', withBrand({ logo_data_url: 'data:image/webp;base64,UklGRg==' }), true],
    ['gif logo', withBrand({ logo_data_url: 'data:image/gif;base64,R0lGOD==' }), false],
    ['logo that is not base64', withBrand({ logo_data_url: 'data:image/png;base64,<svg>' }), false],
    ['logo of 7,000,000 characters', withBrand({ logo_data_url: 'data:image/png;base64,' + 'A'.repeat(7_000_000 - 22) }), true],
    ['logo of 7,000,001 characters', withBrand({ logo_data_url: 'data:image/png;base64,' + 'A'.repeat(7_000_001 - 22) }), false],
    ['schema version 2', withBrand({ schema_version: 2 }), false],
    ['valid theme', withBrand({ theme: { color: '#0A84ff', mode: 'dark' } }), true],
    ['theme with short colour', withBrand({ theme: { color: '#0af', mode: 'dark' } }), false],
    ['theme with unknown mode', withBrand({ theme: { color: '#0A84FF', mode: 'auto' } }), false],
    ['another enterprise', { ...base, enterprise: 'https://other.example.test' }, false],
    ['empty enterprise', { ...base, enterprise: '' }, false],
    ['not an object', 'brand', false],
    ['null', null, false],
  ])('%s', (_name, candidate, valid) => {
    expect(validStartupBrand(candidate, ADDRESS) !== null).toBe(valid);
  });

  it('keeps only the known fields and trims the name', () => {
    const brand = validStartupBrand({ ...base, extra: 1, brand: { ...base.brand, name: '  Lanhe  ', secret: 'x', theme: { color: '#112233', mode: 'light', more: 1 } } }, ADDRESS);
    expect(brand).toEqual({ enterprise: ADDRESS, brand: { schema_version: 1, name: 'Lanhe', logo_data_url: '', theme: { color: '#112233', mode: 'light' } } });
  });

  it('accepts any enterprise when the build has no address', () => {
    expect(validStartupBrand({ ...base, enterprise: 'https://any.example.test' }, '')).not.toBeNull();
  });
});
