// Messages the service lost (acknowledged, then gone with a restart): each waits, with its "not
// received" card, until the user sends it again or removes it, or its round starts after all. They
// are kept on this computer with their conversation, so neither leaving the task nor reloading the
// page loses what the user wrote; the frame finds a new task that holds only such a message.
import { currentIdentity } from '../../api/client';
import { keepStoredEntry, readStoredEntries, removeStored, storedKeys } from '../../platform/storage';
import type { UserMessage } from './drafts';

export const NOT_RECEIVED_KEY = 'kelvanto:not-received:v1';

export interface LostMessage {
  requestId: string;
  text: string;
  attachments: string[];
  // The message as it first went out, for sending it again under its own request id.
  outgoing: UserMessage;
}

// The conversation the messages belong to, as the frame opens it again.
export interface LostConversation {
  id: string;
  mode: 'task' | 'chat';
  agent: string;
  workspace: string;
  messages: LostMessage[];
}

// One store per account: another account signed in on this computer does not see them.
const storeKey = () => `${NOT_RECEIVED_KEY}:${currentIdentity()}`;

// What could not be written (inline files over the browser's quota) is still kept while the page
// lives.
const unsaved = new Map<string, LostConversation | null>();

function parsed(id: string, value: unknown): LostConversation | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Partial<LostConversation>;
  const messages = Array.isArray(v.messages)
    ? v.messages.filter(
        (m): m is LostMessage =>
          typeof m === 'object' && m !== null && typeof m.requestId === 'string' && typeof m.text === 'string' && typeof m.outgoing === 'object' && m.outgoing !== null && m.outgoing.request_id === m.requestId,
      ).map((m) => ({ ...m, attachments: Array.isArray(m.attachments) ? m.attachments.filter((a): a is string => typeof a === 'string') : [] }))
    : [];
  if (messages.length === 0) return null;
  return { id, mode: v.mode === 'chat' ? 'chat' : 'task', agent: typeof v.agent === 'string' && v.agent !== '' ? v.agent : 'cowork', workspace: typeof v.workspace === 'string' ? v.workspace : '', messages };
}

function all(): Map<string, LostConversation> {
  const key = storeKey();
  const stored = new Map<string, LostConversation>();
  for (const [id, value] of readStoredEntries(key)) {
    const conversation = parsed(id, value);
    if (conversation) stored.set(id, conversation);
  }
  for (const [id, conversation] of unsaved) {
    if (!id.startsWith(`${key}\n`)) continue;
    const session = id.slice(key.length + 1);
    if (conversation) stored.set(session, conversation);
    else stored.delete(session);
  }
  return stored;
}

export function readLost(session: string): LostMessage[] {
  return all().get(session)?.messages ?? [];
}

export function lostConversations(): LostConversation[] {
  return [...all().values()];
}

// Replaces what is kept for the conversation; no messages forgets it.
export function keepLost(conversation: Omit<LostConversation, 'messages'>, messages: LostMessage[]): void {
  const key = storeKey();
  const value = messages.length > 0 ? { ...conversation, messages } : null;
  const entries = readStoredEntries(key);
  const { id, ...rest } = value ?? { id: conversation.id };
  const written = keepStoredEntry(key, entries, conversation.id, value ? rest : null);
  if (written) unsaved.delete(`${key}\n${id}`);
  else unsaved.set(`${key}\n${id}`, value);
}

// Messages the user removed (back into the composer) before their round started after all, with
// the text Remove put there: that text is taken out again when the round runs after all.
export interface Removed {
  text: string;
  where: 'composer' | 'aside';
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
  unsaved.clear();
  removed.clear();
  for (const key of storedKeys()) if (key.startsWith(NOT_RECEIVED_KEY)) removeStored(key);
}
