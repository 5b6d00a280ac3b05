// What the user wrote that the service does not have yet, kept on this computer with its
// conversation (per account), so neither leaving the task nor reloading the page loses it.
import { currentIdentity } from '../../api/client';
import { keepStoredEntry, readStoredEntries, removeStored, storedKeys } from '../../platform/storage';

export interface KeptConversation<M> {
  id: string;
  mode: 'task' | 'chat';
  agent: string;
  workspace: string;
  messages: M[];
  // The service has listed it: gone from its list later, it was deleted.
  listed?: boolean;
}

export type ConversationOf = Omit<KeptConversation<unknown>, 'messages'>;

const stores: { followList(listed: ReadonlySet<string>): void }[] = [];

// The service's list, once read: a kept conversation it lists is marked; one it listed before and
// lists no more was deleted (here or elsewhere), and what was kept for it goes with it.
export function followListedConversations(listed: ReadonlySet<string>): void {
  for (const store of stores) store.followList(listed);
}

// One store per prefix and account: another account signed in on this computer does not see it.
// `slim` gives a message without what may be too large to store (its files' contents): when the
// whole cannot be written, that is, and the whole stays while the page lives.
// A message `stale` is read (and, on the next read of the session list, stored again) slimmed.
// `dated` gives a message kept with no time (by an earlier page) the time it is read, stored so on
// the next read of the session list: its week runs from then, not never.
export function keptConversations<M>(prefix: string, message: (value: unknown) => M | null, slim?: (m: M) => M, stale?: (m: M) => boolean, dated?: (m: M) => M) {
  const read = (value: unknown): M | null => {
    const found = message(value);
    const m = found !== null && dated ? dated(found) : found;
    return m !== null && slim && stale?.(m) ? slim(m) : m;
  };
  const storeKey = () => `${prefix}:${currentIdentity()}`;
  // What could not be written (inline files over the browser's quota) is still kept while the
  // page lives.
  const unsaved = new Map<string, KeptConversation<M> | null>();

  const parsed = (id: string, value: unknown, each = read): KeptConversation<M> | null => {
    if (typeof value !== 'object' || value === null) return null;
    const v = value as Partial<KeptConversation<unknown>>;
    const messages = Array.isArray(v.messages) ? v.messages.map(each).filter((m): m is M => m !== null) : [];
    if (messages.length === 0) return null;
    return {
      id, mode: v.mode === 'chat' ? 'chat' : 'task', agent: typeof v.agent === 'string' && v.agent !== '' ? v.agent : 'cowork', workspace: typeof v.workspace === 'string' ? v.workspace : '', messages, ...(v.listed === true ? { listed: true } : {}),
    };
  };

  const all = (): Map<string, KeptConversation<M>> => {
    const key = storeKey();
    const stored = new Map<string, KeptConversation<M>>();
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
  };

  // Replaces what is kept for the conversation; no messages forgets it.
  const keep = (conversation: ConversationOf, messages: M[]): void => {
    const key = storeKey();
    const listed = conversation.listed === true || all().get(conversation.id)?.listed === true;
    const value = messages.length > 0 ? { ...conversation, messages, ...(listed ? { listed: true } : {}) } : null;
    const { id, ...rest } = value ?? { id: conversation.id };
    const written = keepStoredEntry(key, readStoredEntries(key), conversation.id, value ? rest : null);
    if (written) unsaved.delete(`${key}\n${id}`);
    else unsaved.set(`${key}\n${id}`, value);
    if (!written && value && slim) keepStoredEntry(key, readStoredEntries(key), conversation.id, { ...rest, messages: messages.map(slim) });
  };

  const followList = (listed: ReadonlySet<string>): void => {
    const stored = readStoredEntries(storeKey());
    for (const c of all().values()) {
      if (listed.has(c.id) && c.listed !== true) keep({ ...c, listed: true }, c.messages);
      else if (!listed.has(c.id) && c.listed === true) keep(c, []);
      // What went stale is stored slimmed from now on, and what had no time, with the time read.
      else if (stored.has(c.id) && JSON.stringify(parsed(c.id, stored.get(c.id), message)) !== JSON.stringify(parsed(c.id, stored.get(c.id)))) keep(c, c.messages);
    }
  };
  stores.push({ followList });

  return {
    read: (session: string): M[] => all().get(session)?.messages ?? [],
    list: (): KeptConversation<M>[] => [...all().values()],
    keep,
    forget: (): void => {
      unsaved.clear();
      for (const key of storedKeys()) if (key.startsWith(prefix)) removeStored(key);
    },
  };
}
