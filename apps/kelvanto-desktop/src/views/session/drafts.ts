// What the user was writing in each conversation, kept while the page lives so that switching
// between Chat and Task (or away and back) returns to the same text and capability, the same attached files, a
// refused message that still waits aside and the messages the service has not acknowledged.
import type { CarriedStop, Outgoing } from '../../stream/sessionStream';
import type { ServiceText } from '../../ui/ServiceText';
import type { CapabilityChoice } from './capabilities';
import type { Pending } from './useComposer';
import { FILES_KEPT_MS, forgetNotReceived, keepLost, keptTooLong, readLost, withoutContents } from './notReceived';
import { keptConversations, type ConversationOf, type KeptConversation } from './keptConversations';

const drafts = new Map<string, string>();

export function readDraft(session: string): string {
  return drafts.get(session) ?? '';
}

export function keepDraft(session: string, text: string): void {
  if (text === '') drafts.delete(session);
  else drafts.set(session, text);
}

// The capability the next message of each conversation asks for (a workflow, a skill picked by
// "/", the one a started task came with): it waits with the draft it belongs to.
const capabilities = new Map<string, CapabilityChoice>();

export function readCapability(session: string): CapabilityChoice | undefined {
  return capabilities.get(session);
}

export function keepCapability(session: string, choice: CapabilityChoice | undefined): void {
  if (choice) capabilities.set(session, choice);
  else capabilities.delete(session);
}

// What a conversation was started with is used once: the view opened again with the same start
// (back from another view, the frame still holding it) finds what the user made of it since.
const usedStarts = new WeakSet<object>();

export const startUsed = (start: object | undefined): boolean => start !== undefined && usedStarts.has(start);

export function markStartUsed(start: object | undefined): void {
  if (start) usedStarts.add(start);
}

// The request ids of messages started for the user (a run's first message) already sent.
const sentStarts = new Set<string>();

export const startSent = (requestId: string): boolean => sentStarts.has(requestId);

export function markStartSent(requestId: string): void {
  sentStarts.add(requestId);
}

// What was chosen and typed in answer to a prompt not answered yet, by the prompt's own ids: a
// long answer is not lost by looking something up elsewhere before sending it.
const promptDrafts = new Map<string, unknown>();

export function readPromptDraft<T>(key: string): T | undefined {
  return promptDrafts.get(key) as T | undefined;
}

export function keepPromptDraft(key: string, value: unknown): void {
  if (value === undefined) promptDrafts.delete(key);
  else promptDrafts.set(key, value);
}

// A value kept by conversation that a shown composer watches: what lands while the conversation
// is not shown (an upload that ended, and why a file was not taken) is there when it is again.
function watchedStore<T>(none: T, isNone: (value: T) => boolean) {
  const values = new Map<string, T>();
  const watchers = new Map<string, Set<() => void>>();
  const read = (session: string): T => values.get(session) ?? none;
  const change = (session: string, next: (now: T) => T): void => {
    const value = next(read(session));
    if (isNone(value)) values.delete(session);
    else values.set(session, value);
    for (const watcher of [...(watchers.get(session) ?? [])]) watcher();
  };
  const watch = (session: string, watcher: () => void): (() => void) => {
    let set = watchers.get(session);
    if (!set) {
      set = new Set();
      watchers.set(session, set);
    }
    set.add(watcher);
    return () => {
      set.delete(watcher);
      if (set.size === 0) watchers.delete(session);
    };
  };
  const forget = () => {
    for (const session of [...values.keys()]) change(session, () => none);
  };
  return { read, change, watch, forget };
}

// The attached files of each conversation, and the notes on files not taken.
const attached = watchedStore<Pending[]>([], (v) => v.length === 0);
const attachmentNotes = watchedStore<string[]>([], (v) => v.length === 0);

export const readAttachments = attached.read;
export const changeAttachments = attached.change;
export const watchAttachments = attached.watch;
export const readAttachmentNotes = attachmentNotes.read;
export const changeAttachmentNotes = attachmentNotes.change;
export const watchAttachmentNotes = attachmentNotes.watch;

// A refused message that waits aside of what the user typed since.
export interface AsideMessage {
  text: string;
  attachments: Pending[];
  capability?: CapabilityChoice;
  // The message as it went on the stream, for sending it again under its own request id.
  outgoing?: Record<string, unknown> & { type: string; request_id: string };
  // Why the service refused it, when it was refused while its conversation was not shown.
  reason?: ServiceText;
}

