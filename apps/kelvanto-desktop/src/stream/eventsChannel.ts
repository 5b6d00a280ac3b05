// The service-wide events channel: reconnects 5 s after a close until stopped.
import { wsBase } from '../platform/globals';
import { noteServiceUnreachable } from '../startup/serviceWatch';
import { browserSocket, realTimers, socketProtocols, type SocketFactory, type SocketLike, type Timers } from './socket';

export interface ServiceEvent {
  type: string;
  data: Record<string, unknown>;
}

// A canvas save as the channel reports it: the project, its new revision (a positive integer)
// and the save's request id; anything else names no save.
export function canvasChange(data: Record<string, unknown>): { id: string; revision: number; requestId: string } | null {
  const { id, revision, requestId } = data;
  if (typeof id !== 'string' || id === '' || typeof revision !== 'number' || !Number.isInteger(revision) || revision < 1) return null;
  return { id, revision, requestId: typeof requestId === 'string' ? requestId : '' };
}

export class EventsChannel {
  private socket: SocketLike | null = null;
  private timer: unknown = null;
  private stopped = false;

  constructor(
    private readonly onEvent: (event: ServiceEvent) => void,
    private readonly url: string = `${wsBase()}/ws/events`,
    private readonly factory: SocketFactory = browserSocket,
    private readonly timers: Timers = realTimers,
    private readonly protocols: string[] = socketProtocols(),
  ) {}

  start(): void {
    this.stopped = false;
    this.connect();
  }

  private connect(): void {
    if (this.stopped) return;
    const socket = this.factory(this.url, this.protocols);
    this.socket = socket;
    socket.onmessage = (message) => {
      if (this.socket !== socket || typeof message.data !== 'string') return;
      try {
        const raw = JSON.parse(message.data) as { type?: unknown; data?: unknown };
        if (typeof raw.type !== 'string') return;
        const data = raw.data && typeof raw.data === 'object' && !Array.isArray(raw.data) ? (raw.data as Record<string, unknown>) : {};
        this.onEvent({ type: raw.type, data });
      } catch {
        // malformed notices are dropped
      }
    };
    socket.onclose = () => {
      if (this.socket !== socket || this.stopped) return;
      this.socket = null;
      noteServiceUnreachable();
      this.timer = this.timers.set(() => {
        this.timer = null;
        this.connect();
      }, 5000);
    };
    socket.onerror = () => undefined;
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      socket.onclose = null;
      socket.onmessage = null;
      socket.close();
    }
  }
}
