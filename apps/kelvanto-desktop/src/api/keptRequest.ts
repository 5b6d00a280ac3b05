// Requests that may cost: a job, an operation, a run, a task, an upload. Each goes out with a
// request id kept for the account that asked and for what it asks, from the first send until the
// service answers or refuses it, so a retry, a second click, leaving and coming back, a reload or a
// restart of the app is the same request and the service makes (and charges) it once. Kept in the
// local store (which outlives a restart) and held for the page's lifetime too, so a window that
// cannot store still retries with the same id until it is reloaded.
import { currentIdentity, requireIdentity } from './client';
import { mayHaveActed } from './errors';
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
}

const accountOf = (scope: KeptScope) => scope.account ?? currentIdentity();
const ownKey = (owner: string, account: string) => `${account}\n${owner}`;
const scopeId = (scope: KeptScope) => JSON.stringify([scope.store, accountOf(scope), scope.kind, scope.key]);
const isText = (v: unknown): v is string => typeof v === 'string' && v !== '' && v.length <= 200;
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// What this page wrote, removals too: a store that refused a write must not hand back an id
// settled since.
const held = new Map<string, unknown>();

// A stored record of requests for one owner (a production, a canvas, a kind of request) and account.
export function readKeptRecord(store: string, owner: string, account = currentIdentity()): unknown {
  const own = ownKey(owner, account);
  const mine = `${store}\n${own}`;
  return held.has(mine) ? held.get(mine) ?? undefined : readStoredEntries(store, safeLocalStorage()).get(own);
}

export function writeKeptRecord(store: string, owner: string, value: unknown | null, account = currentIdentity()): void {
  const local = safeLocalStorage();
  const own = ownKey(owner, account);
  held.set(`${store}\n${own}`, value);
  keepStoredEntry(store, readStoredEntries(store, local), own, value, local);
}

// The id kept for what is asked, while it is not settled.
export function keptId(scope: KeptScope): string | null {
  const stored = readKeptRecord(scope.store, scope.kind, accountOf(scope));
  const kept = isRecord(stored) && Object.hasOwn(stored, scope.key) ? stored[scope.key] : null;
  if (isText(kept)) return kept;
  return isRecord(kept) && isText(kept.id) ? kept.id : null;
}

function keepId(scope: KeptScope, id: string | null): void {
  const account = accountOf(scope);
  const stored = readKeptRecord(scope.store, scope.kind, account);
  const next: Record<string, unknown> = isRecord(stored) ? { ...stored } : {};
  if (id === null) delete next[scope.key];
  else next[scope.key] = id;
  writeKeptRecord(scope.store, scope.kind, Object.keys(next).length === 0 ? null : next, account);
}

// Keeps `id` as the request for what is asked, as if sent with it and not answered.
export function holdKept(scope: KeptScope, id: string): void {
  keepId(scope, id);
}

// How many times what is asked was settled as made (answered, listed, or let go) in this page: an
// order planned before one of these is not sent again after it.
const madeCount = new Map<string, number>();
const countMade = (sid: string) => madeCount.set(sid, (madeCount.get(sid) ?? 0) + 1);

// Settles what is asked without an answer: the next ask is a new request.
export function forgetKept(scope: KeptScope): void {
  const sid = scopeId(scope);
  lateAnswers.delete(sid);
  countMade(sid);
  keepId(scope, null);
}

// What the user asked for, as it stood when they asked (before any list was read for it and before
// a confirmation): sent with sendKept, it is sent only if nothing made it since, so a batch or a
// dialog planned before a second press and sent after it does not order it again.
export interface KeptPlan {
  readonly scope: KeptScope;
  readonly made: number;
}

export function planKept(scope: KeptScope): KeptPlan {
  const pinned: KeptScope = { ...scope, account: accountOf(scope) };
  return { scope: pinned, made: madeCount.get(scopeId(pinned)) ?? 0 };
}

export const ORDERED_SINCE = 'This was ordered since you asked for it, so it was not ordered again.';

// Whether what a plan asks was made since it was planned (for an order that goes out in a batch of
// its own rather than through sendKept: it leaves such items out, and settles the rest with
// forgetKept once answered).
export function madeSince(plan: KeptPlan): boolean {
  return (madeCount.get(scopeId(plan.scope)) ?? 0) !== plan.made;
}

// Raised by sendKept for a plan whose request was made since it was planned: nothing was sent.
export class OrderedSinceError extends Error {
  constructor() {
    super(ORDERED_SINCE);
    this.name = 'OrderedSinceError';
  }
}

const isPlan = (asked: KeptScope | KeptPlan): asked is KeptPlan => 'scope' in asked && 'made' in asked;

const inFlight = new Map<string, Promise<unknown>>();
const lateAnswers = new Map<string, unknown>();

// Whether a request for what is asked is on its way now (from this view or one since left).
export function keptInFlight(scope: KeptScope): boolean {
  return inFlight.has(scopeId(scope));
}

// The request on its way for what is asked, for a view opened again to wait for it.
export function joinKept<T>(scope: KeptScope): Promise<T> | null {
  return (inFlight.get(scopeId(scope)) as Promise<T> | undefined) ?? null;
}

// Sent, given up, not refused, and nothing on its way: the outcome is to be verified.
export function keptUnsettled(scope: KeptScope): boolean {
  return keptId(scope) !== null && !keptInFlight(scope);
}

function timeoutError(ms: number): Error {
  const error = new Error(`The request timed out after ${ms}ms`);
  error.name = 'TimeoutError';
  return error;
}