const asides = new Map<string, AsideMessage>();

// A message refused while its conversation was not shown (the frame sent it) is kept on this
// computer too, until the conversation is shown again: a reload before then does not lose what the
// user wrote. Its files' contents go after a week, as a kept message's do; its text stays.
export const REFUSED_KEY = 'kelvanto:refused:v1';
type KeptAside = AsideMessage & { keptAt: number };

function keptAside(value: unknown): KeptAside | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Partial<KeptAside>;
  if (typeof v.text !== 'string' || typeof v.keptAt !== 'number') return null;
  const attachments = (Array.isArray(v.attachments) ? v.attachments : []).filter((a): a is Pending => typeof a === 'object' && a !== null && typeof a.key === 'string' && typeof a.name === 'string' && a.transport !== 'recording');
  return {
    text: v.text, attachments, keptAt: v.keptAt, ...(typeof v.capability === 'object' && v.capability !== null ? { capability: v.capability } : {}),
    ...(isUserMessage(v.outgoing) ? { outgoing: v.outgoing } : {}), ...(typeof v.reason === 'string' ? { reason: v.reason } : {}),
  };
}

const withoutFiles = (m: KeptAside): KeptAside => {
  const { outgoing, ...rest } = m;
  if (!outgoing) return { ...rest, attachments: [] };
  const { attachments: _contents, ...bare } = outgoing;
  return { ...rest, attachments: [], outgoing: bare as UserMessage };
};
const refusedKept = keptConversations<KeptAside>(REFUSED_KEY, keptAside, withoutFiles, (m) => Date.now() - m.keptAt > FILES_KEPT_MS);

// The message left aside when the conversation was last shown (or kept on this computer); it is
// handed over once.
export function takeAside(session: string): AsideMessage | null {
  const aside = readAside(session);
  asides.delete(session);
  if (refusedKept.read(session).length > 0) refusedKept.keep({ id: session, mode: 'task', agent: '', workspace: '' }, []);
  return aside;
}

// The message left aside, left where it is: the frame counts it as written in its task.
export function readAside(session: string): AsideMessage | null {
  const kept = refusedKept.read(session)[0];
  if (asides.has(session) || !kept) return asides.get(session) ?? null;
  const { keptAt: _at, ...aside } = kept;
  return aside;
}

// `conversation`: refused while it was not shown; kept on this computer as well.
export function keepAside(session: string, aside: AsideMessage | null, conversation?: ConversationOf): void {
  if (aside) asides.set(session, aside);
  else asides.delete(session);
  if (conversation && aside) {
    const attachments = aside.attachments.filter((a) => a.transport !== 'recording').map(({ file: _file, ...a }) => a);
    refusedKept.keep(conversation, [{ ...aside, attachments, keptAt: Date.now() }]);
  }
}

// User messages the service has not acknowledged. Those of a conversation that was left are
// handed here to the next stream client of that conversation, which sends them again under their
// own request ids; all of them are also kept on this computer (per account) until the service has
// them, so a reload before it is back sends them then.
export type UserMessage = Outgoing & { request_id: string };
const unacknowledged = new Map<string, UserMessage[]>();

export const WAITING_KEY = 'kelvanto:waiting:v1';

// A message waiting on this computer: whether it went out on some connection (the service may have
// it, so a Stop does not hand it back as never sent) is written before it goes, by whichever client
// sends it. Its files' contents are kept as a lost message's are, and with them the files' names.
interface WaitingMessage {
  outgoing: UserMessage;
  wentOut?: boolean;
  keptAt?: number;
  filesLeft?: boolean;
  files?: string[];
}

const isUserMessage = (m: unknown): m is UserMessage => typeof m === 'object' && m !== null && (m as UserMessage).type === 'user_message' && typeof (m as UserMessage).request_id === 'string';

function waitingMessage(value: unknown): WaitingMessage | null {
  // As an earlier page kept it: the message alone.
  if (isUserMessage(value)) return { outgoing: value };
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Partial<WaitingMessage>;
  if (!isUserMessage(v.outgoing)) return null;
  return {
    outgoing: v.outgoing, ...(v.wentOut === true ? { wentOut: true } : {}), ...(typeof v.keptAt === 'number' ? { keptAt: v.keptAt } : {}), ...(v.filesLeft === true ? { filesLeft: true } : {}),
    ...(Array.isArray(v.files) ? { files: v.files.filter((f): f is string => typeof f === 'string') } : {}),
  };
}

