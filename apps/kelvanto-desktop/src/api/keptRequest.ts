// Requests that may cost: a job, an operation, a run, a task, an upload. Each goes out with a
// request id kept for the account that asked and for what it asks, from the first send until the
// service answers or refuses it, so a retry, a second click, leaving and coming back, a reload or a
// restart of the app is the same request and the service makes (and charges) it once. Kept in the
// local store (which outlives a restart) and held for the page's lifetime too, so a window that
// cannot store still retries with the same id until it is reloaded.
import { useSyncExternalStore } from 'react';
import { currentIdentity, requireIdentity } from './client';
import { mayHaveActed } from './errors';
import { pageEnded, THIS_PAGE, thisStart } from '../platform/pageLoad';
import { keepStoredEntry, readStoredEntries, safeLocalStorage } from '../platform/storage';

export function newRequestId(): string {
  return crypto.randomUUID();
}

// A request that the service never answers is given up after this long, as an answer that may have
// been lost; what it asked stays unsettled until the service is read again or the same request is
// sent again.
export const KEPT_TIME_LIMIT_MS = 30_000;

// An upload's answer comes only once the whole file is stored: it is given that long on top, at a
// pace (1 MiB a second) any working connection to the service keeps.
export function keptTimeLimit(bytes = 0): number {
  return KEPT_TIME_LIMIT_MS + Math.ceil((Math.max(0, bytes) / 2 ** 20) * 1000);
}

export const ACCOUNT_CHANGED = 'Another account signed in. Nothing more was sent for the account that started this.';

// Raised before a request that would go out as another account than the one that asked: nothing
// of it was sent.
export class AccountChangedError extends Error {
  constructor() {
    super(ACCOUNT_CHANGED);
    this.name = 'AccountChangedError';
  }
}

export function checkAccount(account: string): void {
  try {
    requireIdentity(account);
  } catch {
    throw new AccountChangedError();
  }
}

// A loop of requests for one account (a batch of uploads, a run of edits): the account is checked
// before each step, and the loop stops with AccountChangedError once another one signed in.
export async function forEachAsAccount<T, R>(account: string, items: readonly T[], step: (item: T, index: number) => Promise<R>): Promise<R[]> {
  const done: R[] = [];
  for (const [index, item] of items.entries()) {
    checkAccount(account);
    done.push(await step(item, index));
  }
  return done;
}

// What is asked: `store` the storage key of the family of requests, `kind` the sort of action,
// `key` what exactly it asks (a JSON text of its parts), `account` the account that asked.
export interface KeptScope {
  store: string;
  kind: string;
  key: string;
  account?: string;
  // Whether another window's send of it is on its way here too (by default). False for an intent a
  // view follows across windows by marks of its own, whose user may knowingly order another while
  // another window's order is on its way (Run now, a new contract task): each window's own sends
  // are still marked, for those views to read.
  acrossWindows?: false;
}

const accountOf = (scope: KeptScope) => scope.account ?? currentIdentity();
const ownKey = (owner: string, account: string) => `${account}\n${owner}`;
const scopeId = (scope: KeptScope) => JSON.stringify([scope.store, accountOf(scope), scope.kind, scope.key]);
const isText = (v: unknown): v is string => typeof v === 'string' && v !== '' && v.length <= 200;
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// This page's writes the store refused (full, or not to be opened), by record: per entry of a
// record that is a map of entries, else its whole value; each with the store's value of it when it
// was refused (`base`). A store that refused a write must not hand back an id settled since, so the
// page goes by its own change over what the store holds; but the store stays the one record: an
// entry another window wrote since is the store's again, and every write is made over the store's
// current record, never over an older copy of it.
interface Unstored {
  value: unknown;
  base: string | undefined;
}
const unstored = new Map<string, { whole?: Unstored; entries: Map<string, Unstored> }>();
// The store's record as last read, for a store that can no longer be opened.
const lastRead = new Map<string, unknown>();
const jsonOf = (v: unknown): string | undefined => (v === undefined || v === null ? undefined : JSON.stringify(v));

// The store's record with this page's unstored changes over it (those the store changed since dropped).
function overlay(rid: string, fromStore: unknown): unknown {
  const mine = unstored.get(rid);
  if (mine === undefined) return fromStore;
  if (mine.whole !== undefined) {
    if (jsonOf(fromStore) === mine.whole.base) return mine.whole.value ?? undefined;
    unstored.delete(rid);
    return fromStore;
  }
  if (fromStore !== undefined && fromStore !== null && !isRecord(fromStore)) {
    unstored.delete(rid);
    return fromStore;
  }
  const next: Record<string, unknown> = { ...(fromStore ?? {}) };
  for (const [key, change] of [...mine.entries]) {
    if (jsonOf(next[key]) !== change.base) mine.entries.delete(key);
    else if (change.value === null || change.value === undefined) delete next[key];
    else next[key] = change.value;
  }
  if (mine.entries.size === 0) unstored.delete(rid);
  return Object.keys(next).length === 0 && (fromStore === undefined || fromStore === null) ? undefined : next;
}

// The store's records as parsed, by store key: a render asks about many intents of one store, and
// each parse reads all of it. Dropped by this page's writes, by another window's (the store's event,
// or KEPT_CHANGED for another instance of this module), and at the end of the turn, as nothing else
// tells of a write made in between.
const parsed = new Map<string, Map<string, unknown>>();
function dropParsed(store?: string): void {
  if (store === undefined) parsed.clear();
  else parsed.delete(store);
}
function parsedStore(store: string, local: Storage): Map<string, unknown> {
  const cached = parsed.get(store);
  if (cached !== undefined) return cached;
  const entries = readStoredEntries(store, local);
  if (parsed.size === 0) queueMicrotask(() => dropParsed());
  parsed.set(store, entries);
  return entries;
}

function fromStore(store: string, own: string): { value: unknown; entries: Map<string, unknown>; local: Storage | null } {
  const local = safeLocalStorage();
  const rid = `${store}\n${own}`;
  if (local === null) return { value: lastRead.get(rid), entries: new Map(), local };
  const entries = parsedStore(store, local);
  lastRead.set(rid, entries.get(own));
  return { value: entries.get(own), entries: new Map(entries), local };
}

