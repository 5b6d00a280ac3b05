// Messages the service lost (acknowledged, then gone with a restart): each waits, with its "not
// received" card, until the user sends it again or removes it, or its round starts after all. They
// are kept on this computer with their conversation, so neither leaving the task nor reloading the
// page loses what the user wrote; the frame finds a new task that holds only such a message.
import { keptConversations, type ConversationOf, type KeptConversation } from './keptConversations';
import type { UserMessage } from './drafts';
import type { Transport } from './attachments';
import type { Pending } from './useComposer';

export const NOT_RECEIVED_KEY = 'kelvanto:not-received:v1';

export interface LostMessage {
  requestId: string;
  text: string;
  attachments: string[];
  // The message as it first went out, for sending it again under its own request id.
  outgoing: UserMessage;
  // Its attached files, in the order of the outgoing message's attachments: Remove hands them back.
  files?: KeptFile[];
  // Their contents were too large to keep, or kept long enough: only their names are.
  filesLeft?: boolean;
  // When it was first kept: its files' contents are not kept for ever.
  keptAt?: number;
}

// How long the files of a message kept on this computer (lost, or waiting for the connection) are.
export const FILES_KEPT_MS = 7 * 24 * 60 * 60 * 1000;

// A kept message, as far as its files go: the message as it goes out, carrying their contents.
interface WithFiles {
  outgoing: UserMessage;
  filesLeft?: boolean;
  keptAt?: number;
}

// Without its files' contents, the message names them and its card asks for them again.
export function withoutContents<M extends WithFiles>(m: M): M {
  if (!Array.isArray(m.outgoing.attachments) || m.outgoing.attachments.length === 0) return m;
  const { attachments: _contents, ...outgoing } = m.outgoing;
  return { ...m, outgoing: outgoing as UserMessage, filesLeft: true };
}

// Kept a week: its files' contents leave this computer.
export const keptTooLong = (m: WithFiles): boolean => m.keptAt !== undefined && Date.now() - m.keptAt > FILES_KEPT_MS;

export interface KeptFile {
  name: string;
  size: number;
  transport: Exclude<Transport, 'recording'>;
}

function keptFile(f: unknown): KeptFile | null {
  if (typeof f !== 'object' || f === null) return null;
  const v = f as Partial<KeptFile>;
  if (typeof v.name !== 'string' || typeof v.size !== 'number' || !['pdf', 'office', 'inline'].includes(v.transport as string)) return null;
  return { name: v.name, size: v.size, transport: v.transport! };
}

// The files of a kept message as the composer holds them, ready to be sent again.
export function filesOf(m: LostMessage): Pending[] {
  const payloads = Array.isArray(m.outgoing.attachments) ? m.outgoing.attachments : [];
  return (m.files ?? []).flatMap((f, n) => {
    const payload = payloads[n];
    return typeof payload === 'object' && payload !== null ? [{ key: crypto.randomUUID(), ...f, ready: true, payload: payload as Record<string, unknown> }] : [];
  });
}

// The conversation the messages belong to, as the frame opens it again.
export type LostConversation = KeptConversation<LostMessage>;

function lostMessage(m: unknown): LostMessage | null {
  if (typeof m !== 'object' || m === null) return null;
  const v = m as Partial<LostMessage>;
  if (typeof v.requestId !== 'string' || typeof v.text !== 'string' || typeof v.outgoing !== 'object' || v.outgoing === null || v.outgoing.request_id !== v.requestId) return null;
  const files = Array.isArray(v.files) ? v.files.map(keptFile) : [];
  return {
    requestId: v.requestId, text: v.text, outgoing: v.outgoing, attachments: Array.isArray(v.attachments) ? v.attachments.filter((a): a is string => typeof a === 'string') : [],
    ...(files.length > 0 && files.every((f) => f !== null) ? { files: files as KeptFile[] } : {}),
    ...(v.filesLeft === true ? { filesLeft: true } : {}),
    ...(typeof v.keptAt === 'number' ? { keptAt: v.keptAt } : {}),
  };
}

const store = keptConversations(NOT_RECEIVED_KEY, lostMessage, withoutContents, keptTooLong);

export const readLost = store.read;
export const lostConversations = store.list;

// Replaces what is kept for the conversation; no messages forgets it.
export function keepLost(conversation: ConversationOf, messages: LostMessage[]): void {
  store.keep(conversation, messages);
}

// Messages the user removed (back into the composer) before their round started after all, with
// the text Remove put there: that text is taken out again when the round runs after all.
export interface Removed {
  text: string;
  where: 'composer' | 'aside';
  // The files handed back with it (their keys): sent unchanged, with the same files, it is the
  // same message and goes under its own request id, so the service runs it once.
  files?: string[];
}

const removed = new Map<string, Map<string, Removed>>();

export function removedOf(session: string): Map<string, Removed> {
  let map = removed.get(session);
  if (!map) {
    map = new Map();
    removed.set(session, map);
  }
  return map;
}

// Nothing kept, here or on this computer: a page started on a fresh profile.
export function forgetNotReceived(): void {
  removed.clear();
  store.forget();
}