// One the earlier page kept (no time) counts as kept when this page first reads it.
const waiting = keptConversations<WaitingMessage>(WAITING_KEY, waitingMessage, withoutContents, keptTooLong, (w) => (w.keptAt === undefined ? { ...w, keptAt: Date.now() } : w));

// The conversations whose messages wait on this computer (to go, or refused and set aside), as
// the frame opens them again.
export const waitingConversations = (): KeptConversation<unknown>[] => [...waiting.list(), ...refusedKept.list()];

const namesOf = (m: UserMessage): string[] =>
  (Array.isArray(m.attachments) ? m.attachments : []).flatMap((a) => (typeof a === 'object' && a !== null && typeof (a as { name?: unknown }).name === 'string' ? [(a as { name: string }).name] : []));

// Replaces the conversation's waiting messages, each keeping what was written of it before.
function keepWaitingAs(conversation: ConversationOf, messages: readonly UserMessage[], wentOut: ReadonlySet<string> = new Set()): void {
  const before = new Map(waiting.read(conversation.id).map((w) => [w.outgoing.request_id, w]));
  const lost = new Set(readLost(conversation.id).map((m) => m.requestId));
  const next = messages
    .filter((m) => !lost.has(m.request_id))
    .map((m): WaitingMessage => {
      const kept = before.get(m.request_id);
      const names = namesOf(m);
      return kept ?? { outgoing: m, keptAt: Date.now(), ...(names.length > 0 ? { files: names } : {}) };
    })
    .map((w) => (wentOut.has(w.outgoing.request_id) && w.wentOut !== true ? { ...w, wentOut: true } : w));
  const shape = (list: readonly WaitingMessage[]) => list.map((w) => `${w.outgoing.request_id}${w.wentOut === true ? '+' : ''}`).join(' ');
  if (shape([...before.values()]) !== shape(next)) waiting.keep(conversation, next);
}

// What the stream client of a shown conversation still waits to have acknowledged. A lost message
// sent again is kept with its card instead: a reload shows the card, not a message on its way.
export function keepWaiting(conversation: ConversationOf, sending: readonly UserMessage[]): void {
  keepWaitingAs(conversation, sending);
}

// A message about to go out on a connection (from its view or from the frame): from now on the
// service may have it. Written before it goes, so a reload a moment later knows it too.
export function markWentOut(conversation: ConversationOf, message: UserMessage): void {
  const id = message.request_id;
  const kept = waiting.read(conversation.id);
  if (kept.some((w) => w.outgoing.request_id === id && w.wentOut === true)) return;
  const messages = kept.map((w) => w.outgoing);
  keepWaitingAs(conversation, messages.some((m) => m.request_id === id) ? messages : [...messages, message], new Set([id]));
}

// The waiting messages that can still go as they were written. One kept without its files'
// contents would go without them: it waits as a lost message does instead, its card asking for
// them again (only Remove is offered).
function sendable(session: string): WaitingMessage[] {
  const conversation = waiting.list().find((c) => c.id === session);
  if (!conversation) return [];
  const whole = conversation.messages.filter((w) => w.filesLeft !== true);
  const slim = conversation.messages.filter((w) => w.filesLeft === true);
  if (slim.length > 0) {
    const { messages: _all, ...of } = conversation;
    const lost = readLost(session);
    keepLost(of, [
      ...lost,
      ...slim.filter((w) => !lost.some((m) => m.requestId === w.outgoing.request_id)).map((w) => ({
        requestId: w.outgoing.request_id, text: typeof w.outgoing.text === 'string' ? w.outgoing.text : '', attachments: w.files ?? [], outgoing: w.outgoing, filesLeft: true, ...(w.keptAt !== undefined ? { keptAt: w.keptAt } : {}),
      })),
    ]);
    waiting.keep(of, whole);
  }
  return whole;
}

export function takeUnacknowledged(session: string): UserMessage[] {
  const messages = readUnacknowledged(session);
  unacknowledged.delete(session);
  return [...messages];
}

// Whether messages of the conversation wait to be sent again when it is next shown.
export function hasUnacknowledged(session: string): boolean {
  return readUnacknowledged(session).length > 0;
}

// Those messages, left where they are: a reload kept only those on this computer.
export function readUnacknowledged(session: string): readonly UserMessage[] {
  return unacknowledged.get(session) ?? sendable(session).map((w) => w.outgoing);
}