// How long a settled order is remembered in place of its id, as when it was settled ({settled: at},
// the id let go): far longer than any confirmation stays open, so a plan made before the settle finds
// it changed.
export const SETTLED_KEPT_MS = 24 * 60 * 60 * 1000;
const isSettledMark = (v: unknown): v is { settled: number } => isRecord(v) && typeof v.settled === 'number' && Number.isFinite(v.settled);
const recent = (at: number, now = Date.now()) => Math.abs(now - at) < SETTLED_KEPT_MS;

// Owners kept per store: beyond OWNERS_KEPT, those holding nothing worth keeping go first (least
// recently written first); one holding a settle a plan may still need is kept up to OWNERS_MAX, and
// one holding an id not settled (an answer lost, or not listed yet) goes only past that.
const OWNERS_KEPT = 50;
const OWNERS_MAX = 500;
function ownerWorth(value: unknown, now: number): 0 | 1 | 2 {
  if (!isRecord(value)) return 0;
  let worth: 0 | 1 | 2 = 0;
  for (const v of Object.values(value)) {
    if (entryOf(v) !== null) return 2;
    if (isSettledMark(v) && recent(v.settled, now)) worth = 1;
  }
  return worth;
}
function letOwnersGo(entries: Map<string, unknown>, own: string): void {
  const now = Date.now();
  for (const [bound, below] of [[OWNERS_KEPT, 1], [OWNERS_MAX, 2], [OWNERS_MAX, 3]] as const) {
    for (const [key, value] of [...entries]) {
      if (entries.size <= bound) return;
      if (key !== own && ownerWorth(value, now) < below) entries.delete(key);
    }
  }
}

// A stored record of requests for one owner (a production, a canvas, a kind of request) and account.
export function readKeptRecord(store: string, owner: string, account = currentIdentity()): unknown {
  const own = ownKey(owner, account);
  return overlay(`${store}\n${own}`, fromStore(store, own).value);
}

// Writes the record as read (readKeptRecord) and changed; refused, the change is held as this page's.
export function writeKeptRecord(store: string, owner: string, value: unknown | null, account = currentIdentity()): boolean {
  const own = ownKey(owner, account);
  const rid = `${store}\n${own}`;
  const current = fromStore(store, own);
  dropParsed(store);
  current.entries.delete(own);
  if (value !== null && value !== undefined) current.entries.set(own, value);
  letOwnersGo(current.entries, own);
  if (keepStoredEntry(store, current.entries, own, value, current.local, Infinity)) {
    unstored.delete(rid);
    lastRead.set(rid, value ?? undefined);
    return true;
  }
  const was = current.value;
  if ((value === null || value === undefined || isRecord(value)) && (was === null || was === undefined || isRecord(was))) {
    const entries = unstored.get(rid)?.entries ?? new Map<string, Unstored>();
    const wanted: Record<string, unknown> = isRecord(value) ? value : {};
    const stored: Record<string, unknown> = isRecord(was) ? was : {};
    for (const key of new Set([...Object.keys(wanted), ...Object.keys(stored), ...entries.keys()])) {
      const base = jsonOf(stored[key]);
      if (jsonOf(wanted[key]) === base) entries.delete(key);
      else entries.set(key, { value: wanted[key] ?? null, base });
    }
    if (entries.size > 0) unstored.set(rid, { entries });
    else unstored.delete(rid);
  } else {
    unstored.set(rid, { whole: { value, base: jsonOf(was) }, entries: new Map() });
  }
  return false;
}

// A send on its way, as every window sees it: the page sending it, the program start it runs in,
// and until when that page waits for its answer (its time limit, `limit` long). A mark whose page
// has ended, or whose time has passed, is an answer that may have been lost; so is one whose end
// lies further ahead than its time limit: the clock was put back since it was written.
interface SendingMark {
  page: string;
  start?: string;
  until: number;
  limit?: number;
}

// What is kept for what is asked, one record per intent shared by every window: its request id,
// the send on its way, if any, what it was asked with (`receipt`, for the view to compare and send
// again) and, once the service answered it, what the answer made (the ids the service lists it
// under) and when, until a list shows it. Older records hold the id alone, or {id, made, at}.
interface KeptEntry {
  id: string;
  made: string[] | null;
  at: number;
  sending?: SendingMark;
  receipt?: unknown;
}

const markOf = (v: unknown): SendingMark | undefined =>
  isRecord(v) && isText(v.page) && typeof v.until === 'number' && Number.isFinite(v.until)
    ? { page: v.page, until: v.until, ...(isText(v.start) ? { start: v.start } : {}), ...(typeof v.limit === 'number' && v.limit >= 0 ? { limit: v.limit } : {}) }
    : undefined;
const markEnded = (mark: SendingMark, now = Date.now()) => mark.until <= now || (mark.limit !== undefined && mark.until - now > mark.limit);

function entryOf(kept: unknown): KeptEntry | null {
  if (isText(kept)) return { id: kept, made: null, at: 0 };
  if (!isRecord(kept) || !isText(kept.id)) return null;
  const made = Array.isArray(kept.made) && kept.made.length > 0 && kept.made.every(isText) ? kept.made : null;
  const sending = markOf(kept.sending);
  return {
    id: kept.id, made, at: typeof kept.at === 'number' && Number.isFinite(kept.at) ? kept.at : 0,
    ...(sending ? { sending } : {}), ...(kept.receipt !== undefined && kept.receipt !== null ? { receipt: kept.receipt } : {}),
  };
}

const stored = (entry: KeptEntry): unknown => {
  if (entry.made === null && entry.sending === undefined && entry.receipt === undefined) return entry.id;
  return {
    id: entry.id, ...(entry.made !== null ? { made: entry.made, at: entry.at } : {}),
    ...(entry.sending ? { sending: entry.sending } : {}), ...(entry.receipt !== undefined ? { receipt: entry.receipt } : {}),
  };
};

