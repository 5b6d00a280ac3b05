// The page's two ways of calling the native side, and its native event subscriptions.
// Without the desktop (a plain browser) there is no bridge object and the wrappers fall back.
import type { KelvantoBridge } from './globals';

export const DESKTOP_ONLY_MESSAGE = 'This feature is available in the desktop app.';

function bridge(): KelvantoBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__KELVANTO_BRIDGE__;
}

export function inDesktop(): boolean {
  return bridge() !== undefined;
}

export function canInvoke(): boolean {
  return typeof bridge()?.invoke === 'function';
}

// A missing or refused answer simply means "off" or "nothing".
export async function invokeOptional<T>(name: string, args: Record<string, unknown> = {}): Promise<T | null> {
  const invoke = bridge()?.invoke;
  if (typeof invoke !== 'function') return null;
  try {
    return (await invoke(name, args)) as T;
  } catch {
    return null;
  }
}

// Desktop-only features: the rejection is passed through as the native side gave it.
export async function invokeDesktop<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const invoke = bridge()?.invoke;
  if (typeof invoke !== 'function') throw new Error(DESKTOP_ONLY_MESSAGE);
  return (await invoke(name, args)) as T;
}

// A rejection's text: the native side rejects with one sentence as a rule.
export function rejectionText(reason: unknown): string | null {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return null;
}

export interface StartupEvent {
  stage: 'health' | 'account';
  outcome: 'begin' | 'ok' | 'timeout' | 'network_error' | 'http_error' | 'invalid_response' | 'failed' | 'cancelled';
  attempt: number;
  elapsed_ms?: number;
  status?: number;
}

// Sent without waiting; a lost diagnostic must never hold up start-up.
export function recordStartupEvent(event: StartupEvent): void {
  const invoke = bridge()?.invoke;
  if (typeof invoke !== 'function') return;
  try {
    invoke('record_startup_event', { event }).catch(() => {
      console.warn('Kelvanto could not save a startup diagnostic event.');
    });
  } catch {
    console.warn('Kelvanto could not save a startup diagnostic event.');
  }
}

// Subscribes to a native event; answers the unsubscribe call. Without the bridge it does nothing.
export async function listenNative<T>(name: string, handler: (payload: T) => void): Promise<() => void> {
  const listen = bridge()?.event?.listen;
  if (typeof listen !== 'function') return () => undefined;
  try {
    return await listen(name, (event) => handler(event.payload as T));
  } catch {
    return () => undefined;
  }
}