// One of them the service has answered (taken or refused) while it was sent from outside its
// view; answers how many still wait.
export function settleUnacknowledged(session: string, requestId: string): number {
  const left = readUnacknowledged(session).filter((m) => m.request_id !== requestId);
  if (left.length > 0) unacknowledged.set(session, left);
  else unacknowledged.delete(session);
  const kept = waiting.list().find((c) => c.id === session);
  if (kept) waiting.keep(kept, kept.messages.filter((m) => m.outgoing.request_id !== requestId));
  return left.length;
}

// `sent`: whether a message went out on a connection before the view was left. The service may
// have those already, so the next client must not take them back as never sent (a Stop pressed
// before they are acknowledged withholds only what never left the page).
export function keepUnacknowledged(session: string, messages: UserMessage[], sent: (requestId: string) => boolean = () => false): void {
  if (messages.length === 0) return;
  unacknowledged.set(session, messages);
  wentOut.set(session, new Set(messages.filter((m) => sent(m.request_id)).map((m) => m.request_id)));
}

const wentOut = new Map<string, Set<string>>();

// The request ids of the kept messages that went out before (from a view, or from the frame while
// the conversation was not shown, or before a reload), handed over once with them.
export function takeWentOut(session: string): Set<string> {
  const ids = wentOut.get(session) ?? new Set<string>();
  wentOut.delete(session);
  for (const w of waiting.read(session)) if (w.wentOut === true) ids.add(w.outgoing.request_id);
  return ids;
}

// A value kept by conversation for the next view of it, handed over once.
function handedOnce<T>() {
  const values = new Map<string, T>();
  const take = (session: string): T | null => {
    const value = values.get(session) ?? null;
    values.delete(session);
    return value;
  };
  const keep = (session: string, value: T | null): void => {
    if (value !== null) values.set(session, value);
  };
  return { take, keep, forget: () => values.clear() };
}

// The Stop the user pressed that the service may not have had yet, kept as those messages are.
const unansweredStops = handedOnce<CarriedStop>();
export const takeStop = unansweredStops.take;
export const keepStop = unansweredStops.keep;

// And a Retry that went out and whose round has not started: the request id of the message it runs
// again. It is not sent again (the service may have it); the next view knows its start.
const unstartedRetries = handedOnce<string>();
export const takeRetry = unstartedRetries.take;
export const keepRetry = unstartedRetries.keep;

// And a Retry still waiting for the connection, held for the stored thread: the request id of the
// message whose round it retries (null inside: not known). The next view holds it again.
const heldRetries = handedOnce<{ round: string | null }>();
export const takeHeldRetry = heldRetries.take;
export const keepHeldRetry = heldRetries.keep;

// The request ids of the guidance this page gave a conversation's rounds: the stored thread keeps
// guidance as a plain message, which a Stop kept across leaving must not take for a later round.
const guidanceGiven = new Map<string, Set<string>>();

export function readGuidance(session: string): ReadonlySet<string> {
  return guidanceGiven.get(session) ?? new Set();
}

export function keepGuidance(session: string, requestIds: Iterable<string>): void {
  const ids = new Set(requestIds);
  if (ids.size > 0) guidanceGiven.set(session, ids);
}

// The messages of a conversation as the user sent them (files and capability included), by request
// id: a refusal that reaches a later view of the conversation hands all of it back.
const sentMessages = new Map<string, Map<string, AsideMessage>>();

export function takeSent(session: string): Map<string, AsideMessage> {
  const messages = sentMessages.get(session) ?? new Map<string, AsideMessage>();
  sentMessages.delete(session);
  return messages;
}

export function keepSent(session: string, messages: Map<string, AsideMessage>): void {
  if (messages.size > 0) sentMessages.set(session, messages);
  else sentMessages.delete(session);
}

// Everything kept, forgotten: the state of a page that has just started on a fresh profile.
export function forgetComposers(): void {
  drafts.clear();
  capabilities.clear();
  promptDrafts.clear();
  asides.clear();
  unacknowledged.clear();
  unansweredStops.forget();
  unstartedRetries.forget();
  heldRetries.forget();
  guidanceGiven.clear();
  sentMessages.clear();
  forgetNotReceived();
  waiting.forget();
  refusedKept.forget();
  sentStarts.clear();
  attached.forget();
  attachmentNotes.forget();
}