const rawEntry = (scope: KeptScope): unknown => {
  const stored = readKeptRecord(scope.store, scope.kind, accountOf(scope));
  return isRecord(stored) && Object.hasOwn(stored, scope.key) ? stored[scope.key] : null;
};

function keptEntry(scope: KeptScope): KeptEntry | null {
  return entryOf(rawEntry(scope));
}

// What a plan goes by: the intent's entry as it stood, by its id and how far it went (kept, answered
// at, or settled at); null when nothing is kept for it. Sending marks and receipts are no change.
function entryState(scope: KeptScope): string | null {
  const raw = rawEntry(scope);
  if (isSettledMark(raw)) return JSON.stringify(['settled', raw.settled]);
  const entry = entryOf(raw);
  if (entry === null) return null;
  return JSON.stringify(entry.made === null ? ['kept', entry.id] : ['made', entry.id, entry.at]);
}

// The id kept for what is asked, while it is not settled.
export function keptId(scope: KeptScope): string | null {
  return keptEntry(scope)?.id ?? null;
}

// Every change of what is kept or on its way, for the views that show it: this page's own, and
// another window's (told by the store's event, or, for another instance of this module in the
// same window, by KEPT_CHANGED).
let changes = 0;
const watchers = new Set<() => void>();
function changed(): void {
  changes += 1;
  for (const watch of [...watchers]) watch();
}
const KEPT_CHANGED = 'kelvanto:kept-changed';
const INSTANCE = newRequestId();
if (typeof window !== 'undefined') {
  window.addEventListener('storage', (e) => {
    dropParsed(e.key ?? undefined);
    changed();
  });
  window.addEventListener(KEPT_CHANGED, (e) => {
    if ((e as CustomEvent<string>).detail === INSTANCE) return;
    dropParsed();
    changed();
  });
}
const told = () => {
  if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent(KEPT_CHANGED, { detail: INSTANCE }));
};

// Another window's send of what is asked, still waited for there: its answer may yet come, so
// nothing here sends it beside it, settles it or lets it go. The views are woken when it expires
// (a timer waits at most WAKE_MAX_MS: a longer one would fire at once, again and again).
const WAKE_MAX_MS = 2 ** 31 - 1;
let wakeAt = Infinity;
let wakeTimer: ReturnType<typeof setTimeout> | undefined;
function wakeBy(until: number): void {
  if (until >= wakeAt) return;
  clearTimeout(wakeTimer);
  wakeAt = until;
  wakeTimer = setTimeout(() => {
    wakeAt = Infinity;
    wakeTimer = undefined;
    changed();
  }, Math.min(WAKE_MAX_MS, Math.max(0, until - Date.now()) + 1));
}
function sendingElsewhere(scope: KeptScope): boolean {
  if (scope.acrossWindows === false) return false;
  const mark = keptEntry(scope)?.sending;
  if (mark === undefined || mark.page === THIS_PAGE || markEnded(mark) || pageEnded(mark.page, mark.start)) return false;
  wakeBy(mark.until);
  return true;
}

// The page's lifetime: an answer coming after the page started afresh reaches nobody.
let page = 0;

function keepEntry(scope: KeptScope, entry: KeptEntry | null, at = page): void {
  keepStored(scope, entry === null ? null : stored(entry), at);
}

function keepStored(scope: KeptScope, value: unknown, at = page): void {
  if (at !== page) return;
  const account = accountOf(scope);
  const record = readKeptRecord(scope.store, scope.kind, account);
  // Settles remembered longer than any plan needs them go as the record is written.
  const now = Date.now();
  const next: Record<string, unknown> = isRecord(record) ? Object.fromEntries(Object.entries(record).filter(([, v]) => !isSettledMark(v) || recent(v.settled, now))) : {};
  if (value === null) delete next[scope.key];
  else next[scope.key] = value;
  writeKeptRecord(scope.store, scope.kind, Object.keys(next).length === 0 ? null : next, account);
  changed();
  told();
}

// The ids this page sent or held: a kept id another one replaced since a press was kept by
// another window (see planKept).
const keptHere = new Set<string>();

function keepId(scope: KeptScope, id: string | null): void {
  if (id !== null) keptHere.add(id);
  keepEntry(scope, id === null ? null : { id, made: null, at: 0 });
}

// This page's sends on their way, whose marks it lets go as it unloads (a reload then finds no
// send of an ended page on its way).
const marked = new Map<string, { scope: KeptScope; id: string }>();

// Marks `id` as sent by this page for its time limit, with what it was asked with, before it goes.
function markSending(scope: KeptScope, id: string, limit: number, receipt: unknown, at = page): void {
  const entry = keptEntry(scope);
  const kept = entry?.id === id ? entry : { id, made: null, at: 0 };
  const given = receipt !== undefined ? receipt : kept.receipt;
  keptHere.add(id);
  keepEntry(scope, { id, made: kept.made, at: kept.at, sending: { page: THIS_PAGE, ...thisStart(), until: Date.now() + limit, limit }, ...(given !== undefined ? { receipt: given } : {}) }, at);
  marked.set(scopeId(scope), { scope, id });
}

// This page's mark of `id` let go: answered, refused, lost or given up, no longer waited for here.
function unmark(scope: KeptScope, id: string, at = page): void {
  const sid = scopeId(scope);
  if (marked.get(sid)?.id === id) marked.delete(sid);
  const entry = keptEntry(scope);
  if (entry?.id !== id || entry.sending?.page !== THIS_PAGE) return;
  const { sending: _mark, ...rest } = entry;
  keepEntry(scope, rest, at);
}
if (typeof window !== 'undefined') {
  window.addEventListener('pagehide', () => {
    for (const { scope, id } of [...marked.values()]) unmark(scope, id);
  });
}

// What the order of what is asked was sent with (see SendKeptOptions.receipt), while it is kept.
export function keptReceipt<R>(scope: KeptScope): R | null {
  return (keptEntry(scope)?.receipt as R | undefined) ?? null;
}

