// The thread joined with the conversation as the service stored it. Whatever the stream missed
// (a drop, a reopen to ask what runs, a reload, the service back) is read back once and joined
// here, by the service's own identities: an item the service stored is shown once, as stored;
// what it has not stored (a message on its way, a notice, an answer still streaming) keeps its
// place after what it followed.
import type { Item, Prompt, PromptIds, PromptRef } from './conversationState';
import { isPrompt, settledPrompt } from './roundState';
import { scrubbedServiceText } from '../../ui/ServiceText';

type Answer = Extract<Item, { kind: 'assistant' }>;
type User = Extract<Item, { kind: 'user' }>;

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

// Words compared as words: a stored text may be spaced otherwise than the streamed one.
const words = (text: string) => text.replace(/\s+/g, ' ').trim();

// Stored items under a key, in order, each taken once.
class Lookup {
  private readonly lists = new Map<string, number[]>();
  add(key: string, j: number) {
    const list = this.lists.get(key);
    if (list) list.push(j);
    else this.lists.set(key, [j]);
  }
  // The first free item under the key from `from` on that `fits`.
  first(key: string, used: Set<number>, from = 0, fits: (j: number) => boolean = () => true): number {
    const list = this.lists.get(key) ?? [];
    let lo = 0;
    let hi = list.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (list[mid]! < from) lo = mid + 1;
      else hi = mid;
    }
    for (let k = lo; k < list.length; k += 1) if (!used.has(list[k]!) && fits(list[k]!)) return list[k]!;
    return -1;
  }
}

