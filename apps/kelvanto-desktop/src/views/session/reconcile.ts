// The thread joined with the conversation as the service stored it. Whatever the stream missed
// (a drop, a reopen to ask what runs, a reload, the service back) is read back once and joined
// here, by the service's own identities: an item the service stored is shown once, as stored;
// what it has not stored (a message on its way, a notice, an answer still streaming) keeps its
// place after what it followed.
import type { Item, Prompt, PromptIds, PromptRef } from './conversationState';
import { isPrompt, settledPrompt } from './roundState';

type User = Extract<Item, { kind: 'user' }>;
type Answer = Extract<Item, { kind: 'assistant' }>;

export function samePrompt(item: Item, ids: PromptIds): boolean {
  if (!isPrompt(item)) return false;
  return (ids.itemId !== undefined && item.itemId === ids.itemId) || (ids.toolCallId !== undefined && item.toolCallId === ids.toolCallId);
}

export function isListed(p: Prompt, listed: PromptRef[]): boolean {
  return listed.some((l) => l.kind === p.kind && samePrompt(p, l));
}

// A message starts a round; guidance and answers to questions join the round they follow.
export function startsRound(item: Item): item is User {
  return item.kind === 'user' && item.steering !== true && item.answers === undefined && item.clarification !== true;
}

// The same message by the service's identities: its request id, the question it answers, else
// (a connector's input, a thread stored without request ids) its text.
function sameMessage(l: User, r: User, byText: boolean): boolean {
  if (l.requestId && r.requestId) return l.requestId === r.requestId;
  if (l.answers && r.answers) return l.answers === r.answers;
  return byText && l.text === r.text;
}

// The same item known by an id the service gave it (a tool call, a prompt, a notice), or a
// notice or memory note by its words.
function sameItem(l: Item, r: Item): boolean {
  if (l.kind !== r.kind) return false;
  if (l.id === r.id) return true;
  if (isPrompt(l)) return samePrompt(r, l);
  if (l.kind === 'notice' && r.kind === 'notice') return l.level === r.level && l.text === r.text;
  if (l.kind === 'memory' && r.kind === 'memory') return l.text === r.text;
  return false;
}

// The stored item in place of a live one: the stored record of what the service did, with what
// only this page knows (an answer's state here, a message's files, the item's key).
function joined(l: Item, r: Item): Item {
  if (l.kind === 'user' && r.kind === 'user') return { ...r, ...l, references: l.references ?? r.references };
  if (l.kind === 'assistant' && r.kind === 'assistant') return { ...r, id: l.id, reasoning: r.reasoning || l.reasoning, streaming: false };
  if (l.kind === 'tool' && r.kind === 'tool') return r.done || !l.done ? { ...r, id: l.id } : l;
  return l;
}

export function reconcileItems(live: Item[], stored: Item[], listed: PromptRef[], connected: boolean): Item[] {
  const pair = new Map<number, number>();
  const used = new Set<number>();
  const take = (i: number, j: number) => {
    pair.set(i, j);
    used.add(j);
  };
  // Messages in order, then every item the service named.
  let cursor = 0;
  live.forEach((l, i) => {
    if (l.kind !== 'user') return;
    const free = (r: Item, j: number): r is User => !used.has(j) && r.kind === 'user';
    let j = stored.findIndex((r, n) => free(r, n) && (l.requestId || l.answers ? sameMessage(l, r, false) : false));
    if (j < 0) j = stored.findIndex((r, n) => n >= cursor && free(r, n) && sameMessage(l, r, true));
    if (j < 0) return;
    take(i, j);
    cursor = j + 1;
  });
  live.forEach((l, i) => {
    if (l.kind === 'user' || l.kind === 'assistant' || pair.has(i)) return;
    const j = stored.findIndex((r, n) => !used.has(n) && sameItem(l, r));
    if (j >= 0) take(i, j);
  });
  // Answers and steps, within the stored round of the message they follow: an answer by its
  // words, else the next stored one (an answer cut off is the stored answer); a step by its name.
  const segment = (i: number): [number, number] => {
    let from = -1;
    for (let k = i - 1; k >= 0 && from < 0; k -= 1) if (live[k]!.kind === 'user' && pair.has(k)) from = pair.get(k)!;
    if (from < 0) from = stored.map((r) => r.kind).lastIndexOf('user');
    const next = stored.findIndex((r, n) => n > from && r.kind === 'user');
    return [from + 1, next < 0 ? stored.length : next];
  };
  const within = (i: number, match: (r: Item) => boolean): number => {
    const [from, to] = segment(i);
    for (let j = from; j < to; j += 1) if (!used.has(j) && match(stored[j]!)) return j;
    return -1;
  };
  live.forEach((l, i) => {
    if (pair.has(i) || l.kind !== 'assistant' || l.text === '') return;
    const j = within(i, (r) => r.kind === 'assistant' && r.text === l.text);
    if (j >= 0) take(i, j);
  });
  live.forEach((l, i) => {
    if (pair.has(i)) return;
    const j = l.kind === 'assistant' ? within(i, (r) => r.kind === 'assistant') : l.kind === 'tool' ? within(i, (r) => r.kind === 'tool' && r.name === l.name) : -1;
    if (j >= 0) take(i, j);
  });

  // The stored thread, each item the stream also showed in its live form; a prompt the stream
  // did not list again once ready is settled.
  const counterpart = new Map<number, number>([...pair].map(([i, j]) => [j, i]));
  const items: Item[] = stored.map((r, j) => {
    const i = counterpart.get(j);
    if (i !== undefined) return joined(live[i]!, r);
    return connected && isPrompt(r) && r.resolved === null && !isListed(r, listed) ? settledPrompt(r) : r;
  });
  const joinedOf = (i: number) => items[pair.get(i)!]!;

  // What only the stream showed keeps its place: after the item it followed (a message sent
  // since, after that item's round), or at the end when it followed nothing stored.
  let after: Item | null = null;
  live.forEach((l, i) => {
    if (pair.has(i)) {
      after = joinedOf(i);
      return;
    }
    let at = after === null ? items.length : items.indexOf(after) + 1;
    if (after !== null && startsRound(l)) {
      const next = items.findIndex((r, n) => n >= at && startsRound(r));
      at = next < 0 ? items.length : next;
    }
    items.splice(at, 0, l);
    after = l;
  });

  // An answer cut off that is the start of an answer shown whole is that answer.
  const whole = (a: Answer) => items.some((o) => o !== a && o.kind === 'assistant' && o.text.startsWith(a.text.trim()));
  return items.filter((item) => item.kind !== 'assistant' || item.streaming || item.text.trim() === '' || !live.includes(item) || !whole(item));
}