// Replaces (null: drops) what the kept order was sent with, its id kept: a receipt the service
// declared void, say. Not while another window sends it.
export function keepReceipt(scope: KeptScope, receipt: unknown): void {
  const entry = keptEntry(scope);
  if (entry === null || sendingElsewhere(scope)) return;
  const { receipt: _earlier, ...rest } = entry;
  keepEntry(scope, receipt === null || receipt === undefined ? rest : { ...rest, receipt });
}

// A send of `id` refused: that send made nothing, so an id nothing answered is let go. One an
// earlier answer made an item for (sent again, late and not listed) keeps what that answer made:
// the item may still come, and a new id beside it would be a second order.
const unanswered = (scope: KeptScope, id: string) => {
  const entry = keptEntry(scope);
  return entry?.id === id && entry.made === null;
};
function refusedSend(scope: KeptScope, id: string, at = page): void {
  if (unanswered(scope, id)) keepEntry(scope, null, at);
}

// Keeps `id` as the request for what is asked, as if sent with it and not answered.
export function holdKept(scope: KeptScope, id: string): void {
  keepId(scope, id);
}

// How many times what is asked was settled as made (answered, listed, or let go) in this page: an
// order planned before one of these is not sent again after it.
const madeCount = new Map<string, number>();
function countMade(scope: KeptScope): void {
  const sid = scopeId(scope);
  madeCount.set(sid, (madeCount.get(sid) ?? 0) + 1);
}

// Settles what is asked as made: counted, and its kept id replaced by `next` (what the answer made,
// on its way until a list shows it) or by the mark of its settle ({settled: at}), which every
// window's plan made before it finds changed (see SETTLED_KEPT_MS).
function settleMade(scope: KeptScope, next: KeptEntry | null = null, at = page): void {
  countMade(scope);
  if (next !== null) {
    keepEntry(scope, next, at);
    return;
  }
  if (keptId(scope) !== null) keepStored(scope, { settled: Date.now() }, at);
}

// Settles what is asked without an answer: the next ask is a new request. Not an order another
// window is sending: its answer settles it there.
export function forgetKept(scope: KeptScope): void {
  if (sendingElsewhere(scope)) return;
  lateAnswers.delete(scopeId(scope));
  settleMade(scope);
}

// What the user asked for, as it stood when they asked (before any list was read for it and before
// a confirmation): sent with sendKept, it is sent only if nothing made it since, so a batch or a
// dialog planned before a second press and sent after it does not order it again.
export interface KeptPlan {
  readonly scope: KeptScope;
  readonly made: number;
  // Its intent's entry when it was planned (see entryState), and when that was.
  readonly seen: string | null;
  readonly at: number;
  // The page it was planned in: one started afresh since sends nothing of it.
  readonly page: number;
  // Planned right after "Order again" (see orderAgainKnowingly): the earlier id it lets go once sent.
  readonly anew?: OrderAnew;
}

// "Order again" of the kept id `id`: let go (and `letGo` told) only as the new order is sent.
interface OrderAnew {
  readonly id: string;
  readonly letGo?: () => void;
}
const anew = new Map<string, OrderAnew>();
const takeAnew = (sid: string): OrderAnew | undefined => {
  const mark = anew.get(sid);
  anew.delete(sid);
  return mark;
};

export function planKept(scope: KeptScope): KeptPlan {
  const pinned: KeptScope = { ...scope, account: accountOf(scope) };
  const sid = scopeId(pinned);
  const mark = takeAnew(sid);
  return { scope: pinned, made: madeCount.get(sid) ?? 0, seen: entryState(pinned), at: Date.now(), page, ...(mark ? { anew: mark } : {}) };
}

// Whether sending `plan` asks again, under its id, for an order answered and not listed in time (a
// confirmation says so): not when it was planned by "Order again", which is a new order.
export function resendsListedLate(plan: KeptPlan): boolean {
  return plan.anew === undefined && keptListedLate(plan.scope);
}

// The earlier id an "Order again" marked, let go as its new order is sent: only while it is still
// the kept one, its outcome unknown (a list that showed it since settled it: nothing to let go).
function letGoAnew(scope: KeptScope, mark: OrderAnew | undefined): void {
  if (mark === undefined || keptId(scope) !== mark.id || keptInFlight(scope)) return;
  if (!keptListedLate(scope) && !keptUnsettled(scope)) return;
  forgetKept(scope);
  mark.letGo?.();
}

// Why a plan is not to be sent (null: it is): made since, or in a page gone since, or its intent's
// entry changed since in any window (settled, answered, or kept under an id another window sent);
// only an id this page sent since (its answer lost) is the same request still. An entry gone since
// was let go by a refusal (a settle leaves its mark in the entry's place): nothing was made. A plan
// older than settles are remembered, whose intent holds no entry now, cannot tell whether it was
// ordered since.
const staleWhy = (plan: KeptPlan): string | null => {
  if (plan.page !== page || (madeCount.get(scopeId(plan.scope)) ?? 0) !== plan.made) return ORDERED_SINCE;
  const now = entryState(plan.scope);
  if (now === null) return recent(plan.at) ? null : PLAN_TOO_OLD;
  if (now === plan.seen) return null;
  const entry = keptEntry(plan.scope);
  return entry !== null && entry.made === null && keptHere.has(entry.id) ? null : ORDERED_SINCE;
};
const stale = (plan: KeptPlan) => staleWhy(plan) !== null;

export const ORDERED_SINCE = 'This was ordered since you asked for it, so it was not ordered again.';
export const PLAN_TOO_OLD = 'This was asked for too long ago to know whether it was ordered since, so nothing was ordered. Ask for it again.';

// Whether what a plan asks was made since it was planned (for an order that goes out in a batch of
// its own rather than through sendKept: it leaves such items out, and settles the rest with
// forgetKept once answered).
export function madeSince(plan: KeptPlan): boolean {
  return stale(plan);
}

// Raised by sendKept for a plan whose request was made since it was planned: nothing was sent.
export class OrderedSinceError extends Error {
  constructor(message = ORDERED_SINCE) {
    super(message);
    this.name = 'OrderedSinceError';
  }
}

