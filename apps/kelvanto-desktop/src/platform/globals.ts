// The globals the desktop sets before any page script runs, with the fallbacks a plain
// browser gets.
import type { StartupBrand } from '../startup/brand';

export interface KelvantoBridge {
  invoke?: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
  event?: { listen?: (name: string, handler: (event: { payload: unknown }) => void) => Promise<() => void> };
}

declare global {
  interface Window {
    __KELVANTO_HTTP__?: string;
    __KELVANTO_WS__?: string;
    __KELVANTO_API_TOKEN__?: string;
    __KELVANTO_PLATFORM__?: string;
    __KELVANTO_START_ID__?: string;
    __KELVANTO_STARTUP_BRAND__?: StartupBrand | null;
    __KELVANTO_QVM_RUNTIME__?: boolean;
    __KELVANTO_BRIDGE__?: KelvantoBridge;
  }
}

const DEFAULT_HTTP = 'http://127.0.0.1:3080';
const DEFAULT_WS = 'ws://127.0.0.1:3080';

type GlobalView = Pick<Window, '__KELVANTO_HTTP__' | '__KELVANTO_WS__' | '__KELVANTO_API_TOKEN__' | '__KELVANTO_PLATFORM__' | '__KELVANTO_START_ID__' | '__KELVANTO_QVM_RUNTIME__'> & {
  location?: { origin: string };
  navigator?: { userAgent: string };
};

function view(): GlobalView {
  return typeof window === 'undefined' ? {} : window;
}

export function httpBase(w: GlobalView = view()): string {
  const set = w.__KELVANTO_HTTP__;
  if (typeof set === 'string' && set !== '') return set.replace(/\/+$/, '');
  if (w.__KELVANTO_QVM_RUNTIME__ === true && w.location) return w.location.origin;
  return DEFAULT_HTTP;
}

export function wsBase(w: GlobalView = view()): string {
  const set = w.__KELVANTO_WS__;
  if (typeof set === 'string' && set !== '') return set.replace(/\/+$/, '');
  if (w.__KELVANTO_QVM_RUNTIME__ === true && w.location) return w.location.origin.replace(/^http/, 'ws');
  return DEFAULT_WS;
}

export function apiToken(w: GlobalView = view()): string {
  const token = w.__KELVANTO_API_TOKEN__;
  return typeof token === 'string' ? token : '';
}

// The id of this start of the program (a random id, no secret); none outside the desktop.
export function programStart(w: GlobalView = view()): string | undefined {
  const set = w.__KELVANTO_START_ID__;
  return typeof set === 'string' && set !== '' ? set : undefined;
}

export type Platform = 'windows' | 'macos' | 'linux' | string;

export function platform(w: GlobalView = view()): Platform {
  const set = w.__KELVANTO_PLATFORM__;
  if (typeof set === 'string' && set !== '') return set;
  const agent = (w.navigator?.userAgent ?? '').toLowerCase();
  if (agent.includes('mac')) return 'macos';
  if (agent.includes('win')) return 'windows';
  return 'linux';
}

// The modifier shown in shortcut hints.
export function modifierLabel(p: Platform = platform()): string {
  return p === 'macos' ? '⌘' : 'Ctrl';
}
