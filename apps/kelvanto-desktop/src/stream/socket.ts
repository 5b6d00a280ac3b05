// What the stream clients need of a WebSocket, so tests can drive them without a server.
import { apiToken, wsBase } from '../platform/globals';

export interface SocketLike {
  readonly readyState: number;
  send(data: string): void;
  close(): void;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
}

export type SocketFactory = (url: string, protocols: string[]) => SocketLike;

export const OPEN = 1;

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

// "kelvanto" and the token, in that order; no subprotocol without a token.
export function socketProtocols(token: string = apiToken()): string[] {
  return token === '' ? [] : ['kelvanto', token];
}

export const browserSocket: SocketFactory = (url, protocols) =>
  (protocols.length > 0 ? new WebSocket(url, protocols) : new WebSocket(url)) as unknown as SocketLike;

export function sessionStreamUrl(
  session: string,
  workspace: string,
  agent: string,
  mode: 'task' | 'chat',
  base: string = wsBase(),
): string {
  const q = (v: string) => encodeURIComponent(v);
  return `${base}/kelvanto/v1/session-stream?session=${q(session)}&workspace=${q(workspace)}&agent=${q(agent)}&conversation_mode=${q(mode)}`;
}