const isPlan = (asked: KeptScope | KeptPlan): asked is KeptPlan => 'scope' in asked && 'made' in asked;

const inFlight = new Map<string, Promise<unknown>>();
const lateAnswers = new Map<string, unknown>();
// Items of a confirmed batch waiting for their turn: on their way from the confirmation, so that
// another press leaves them out rather than ordering them beside the batch.
const queued = new Map<string, number>();
const queue = (sid: string, by: number) => {
  const n = (queued.get(sid) ?? 0) + by;
  if (n > 0) queued.set(sid, n);
  else queued.delete(sid);
  changed();
};

function setInFlight(sid: string, sent: Promise<unknown> | null): void {
  if (sent === null) inFlight.delete(sid);
  else inFlight.set(sid, sent);
  changed();
}

// Whether a request for what is asked is on its way now (from this view or one since left, or from
// another window, until its time limit).
export function keptInFlight(scope: KeptScope): boolean {
  return inFlight.has(scopeId(scope)) || sendingElsewhere(scope);
}

// The request on its way for what is asked, for a view opened again to wait for it.
export function joinKept<T>(scope: KeptScope): Promise<T> | null {
  return (inFlight.get(scopeId(scope)) as Promise<T> | undefined) ?? null;
}

// Sent, given up, not refused, and nothing on its way: the outcome is to be verified.
// An answered order that no list has shown this long after its answer is unsettled too: a slow list
// is no word that nothing was made, so it is never settled by the wait, only no longer waited for.
export function keptUnsettled(scope: KeptScope): boolean {
  const entry = keptEntry(scope);
  return entry !== null && (entry.made === null || overdue(entry)) && !sendingNow(scope);
}

// Being sent, or waiting its turn in a confirmed batch that will send it under its kept id: on its
// way again, so nothing offers to let that id go meanwhile.
const sendingNow = (scope: KeptScope) => keptInFlight(scope) || queued.has(scopeId(scope));
// Being sent here or elsewhere, waiting its turn here, or answered and not listed: not sent again now.
const busyWith = (scope: KeptScope) => sendingNow(scope) || keptAnswered(scope) !== null;

// How long an answered order is shown on its way while no list shows it; after that its outcome is
// unknown (Verify outcome, or order again knowingly: the same request id goes until it is settled).
export const LISTED_WITHIN_MS = 2 * KEPT_TIME_LIMIT_MS;
// An answer whose time lies ahead was kept before the clock was put back: its wait is over.
const overdue = (entry: KeptEntry, now = Date.now()) => entry.made !== null && (now - entry.at >= LISTED_WITHIN_MS || entry.at > now);

// On its way: from the press until the service lists what it made, or a refusal or a lost answer
// settles it. A request being sent, and one answered whose item no list has shown yet, are on their
// way; kept on this computer, an answered one stays so across leaving, reloading and restarting.
// Every paid button reads this for its disabled state and its label ("Generating").
export function keptOnItsWay(scope: KeptScope): boolean {
  return keptInFlight(scope) || queued.has(scopeId(scope)) || keptAnswered(scope) !== null;
}

// Whether any order of one family (`store` and `kind`: a production's clips, say), or of those of
// its keys `which` takes, is on its way.
export function anyKeptOnItsWay(store: string, kind: string, account = currentIdentity(), which: (key: string) => boolean = () => true): boolean {
  const stored = readKeptRecord(store, kind, account);
  return isRecord(stored) && Object.keys(stored).some((key) => which(key) && keptOnItsWay({ store, kind, key, account }));
}

// Answered, and no list has shown it within LISTED_WITHIN_MS: its outcome is unknown, and a press
// asks for it again under the same id (the page says so).
export function keptListedLate(scope: KeptScope): boolean {
  const entry = keptEntry(scope);
  return entry !== null && overdue(entry) && !sendingNow(scope);
}

// What the answer made, as the service lists it, while no list has shown it; null otherwise.
export function keptAnswered(scope: KeptScope): readonly string[] | null {
  const entry = keptEntry(scope);
  return entry === null || overdue(entry) ? null : entry.made;
}

// What the answer made, as kept, listed late or not (null: not answered, or nothing kept).
export function keptMade(scope: KeptScope): readonly string[] | null {
  return keptEntry(scope)?.made ?? null;
}

// Re-renders the calling view whenever what is kept or on its way changes, so that every
// keptOnItsWay it reads is current.
export function useKeptChanges(): number {
  return useSyncExternalStore((watch) => {
    watchers.add(watch);
    return () => watchers.delete(watch);
  }, () => changes);
}

// A list read: an answered order whose item it shows is settled, however late. `listed`: the ids of
// the items the list shows. Settled so, it counts as made again: a press planned while it was
// answered and not listed (one late, say, to be sent again under its id, or waiting its turn in a
// batch) must not go out under a new id once the list shows it.
export function settleListed(scope: KeptScope, listed: Iterable<string>): boolean {
  const entry = keptEntry(scope);
  if (entry?.made == null || keptInFlight(scope)) return false;
  const shown = new Set(listed);
  if (!entry.made.some((id) => shown.has(id))) return false;
  lateAnswers.delete(scopeId(scope));
  settleMade(scope);
  return true;
}

// What the order made, found by another read than its answer (the service's record naming it, its
// answer lost): answered with it, so on its way until a list shows it, as after its answer.
export function answeredAs(scope: KeptScope, made: string | readonly string[]): void {
  const entry = keptEntry(scope);
  const ids = madeIds(made);
  if (entry === null || ids === null || keptInFlight(scope)) return;
  lateAnswers.delete(scopeId(scope));
  countMade(scope);
  keepEntry(scope, { id: entry.id, made: ids, at: Date.now() });
}

// The same for every order kept in one family (`store` and `kind`) for the account.
export function settleListedAll(store: string, kind: string, listed: Iterable<string>, account = currentIdentity()): void {
  const stored = readKeptRecord(store, kind, account);
  if (!isRecord(stored)) return;
  const shown = [...listed];
  for (const key of Object.keys(stored)) settleListed({ store, kind, key, account }, shown);
}