// The keys an item is known by: the ids the service gave it (a message's request, the question
// it answers, a tool call, a prompt, a notice), else a notice's or memory note's words.
function keys(item: Item): string[] {
  if (item.kind === 'user') return [item.requestId ? `r:${item.requestId}` : '', item.answers ? `q:${item.answers}` : ''].filter(Boolean);
  if (item.kind === 'assistant') return [];
  const own = [`id:${item.kind}:${item.id}`];
  if (isPrompt(item)) {
    if (item.itemId !== undefined) own.push(`p:${item.kind}:i:${item.itemId}`);
    if (item.toolCallId !== undefined) own.push(`p:${item.kind}:t:${item.toolCallId}`);
  }
  if (item.kind === 'notice') own.push(`n:${item.level}:${item.key ?? scrubbedServiceText(item.text)}`);
  if (item.kind === 'memory') own.push(`m:${item.text}`);
  return own;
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
  const known = new Lookup();
  const said = new Lookup();
  stored.forEach((r, j) => {
    keys(r).forEach((key) => known.add(key, j));
    if (r.kind === 'user') said.add(words(r.text), j);
  });
  // Messages in order by their ids, else (a connector's input, a thread stored without request
  // ids) by their words, from the last one joined on; then every item the service named.
  let cursor = 0;
  live.forEach((l, i) => {
    if (l.kind !== 'user') return;
    let j = keys(l).reduce((found, key) => (found >= 0 ? found : known.first(key, used)), -1);
    if (j < 0) {
      const r = (n: number) => stored[n] as User;
      const fits = (n: number) => !(l.requestId && r(n).requestId) && !(l.answers && r(n).answers);
      j = said.first(words(l.text), used, cursor, fits);
    }
    if (j < 0) return;
    take(i, j);
    cursor = j + 1;
  });
  live.forEach((l, i) => {
    if (l.kind === 'user' || l.kind === 'assistant' || pair.has(i)) return;
    const j = keys(l).reduce((found, key) => (found >= 0 ? found : known.first(key, used)), -1);
    if (j >= 0) take(i, j);
  });
  // Answers and steps, within the stored round of the message they follow: an answer by its
  // words, else the next stored one (an answer cut off is the stored answer); a step by its name.
  const lastStart = stored.map((r) => r.kind).lastIndexOf('user');
  const nextStart: number[] = [];
  for (let j = stored.length - 1, next = stored.length; j >= -1; j -= 1) {
    nextStart[j + 1] = next;
    if (j >= 0 && stored[j]!.kind === 'user') next = j;
  }
  const segments: Array<[number, number]> = [];
  let from = lastStart;
  let sawMessage = false;
  const leading = new Set<number>();
  live.forEach((l, i) => {
    if (l.kind === 'user' && pair.has(i)) {
      from = pair.get(i)!;
      sawMessage = true;
    }
    if (!sawMessage) leading.add(i);
    const start = sawMessage ? from : lastStart;
    segments[i] = [start + 1, nextStart[start + 1]!];
  });
  const within = (i: number, match: (r: Item) => boolean): number => {
    const [first, to] = segments[i]!;
    for (let j = first; j < to; j += 1) if (!used.has(j) && match(stored[j]!)) return j;
    return -1;
  };
  // The stored answers given to answers cut off here: their whole form replayed elsewhere (under a
  // message sent since) is the same answer.
  const filledIn = new Set<string>();
  live.forEach((l, i) => {
    if (pair.has(i) || l.kind !== 'assistant' || l.text === '') return;
    const j = within(i, (r) => r.kind === 'assistant' && words(r.text) === words(l.text));
    if (j >= 0) take(i, j);
  });
  // A finished answer shown before any message the thread holds (the end of a round whose start
  // the stream missed, replayed to a new connection) is found by its words wherever it is stored.
  live.forEach((l, i) => {
    if (pair.has(i) || !leading.has(i) || l.kind !== 'assistant' || l.streaming || l.text === '') return;
    const j = stored.findIndex((r, n) => !used.has(n) && r.kind === 'assistant' && words(r.text) === words(l.text));
    if (j >= 0) take(i, j);
  });
  live.forEach((l, i) => {
    if (pair.has(i)) return;
    const j = l.kind === 'assistant' ? within(i, (r) => r.kind === 'assistant') : l.kind === 'tool' ? within(i, (r) => r.kind === 'tool' && r.name === l.name) : -1;
    if (j < 0) return;
    take(i, j);
    if (l.kind === 'assistant') filledIn.add(words((stored[j] as Answer).text));
  });

  // The stored thread, each item the stream also showed in its live form; a prompt the stream
  // did not list again once ready is settled.
  const counterpart = new Map<number, number>([...pair].map(([i, j]) => [j, i]));
  const items: Item[] = stored.map((r, j) => {
    const i = counterpart.get(j);
    if (i !== undefined) return joined(live[i]!, r);
    return connected && isPrompt(r) && r.resolved === null && !isListed(r, listed) ? settledPrompt(r) : r;
  });
  // (Taken before anything is inserted: the stored items' places move as the stream's join them.)
  const joinedAt = live.map((_, i) => (pair.has(i) ? items[pair.get(i)!]! : null));
  const joinedOf = (i: number) => joinedAt[i]!;

  // What only the stream showed keeps its place: after the item it followed (a message sent
  // since, after that item's round and every round stored after it that the stream did not show:
  // the service, which runs one round at a time, had not taken the message when it ran them), or
  // at the end when it followed nothing stored.
  // (The next message shown here that the thread holds, after each item shown.)
  const nextShown: Array<Item | null> = [];
  for (let i = live.length - 1, next: Item | null = null; i >= 0; i -= 1) {
    nextShown[i] = next;
    if (pair.has(i) && startsRound(live[i]!)) next = joinedOf(i);
  }
  let after: Item | null = null;
  live.forEach((l, i) => {
    if (pair.has(i)) {
      after = joinedOf(i);
      return;
    }
    let at = after === null ? items.length : items.indexOf(after) + 1;
    if (after !== null && startsRound(l)) {
      const next = nextShown[i];
      at = next === null || next === undefined ? items.length : Math.max(at, items.indexOf(next));
    }
    items.splice(at, 0, l);
    after = l;
  });

  // An answer cut off that is the start of an answer of its round shown whole is that answer,
  // and so is the whole form of a cut-off answer replayed elsewhere; the same words in another
  // round are otherwise another answer.
  const streamed = new Set<Item>(live);
  const rounds: Item[][] = [];
  items.forEach((item) => {
    if (startsRound(item) || rounds.length === 0) rounds.push([]);
    rounds.at(-1)!.push(item);
  });
  const cutOff = (a: Item, round: Item[]) =>
    a.kind === 'assistant' && !a.streaming && words(a.text) !== '' && streamed.has(a) &&
    (filledIn.has(words(a.text)) || round.some((o) => o !== a && o.kind === 'assistant' && words(o.text).startsWith(words(a.text))));
  return rounds.flatMap((round) => round.filter((item) => !cutOff(item, round)));
}
