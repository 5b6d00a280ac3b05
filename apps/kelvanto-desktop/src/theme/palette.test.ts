import { describe, expect, it } from 'vitest';
import { THEME_VARIABLES, companyPalette, contrast, mix, normaliseSeed } from './palette';

describe('normaliseSeed', () => {
  it.each([
    ['#18181b', '#18181B'],
    ['#abc', '#AABBCC'],
    ['  #0A84ff ', '#0A84FF'],
    ['blue', '#18181B'],
    ['#12345', '#18181B'],
    ['', '#18181B'],
  ])('%j -> %s', (input, want) => expect(normaliseSeed(input)).toBe(want));
});

describe('mix and contrast', () => {
  it.each([
    ['#000000', '#FFFFFF', 0.5, '#808080'],
    ['#FF0000', '#0000FF', 0, '#FF0000'],
    ['#FF0000', '#0000FF', 1, '#0000FF'],
    ['#101010', '#202020', 0.12, '#121212'],
  ])('mix(%s, %s, %d) = %s', (a, b, t, want) => expect(mix(a, b, t)).toBe(want));

  it('is 21 for black on white and symmetric', () => {
    expect(contrast('#000000', '#FFFFFF')).toBeCloseTo(21, 5);
    expect(contrast('#FFFFFF', '#000000')).toBeCloseTo(21, 5);
    expect(contrast('#777777', '#777777')).toBe(1);
  });
});

describe('companyPalette', () => {
  it('keeps a dark seed as the light primary when it already contrasts', () => {
    const p = companyPalette('#18181B', false);
    expect(p['--theme-primary']).toBe('#18181B');
    expect(p['--theme-on-primary']).toBe('#FFFFFF');
    expect(p['--theme-hover']).toBe(mix('#18181B', '#000000', 0.12));
    expect(p['--theme-soft']).toBe(mix('#FFFFFF', '#18181B', 0.07));
  });

  it.each([
    ['#0A84FF', true],
    ['#0A84FF', false],
    ['#FFD60A', false],
    ['#FFD60A', true],
    ['#7C3AED', true],
  ])('primary of %s (dark %s) reaches 4.5 against every background', (seed, dark) => {
    const p = companyPalette(seed, dark);
    const backgrounds = dark ? ['#09090B', '#18181B', '#1F1F23', '#27272A'] : ['#FFFFFF', '#F8FAFC'];
    for (const bg of backgrounds) expect(contrast(p['--theme-primary'], bg)).toBeGreaterThanOrEqual(4.5);
    expect(contrast(p['--theme-on-primary'], p['--theme-primary']) >= 4.5 || p['--theme-on-primary'] === '#09090B').toBe(true);
  });

  it('sets all fourteen variables with the fixed roles per scheme', () => {
    const dark = companyPalette('#0a84ff', true);
    const light = companyPalette('#0a84ff', false);
    expect(Object.keys(dark).sort()).toEqual([...THEME_VARIABLES].sort());
    expect([dark['--theme-page'], dark['--theme-secondary'], dark['--theme-panel'], dark['--theme-text'], dark['--theme-divider']]).toEqual([
      '#09090B', '#18181B', '#1F1F23', '#FAFAFA', '#3F3F46',
    ]);
    expect([light['--theme-page'], light['--theme-secondary'], light['--theme-panel'], light['--theme-text'], light['--theme-divider']]).toEqual([
      '#FFFFFF', '#F8FAFC', '#FFFFFF', '#18181B', '#E4E4E7',
    ]);
    expect(dark['--theme-seed']).toBe('#0A84FF');
  });
});