export const ON_ITS_WAY = 'This is already ordered and on its way, so it was not ordered again.';

// Raised by sendKept for what is on its way already: answered, and not listed yet. Nothing was sent.
export class OnItsWayError extends Error {
  constructor() {
    super(ON_ITS_WAY);
    this.name = 'OnItsWayError';
  }
}

// Left out of a batch, with nothing sent: ordered since it was planned, or on its way already.
export const leftOut = (e: unknown): e is OrderedSinceError | OnItsWayError => e instanceof OrderedSinceError || e instanceof OnItsWayError;

function timeoutError(ms: number): Error {
  const error = new Error(`The request timed out after ${ms}ms`);
  error.name = 'TimeoutError';
  return error;
}

// A wait that ends after `limit` with a TimeoutError, aborting `controller` first; `gaveUp` says
// whether it did, and `stop` ends the wait once answered.
function timeLimit(limit: number, controller: AbortController): { given: Promise<never>; gaveUp: () => boolean; stop: () => void } {
  let passed = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const given = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      passed = true;
      const error = timeoutError(limit);
      controller.abort(error);
      reject(error);
    }, limit);
  });
  return { given, gaveUp: () => passed, stop: () => clearTimeout(timer) };
}

export interface SendKeptOptions<T = unknown> {
  // The time limit; by default 30 s, plus upload time for `bytes`.
  timeoutMs?: number;
  bytes?: number;
  // The ids the service lists the answer's item under: given, the order stays on its way after its
  // answer until a list shows one of them (settleListed); else the answer settles it.
  listedAs?: (answer: T) => string | readonly string[] | null;
  // What it is asked with (JSON), kept beside its id from this send until it is settled, in the same
  // record and the same write as its id and its mark (see keptReceipt); by default what was kept.
  receipt?: unknown;
}

const madeIds = (ids: string | readonly string[] | null | undefined): string[] | null => {
  const list = (typeof ids === 'string' ? [ids] : [...(ids ?? [])]).filter(isText);
  return list.length > 0 ? list : null;
};

// Sends what is asked with its kept id (a new one only when nothing is kept), for the account that
// asked; `send` gets the id and is the only place it goes. A second call while one is on its way
// joins it; one answered and not listed yet is refused (OnItsWayError). Given a plan, nothing is
// sent (OrderedSinceError) when the request was made since. The answer settles it (or, with
// `listedAs`, the list that shows it); a refusal made nothing and settles it too; a lost answer, a
// failure midway or the time limit leave it kept, so the next send is the same request. An answer
// coming after the time limit is handed to the next send of the same request instead of asking again.
export function sendKept<T>(asked: KeptScope | KeptPlan, send: (id: string, signal: AbortSignal) => Promise<T>, options: SendKeptOptions<T> = {}): Promise<T> {
  const scope = isPlan(asked) ? asked.scope : asked;
  const sid = scopeId(scope);
  const running = inFlight.get(sid) as Promise<T> | undefined;
  if (running) return running;
  if (lateAnswers.has(sid)) {
    const answer = lateAnswers.get(sid) as T;
    lateAnswers.delete(sid);
    // One that lists what it made stays until a list shows it, however late.
    if (keptEntry(scope)?.made == null) forgetKept(scope);
    return Promise.resolve(answer);
  }
  // Another window's send cannot be joined here: nothing goes beside it, until its answer or its time limit.
  if (keptAnswered(scope) !== null || queued.has(sid) || sendingElsewhere(scope)) return Promise.reject(new OnItsWayError());
  const why = isPlan(asked) ? staleWhy(asked) : null;
  if (why !== null) return Promise.reject(new OrderedSinceError(why));
  const account = accountOf(scope);
  try {
    checkAccount(account);
  } catch (e) {
    return Promise.reject(e);
  }
  const pinned: KeptScope = { ...scope, account };
  letGoAnew(pinned, isPlan(asked) ? asked.anew : takeAnew(sid));
  const earlier = keptId(pinned);
  const id = earlier ?? newRequestId();
  const sentIn = page;
  const limit = options.timeoutMs ?? keptTimeLimit(options.bytes);
  // Marked as on its way for every window before it goes. An answered one sent again (late, not
  // listed) keeps what its answer made, whatever this send's fate.
  markSending(pinned, id, limit, options.receipt);
  // Answered: settled, or with `listedAs` on its way until listed.
  const answered = (answer: T) => {
    const made = madeIds(options.listedAs?.(answer));
    settleMade(pinned, made === null ? null : { id, made, at: Date.now() }, sentIn);
  };
  const controller = new AbortController();
  const { given, gaveUp, stop } = timeLimit(limit, controller);
  let sent: Promise<T>;
  try {
    // Taken as a promise whatever it returned: a sender that gives none would otherwise leave the
    // time limit armed with nothing to hear it, and its rejection unhandled.
    sent = Promise.resolve(send(id, controller.signal));
  } catch (e) {
    sent = Promise.reject(e);
  }
  sent.then(
    (answer) => {
      if (!gaveUp()) return;
      // Settled meanwhile without its answer (a window took the service's record of it for the
      // answer): what it made is still on its way until a list shows it.
      const made = madeIds(options.listedAs?.(answer));
      if (keptId(pinned) === null && made !== null) {
        keepEntry(pinned, { id, made, at: Date.now() }, sentIn);
        return;
      }
      if (keptId(pinned) === id && keptAnswered(pinned) === null) {
        // Kept until the next send of it takes the answer, or, listed, on its way until a list shows it.
        countMade(pinned);
        if (made !== null) keepEntry(pinned, { id, made, at: Date.now() }, sentIn);
        lateAnswers.set(sid, answer);
      }
    },
    (e: unknown) => {
      // A refusal of a request given up made nothing, unless the same id went out again since.
      // One an earlier answer made an item for keeps what that answer made (see refusedSend).
      if (gaveUp() && !mayHaveActed(e) && !inFlight.has(sid) && unanswered(pinned, id)) forgetKept(pinned);
    },
  );
  const settled = Promise.race([sent, given]).then(
    (answer) => {
      // Answered: an answer of an earlier try that came late is this same one, not the next ask's.
      lateAnswers.delete(sid);
      if (keptId(pinned) === id) answered(answer);
      return answer;
    },
    (e: unknown) => {
      if (!gaveUp() && !mayHaveActed(e)) refusedSend(pinned, id);
      throw e;
    },
  ).finally(() => {
    stop();
    unmark(pinned, id, sentIn);
    if (inFlight.get(sid) === settled) setInFlight(sid, null);
  });
  setInFlight(sid, settled);
  return settled;
}