export interface SendKeptOptions {
  // The time limit; by default 30 s, plus upload time for `bytes`.
  timeoutMs?: number;
  bytes?: number;
}

// Sends what is asked with its kept id (a new one only when nothing is kept), for the account that
// asked; `send` gets the id and is the only place it goes. A second call while one is on its way
// joins it. Given a plan, nothing is sent (OrderedSinceError) when the request was made since. The answer settles it; a refusal made
// nothing and settles it too; a lost answer, a failure midway or the time limit leave it kept, so
// the next send is the same request. An answer coming after the time limit is handed to the next
// send of the same request instead of asking again.
export function sendKept<T>(asked: KeptScope | KeptPlan, send: (id: string, signal: AbortSignal) => Promise<T>, options: SendKeptOptions = {}): Promise<T> {
  const scope = isPlan(asked) ? asked.scope : asked;
  const sid = scopeId(scope);
  const running = inFlight.get(sid) as Promise<T> | undefined;
  if (running) return running;
  if (lateAnswers.has(sid)) {
    const answer = lateAnswers.get(sid) as T;
    forgetKept(scope);
    return Promise.resolve(answer);
  }
  if (isPlan(asked) && (madeCount.get(sid) ?? 0) !== asked.made) return Promise.reject(new OrderedSinceError());
  const account = accountOf(scope);
  try {
    checkAccount(account);
  } catch (e) {
    return Promise.reject(e);
  }
  const pinned: KeptScope = { ...scope, account };
  const id = keptId(pinned) ?? newRequestId();
  keepId(pinned, id);
  const limit = options.timeoutMs ?? keptTimeLimit(options.bytes);
  const controller = new AbortController();
  let gaveUp = false;
  let sent: Promise<T>;
  try {
    sent = send(id, controller.signal);
  } catch (e) {
    sent = Promise.reject(e);
  }
  sent.then(
    (answer) => {
      if (!gaveUp) return;
      if (keptId(pinned) === id) {
        countMade(sid);
        lateAnswers.set(sid, answer);
      }
    },
    (e: unknown) => {
      // A refusal of a request given up made nothing, unless the same id went out again since.
      if (gaveUp && !mayHaveActed(e) && !inFlight.has(sid) && keptId(pinned) === id) forgetKept(pinned);
    },
  );
  let timer: ReturnType<typeof setTimeout> | undefined;
  const given = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      gaveUp = true;
      const error = timeoutError(limit);
      controller.abort(error);
      reject(error);
    }, limit);
  });
  const settled = Promise.race([sent, given]).then(
    (answer) => {
      // Answered: an answer of an earlier try that came late is this same one, not the next ask's.
      lateAnswers.delete(sid);
      if (keptId(pinned) === id) {
        countMade(sid);
        keepId(pinned, null);
      }
      return answer;
    },
    (e: unknown) => {
      if (!gaveUp && !mayHaveActed(e) && keptId(pinned) === id) keepId(pinned, null);
      throw e;
    },
  ).finally(() => {
    clearTimeout(timer);
    inFlight.delete(sid);
  });
  inFlight.set(sid, settled);
  return settled;
}

// A batch the user confirmed: each item sent in turn with the plan taken when it was asked for; one
// made since (by another press, or a batch still on its way) is left out, not ordered again. The
// first other failure stops the batch. `sent` is told of each item once it is settled here, and
// `since` of each left out, for the page to say so.
export async function sendEachPlanned<T, R>(
  items: readonly T[],
  planOf: (item: T) => KeptPlan,
  send: (item: T, id: string, signal: AbortSignal) => Promise<R>,
  sent: (item: T) => void = () => undefined,
  since: (item: T) => void = () => undefined,
): Promise<R[]> {
  const answers: R[] = [];
  for (const item of items) {
    try {
      answers.push(await sendKept(planOf(item), (id, signal) => send(item, id, signal)));
    } catch (e) {
      if (!(e instanceof OrderedSinceError)) throw e;
      since(item);
    }
    sent(item);
  }
  return answers;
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
// count it made once only and order it again once that answer came.
export function settleFromList<T>(scope: KeptScope, items: readonly T[], requestIdOf: (item: T) => string | null | undefined): T | null {
  const id = keptId(scope);
  if (id === null) return null;
  const found = items.find((item) => requestIdOf(item) === id) ?? null;
  if (found !== null && !keptInFlight(scope)) forgetKept(scope);
  return found;
}

const verifying = new Map<string, Promise<unknown>>();

// "Verify outcome": reads the service again (within the time limit) and settles what is asked with
// the item listed under its id. Null when none is listed: the id stays, so asking again is still the
// same request. A second call while one runs joins it; a read that fails throws and settles nothing.
export function verifyKept<T>(scope: KeptScope, read: (signal: AbortSignal) => Promise<readonly T[]>, requestIdOf: (item: T) => string | null | undefined): Promise<T | null> {
  const sid = scopeId(scope);
  const running = verifying.get(sid) as Promise<T | null> | undefined;
  if (running) return running;
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const given = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      const error = timeoutError(KEPT_TIME_LIMIT_MS);
      controller.abort(error);
      reject(error);
    }, KEPT_TIME_LIMIT_MS);
  });
  const pinned: KeptScope = { ...scope, account: accountOf(scope) };
  const done = Promise.race([read(controller.signal), given])
    .then((items) => settleFromList(pinned, items, requestIdOf))
    .finally(() => {
      clearTimeout(timer);
      verifying.delete(sid);
    });
  verifying.set(sid, done);
  return done;
}

export const LIST_UNREAD = 'The list of what is already made could not be read since the last change, so nothing was ordered. Refresh the list and try again.';
