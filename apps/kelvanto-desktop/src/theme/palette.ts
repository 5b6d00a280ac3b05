// The company palette derived from one seed colour, for the light and the dark scheme.

export const THEME_VARIABLES = [
  '--theme-seed',
  '--theme-primary',
  '--theme-on-primary',
  '--theme-hover',
  '--theme-soft',
  '--theme-page',
  '--theme-secondary',
  '--theme-panel',
  '--theme-overlay',
  '--theme-text',
  '--theme-muted',
  '--theme-faint',
  '--theme-border',
  '--theme-divider',
] as const;

export type ThemeVariable = (typeof THEME_VARIABLES)[number];
export type Palette = Record<ThemeVariable, string>;

const HEX6 = /^#[0-9a-fA-F]{6}$/;
const FALLBACK_SEED = '#18181B';

export function isHexColour(value: unknown): value is string {
  return typeof value === 'string' && HEX6.test(value);
}

export function normaliseSeed(seed: string): string {
  const text = seed.trim();
  const short = /^#([0-9a-fA-F])([0-9a-fA-F])([0-9a-fA-F])$/.exec(text);
  if (short) return `#${short[1]}${short[1]}${short[2]}${short[2]}${short[3]}${short[3]}`.toUpperCase();
  return HEX6.test(text) ? text.toUpperCase() : FALLBACK_SEED;
}

function channels(hex: string): [number, number, number] {
  const n = Number.parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

function toHex(c: number[]): string {
  return `#${c.map((v) => v.toString(16).padStart(2, '0')).join('')}`.toUpperCase();
}

export function mix(a: string, b: string, t: number): string {
  const ca = channels(a);
  const cb = channels(b);
  return toHex(ca.map((v, i) => Math.round(v + (cb[i]! - v) * t)));
}

function luminance(hex: string): number {
  const [r, g, b] = channels(hex).map((c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  }) as [number, number, number];
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a: string, b: string): number {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export function companyPalette(seedInput: string, dark: boolean): Palette {
  const seed = normaliseSeed(seedInput);
  const backgrounds = dark ? ['#09090B', '#18181B', '#1F1F23', '#27272A'] : ['#FFFFFF', '#F8FAFC'];
  const towards = dark ? '#FAFAFA' : '#18181B';
  let primary = mix(seed, towards, 1);
  for (let o = 0; o <= 100; o += 1) {
    const candidate = mix(seed, towards, o / 100);
    if (backgrounds.every((bg) => contrast(candidate, bg) >= 4.5)) {
      primary = candidate;
      break;
    }
  }
  const onPrimary = contrast('#FFFFFF', primary) >= 4.5 ? '#FFFFFF' : '#09090B';
  const hover = mix(primary, dark ? '#FFFFFF' : '#000000', 0.12);
  const soft = mix(backgrounds[0]!, primary, dark ? 0.14 : 0.07);
  return {
    '--theme-seed': seed,
    '--theme-primary': primary,
    '--theme-on-primary': onPrimary,
    '--theme-hover': hover,
    '--theme-soft': soft,
    '--theme-page': backgrounds[0]!,
    '--theme-secondary': backgrounds[1]!,
    '--theme-panel': dark ? '#1F1F23' : '#FFFFFF',
    '--theme-overlay': dark ? '#27272A' : '#FFFFFF',
    '--theme-text': dark ? '#FAFAFA' : '#18181B',
    '--theme-muted': dark ? '#D4D4D8' : '#52525B',
    '--theme-faint': dark ? '#A1A1AA' : '#71717A',
    '--theme-border': '#71717A',
    '--theme-divider': dark ? '#3F3F46' : '#E4E4E7',
  };
}