// A batch the user confirmed: each item sent in turn with the plan taken when it was asked for; one
// made since (by another press, or a batch still on its way) or on its way already is left out, not
// ordered again. Every item is on its way from the start (`first`, a step before any is sent, such
// as saving the inputs, included) until its turn. The first other failure stops the batch. `sent`
// is told of each item once it is settled here, and `since` of each left out, for the page to say so.
export async function sendEachPlanned<T, R>(
  items: readonly T[],
  planOf: (item: T) => KeptPlan,
  send: (item: T, id: string, signal: AbortSignal) => Promise<R>,
  sent: (item: T) => void = () => undefined,
  since: (item: T, why: string) => void = () => undefined,
  options: SendKeptOptions<R> & { first?: () => Promise<void> } = {},
): Promise<R[]> {
  const answers: R[] = [];
  const waiting = items.map((item) => ({ item, plan: planOf(item) })).map((w) => {
    const sid = scopeId(w.plan.scope);
    // Already on its way (here or in another window): the batch leaves it out, and does not hold it.
    const mine = !busyWith(w.plan.scope);
    if (mine) queue(sid, 1);
    return { ...w, sid, mine };
  });
  const unqueue = (w: (typeof waiting)[number]) => {
    if (!w.mine) return;
    w.mine = false;
    queue(w.sid, -1);
  };
  try {
    await options.first?.();
    for (const w of waiting) {
      if (!w.mine) {
        since(w.item, ON_ITS_WAY);
        sent(w.item);
        continue;
      }
      unqueue(w);
      try {
        answers.push(await sendKept(w.plan, (id, signal) => send(w.item, id, signal), options));
      } catch (e) {
        if (!leftOut(e)) throw e;
        since(w.item, e.message);
      }
      sent(w.item);
    }
  } finally {
    for (const w of waiting) unqueue(w);
  }
  return answers;
}

// How one item of an order sent together fared: refused (nothing made), or made and listed as
// `listedAs` (null: the answer settles it).
export interface TogetherOutcome {
  refused: boolean;
  listedAs: string | readonly string[] | null;
}

export interface Together<T, A> {
  // The service's answer; null when nothing was sent.
  answer: A | null;
  // The items sent, each with its id, and whether that id was kept from an earlier send.
  sent: Array<{ item: T; id: string; again: boolean }>;
  // The items left out, each with why (ORDERED_SINCE or ON_ITS_WAY).
  left: Array<{ item: T; why: string }>;
}

// Several orders sent as one request (a batch the service takes whole), each known by its own
// intent with its own kept id: one on its way already, or made since it was planned, is left out;
// the others go together and are each on their way until their answer settles or lists them. A
// lost answer keeps every id, so sending them again is the same request.
export async function sendKeptTogether<T, A>(
  items: readonly T[],
  planOf: (item: T) => KeptPlan,
  send: (asked: ReadonlyArray<{ item: T; id: string }>, signal: AbortSignal) => Promise<A>,
  outcomeOf: (answer: A, item: T, id: string) => TogetherOutcome,
  options: Pick<SendKeptOptions, 'timeoutMs'> = {},
): Promise<Together<T, A>> {
  const left: Together<T, A>['left'] = [];
  const planned: Array<{ item: T; plan: KeptPlan }> = [];
  for (const item of items) {
    const plan = planOf(item);
    const sid = scopeId(plan.scope);
    if (busyWith(plan.scope) || lateAnswers.has(sid)) left.push({ item, why: ON_ITS_WAY });
    else if (stale(plan)) left.push({ item, why: staleWhy(plan)! });
    else planned.push({ item, plan });
  }
  if (planned.length === 0) return { answer: null, sent: [], left };
  for (const { plan } of planned) checkAccount(accountOf(plan.scope));
  const going = planned.map(({ item, plan }) => {
    letGoAnew(plan.scope, plan.anew);
    const kept = keptId(plan.scope);
    return { item, id: kept ?? newRequestId(), again: kept !== null, scope: plan.scope, sid: scopeId(plan.scope) };
  });
  const sentIn = page;
  const limit = options.timeoutMs ?? KEPT_TIME_LIMIT_MS;
  for (const g of going) markSending(g.scope, g.id, limit, undefined);
  const ours = (g: (typeof going)[number]) => keptId(g.scope) === g.id;
  const answered = (answer: A) => {
    for (const g of going) {
      if (!ours(g)) continue;
      const outcome = outcomeOf(answer, g.item, g.id);
      if (outcome.refused) {
        refusedSend(g.scope, g.id, sentIn);
        continue;
      }
      const made = madeIds(outcome.listedAs);
      settleMade(g.scope, made === null ? null : { id: g.id, made, at: Date.now() }, sentIn);
    }
  };
  const controller = new AbortController();
  const { given, gaveUp, stop } = timeLimit(limit, controller);
  let sent: Promise<A>;
  try {
    sent = Promise.resolve(send(going.map(({ item, id }) => ({ item, id })), controller.signal));
  } catch (e) {
    sent = Promise.reject(e);
  }
  // An answer after the time limit is still what the service made: each item is answered by it.
  sent.then((answer) => gaveUp() && answered(answer), () => undefined);
  const settled = Promise.race([sent, given]).then(
    (answer) => {
      answered(answer);
      return answer;
    },
    (e: unknown) => {
      if (!gaveUp() && !mayHaveActed(e)) for (const g of going) refusedSend(g.scope, g.id);
      throw e;
    },
  ).finally(() => {
    stop();
    for (const g of going) unmark(g.scope, g.id, sentIn);
    for (const g of going) if (inFlight.get(g.sid) === settled) setInFlight(g.sid, null);
  });
  for (const g of going) setInFlight(g.sid, settled);
  const answer = await settled;
  return { answer, sent: going.map(({ item, id, again }) => ({ item, id, again })), left };
}

const UPLOADS_STORE = 'kelvanto:uploads:v1';

// An upload, asked as the file (its name, size, type and last change) for where it goes: one on its
// way for the same is joined, it goes as the account that asked, and it is given the time the file
// needs.
export function sendUpload<T>(target: string, file: File, send: (id: string, signal: AbortSignal) => Promise<T>, account?: string): Promise<T> {
  const key = JSON.stringify([file.name, file.size, file.type, file.lastModified]);
  return sendKept({ store: UPLOADS_STORE, kind: target, key, account }, send, { bytes: file.size });
}

// The item the service lists under the kept id is the answer that was lost: what is asked is
// settled with it (and never asked again under a new id). Null when none is listed. A request still
// on its way is settled by its own answer: settled here too, a press planned in between would
// count it made once only and order it again once that answer came. `settles`: whether the item
// found settles it (one whose own outcome is still unknown does not: the id stays).
export function settleFromList<T>(scope: KeptScope, items: readonly T[], requestIdOf: (item: T) => string | null | undefined, settles: (item: T) => boolean = () => true): T | null {
  const entry = keptEntry(scope);
  if (entry === null) return null;
  const found = items.find((item) => requestIdOf(item) === entry.id) ?? null;
  if (found !== null && settles(found) && !keptInFlight(scope)) {
    // Answered and now listed: made again for a press planned in between (see settleListed).
    if (entry.made === null) forgetKept(scope);
    else settleMade(scope);
  }
  return found;
}

const verifying = new Map<string, Promise<unknown>>();

// "Verify outcome": reads the service again (within the time limit) and settles what is asked with
// the item listed under its id, when `settles` says that item's outcome is known. Null when none is listed: the id stays, so asking again is still the
// same request. A second call while one runs joins it; a read that fails throws and settles nothing.
export function verifyKept<T>(scope: KeptScope, read: (signal: AbortSignal) => Promise<readonly T[]>, requestIdOf: (item: T) => string | null | undefined, settles: (item: T) => boolean = () => true): Promise<T | null> {
  const sid = scopeId(scope);
  const running = verifying.get(sid) as Promise<T | null> | undefined;
  if (running) return running;
  const controller = new AbortController();
  const { given, stop } = timeLimit(KEPT_TIME_LIMIT_MS, controller);
  const pinned: KeptScope = { ...scope, account: accountOf(scope) };
  let items: Promise<readonly T[]>;
  try {
    items = Promise.resolve(read(controller.signal));
  } catch (e) {
    items = Promise.reject(e);
  }
  const done = Promise.race([items, given])
    .then((items) => settleFromList(pinned, items, requestIdOf, settles))
    .finally(() => {
      stop();
      verifying.delete(sid);
    });
  verifying.set(sid, done);
  return done;
}

// "Verify outcome" of an order answered and not listed in time (keptListedLate): `read` reads the
// list again (within the time limit) and gives the ids it shows. Settled (true) only when the list
// shows what the answer made; otherwise (false) the outcome stays unknown and the kept id with it,
// so asking again is still the same request. A second call while one runs joins it; a read that
// fails throws and settles nothing.
export function verifyListed(scope: KeptScope, read: (signal: AbortSignal) => Promise<Iterable<string>>): Promise<boolean> {
  const pinned: KeptScope = { ...scope, account: accountOf(scope) };
  const sid = `${scopeId(pinned)}\nlisted`;
  const running = verifying.get(sid) as Promise<boolean> | undefined;
  if (running) return running;
  const controller = new AbortController();
  const { given, stop } = timeLimit(KEPT_TIME_LIMIT_MS, controller);
  const done = Promise.race([read(controller.signal), given])
    .then((listed) => settleListed(pinned, listed) || keptEntry(pinned) === null)
    .finally(() => {
      stop();
      verifying.delete(sid);
    });
  verifying.set(sid, done);
  return done;
}

// "Order again", chosen by the user knowing that the earlier order's outcome is unknown (answered
// and not listed in time, or its answer lost): the press made at once (planned, or sent, in the same
// turn) is a new request, which the service may make and charge beside the earlier one. The earlier
// id is let go only as that new request is sent (and `letGo` told then): a press that finds the
// earlier order listed by its own read, or whose confirmation is cancelled, leaves it kept. An order
// on its way is not let go (false): the press joins or waits for it.
export function orderAgainKnowingly(scope: KeptScope, letGo?: () => void): boolean {
  if (!keptListedLate(scope) && !keptUnsettled(scope)) return false;
  const sid = scopeId(scope);
  const mark: OrderAnew = { id: keptId(scope)!, ...(letGo ? { letGo } : {}) };
  anew.set(sid, mark);
  // Only the press made now takes it: one made later is a plain press again.
  queueMicrotask(() => {
    if (anew.get(sid) === mark) anew.delete(sid);
  });
  return true;
}

export const LIST_UNREAD = 'The list of what is already made could not be read since the last change, so nothing was ordered. Refresh the list and try again.';

// The page as freshly loaded (what is kept on this computer stays): the test setup starts each
// rendered test so, as each test stands for a page of its own.
export function startPageAfresh(): void {
  page += 1;
  unstored.clear();
  lastRead.clear();
  queued.clear();
  madeCount.clear();
  dropParsed();
  keptHere.clear();
  marked.clear();
  clearTimeout(wakeTimer);
  wakeAt = Infinity;
  inFlight.clear();
  lateAnswers.clear();
  verifying.clear();
  anew.clear();
  changed();
}
