// Rules every page script shares: the reader state slot and its call sequence, Shanghai calendar
// days, number and percent texts, cover addresses, the reply cap and the request timer.
// Every length here is a page string's length (UTF-16 code units).

export const SLOT = '__kelvantoAnalyticsSync';

export type Status =
  | 'login'
  | 'running'
  | 'ready'
  | 'complete'
  | 'sync_access'
  | 'sync_store_unavailable'
  | 'sync_limit'
  | 'sync_format'
  | 'sync_failed'
  | 'unsupported';

export type Phase = 'page' | 'profile' | 'overview' | 'works' | 'identity';

export interface CapturedTable {
  headers: string[];
  rows: string[][];
  covers?: string[];
}

export interface AnalyticsSnapshot {
  url: string;
  title: string;
  text: string;
  tables: CapturedTable[];
  synchronized: true;
}

export interface AnalyticsState {
  status: Status;
  phase: Phase;
  name?: string;
  period?: string;
  snapshot?: AnalyticsSnapshot;
  accountId?: string;
  httpStatus?: number;
  responseCode?: number | null;
  formatReason?: string;
}

// A figure the platform answers under `key`, written under `label`; a percent one is a fraction.
export interface Metric {
  key: string;
  label: string;
  percent?: boolean;
}

export interface StatusAnswer {
  status: Status;
  phase?: Phase;
}

// Loose access to platform objects whose shape is checked field by field.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Loose = any;

export const MAX_REPLY_CHARS = 1_500_000;
export const MAX_ITEMS = 200;
export const MAX_NAME_CHARS = 300;
export const MAX_DAILY_ROWS = 31;
export const MAX_TITLE_CHARS = 200;
export const MAX_COVER_CHARS = 2048;

// ---- failures -------------------------------------------------------------------------------

// A failed read: the status it ends with; reader-specific fields are written onto the state
// where the failure happens.
export class ReadFailure {
  constructor(
    readonly status: Status,
    readonly formatReason?: string,
  ) {}
}

export function fail(status: Status, formatReason?: string): never {
  throw new ReadFailure(status, formatReason);
}

// ---- the slot and the call sequence ---------------------------------------------------------

function pageWindow(): Record<string, unknown> {
  return window as unknown as Record<string, unknown>;
}

export function slotState(): AnalyticsState | undefined {
  const held = pageWindow()[SLOT];
  return typeof held === 'object' && held !== null ? (held as AnalyticsState) : undefined;
}

export function clearSlot(): void {
  delete pageWindow()[SLOT];
}

export function running(phase: Phase = 'page'): StatusAnswer {
  return { status: 'running', phase };
}

// Stores a new state in the slot before anything else can run, starts the read without waiting
// for it and returns the state. A failure lands in the state: its status when the reader names
// it, else "sync_failed"; the phase stays where it failed. "login" removes the slot so that the
// next poll starts afresh.
export function startRead(named: readonly Status[], read: (state: AnalyticsState) => Promise<void>): AnalyticsState {
  const state: AnalyticsState = { status: 'running', phase: 'profile' };
  pageWindow()[SLOT] = state;
  const ended = (error: unknown) => {
    const failure = error instanceof ReadFailure ? error : undefined;
    const status = failure && named.includes(failure.status) ? failure.status : 'sync_failed';
    if (failure?.formatReason !== undefined && status === 'sync_format') state.formatReason = failure.formatReason;
    state.status = status;
    if (status === 'login' && pageWindow()[SLOT] === state) clearSlot();
  };
  try {
    read(state).catch(ended);
  } catch (error) {
    ended(error);
  }
  return state;
}

// Sets the fields of a complete result in one uninterrupted run, status last.
export function complete(state: AnalyticsState, result: Omit<AnalyticsState, 'status' | 'phase'>): void {
  Object.assign(state, result);
  state.status = 'complete';
}

// ---- requests -------------------------------------------------------------------------------

// Races a platform call against its timer; the timer ends the read with "sync_failed". A call
// that throws before it answers counts as a failed call.
export function raced<T>(call: () => Promise<T> | T, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new ReadFailure('sync_failed')), ms);
  });
  const work = new Promise<T>((resolve, reject) => {
    try {
      Promise.resolve(call()).then(resolve, reject);
    } catch (error) {
      reject(error);
    }
  });
  return Promise.race([work, timeout]).finally(() => clearTimeout(timer));
}

export function jsonTooLong(reply: unknown): boolean {
  const text = JSON.stringify(reply);
  return typeof text === 'string' && text.length > MAX_REPLY_CHARS;
}

export function isObject(value: unknown): value is Record<string, Loose> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// ---- days -----------------------------------------------------------------------------------

export const DAY_MS = 86_400_000;
const SHANGHAI_OFFSET_MS = 8 * 3_600_000;
const MAX_TIME_MS = 8.64e15;

// Midnight (+08:00) of today's Shanghai date, in epoch milliseconds.
export function shanghaiMidnight(now: number = Date.now()): number {
  return Math.floor((now + SHANGHAI_OFFSET_MS) / DAY_MS) * DAY_MS - SHANGHAI_OFFSET_MS;
}

// The Shanghai calendar day of a moment as YYYY-MM-DD, or empty text for no valid moment.
export function shanghaiDay(ms: number): string {
  if (!Number.isFinite(ms) || Math.abs(ms + SHANGHAI_OFFSET_MS) > MAX_TIME_MS) return '';
  const text = new Date(ms + SHANGHAI_OFFSET_MS).toISOString();
  return /^\d{4}-/.test(text) ? text.slice(0, 10) : '';
}

// Midnight (+08:00) of a YYYY-MM-DD day, or NaN when the text names no real calendar day.
export function dayMidnight(day: string): number {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(day)) return NaN;
  const ms = Date.parse(`${day}T00:00:00+08:00`);
  return shanghaiDay(ms) === day ? ms : NaN;
}

export interface Period {
  firstMidnight: number;
  lastMidnight: number;
  todayMidnight: number;
  days: string[];
  first: string;
  last: string;
  text: string;
}

// The N days ending yesterday, oldest first.
export function periodEndingYesterday(count: number): Period {
  const todayMidnight = shanghaiMidnight();
  const days: string[] = [];
  for (let back = count; back >= 1; back -= 1) days.push(shanghaiDay(todayMidnight - back * DAY_MS));
  return periodOf(days, todayMidnight);
}

export function periodOf(days: string[], todayMidnight: number): Period {
  const first = days[0] ?? '';
  const last = days[days.length - 1] ?? '';
  return {
    firstMidnight: dayMidnight(first),
    lastMidnight: dayMidnight(last),
    todayMidnight,
    days,
    first,
    last,
    text: periodText(first, last),
  };
}

export function periodText(first: string, last: string): string {
  return `${first} 至 ${last}`;
}

function readsAsNumber(text: string): boolean {
  return text.trim() !== '' && Number.isFinite(Number(text));
}

// The day of a platform time value: numbers (or numeric texts) are seconds below 10^11 and
// milliseconds from there on; other texts are read as dates.
export function dayOfValue(value: unknown): string {
  let ms: number;
  if (typeof value === 'number') ms = value;
  else if (typeof value === 'string' && readsAsNumber(value)) ms = Number(value);
  else if (typeof value === 'string') return shanghaiDay(Date.parse(value));
  else return '';
  if (!Number.isFinite(ms)) return '';
  return shanghaiDay(ms < 1e11 ? ms * 1000 : ms);
}

export function inPeriod(day: string, period: { first: string; last: string }): boolean {
  return day !== '' && day >= period.first && day <= period.last;
}

// ---- values ---------------------------------------------------------------------------------

const NUMBER_TEXT = /^-?\d+(?:\.\d+)?$/;

// A JSON number in the page's own shortest form, or a numeric text unchanged; else empty.
export function numberText(value: unknown): string {
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : '';
  if (typeof value === 'string' && NUMBER_TEXT.test(value) && Number.isFinite(Number(value))) return value;
  return '';
}

export function percentText(fraction: number): string {
  return `${(fraction * 100).toFixed(2)}%`;
}

export function cut(text: string, max: number): string {
  return text.length > max ? text.slice(0, max) : text;
}

// A display name as the platform gives it: a non-blank text of at most 100 characters.
export function displayName(value: unknown, failure: Status): string {
  if (typeof value !== 'string' || !/\S/.test(value) || value.length > 100) fail(failure);
  return value.trim();
}

// A cover address: an absolute https URL of at most 2,048 characters without credentials.
export function coverAddress(value: unknown): string {
  if (typeof value !== 'string' || value.length > MAX_COVER_CHARS) return '';
  try {
    const url = new URL(value);
    return url.protocol === 'https:' && url.username === '' && url.password === '' ? value : '';
  } catch {
    return '';
  }
}

// Digits of an id: a safe-integer number counts as its decimal text.
export function digitId(value: unknown): string | undefined {
  const text = typeof value === 'number' && Number.isSafeInteger(value) ? String(value) : value;
  return typeof text === 'string' && /^\d{1,64}$/.test(text) ? text : undefined;
}

// ---- snapshot -------------------------------------------------------------------------------

export function dailyTable(label: string, rows: string[][]): CapturedTable | undefined {
  return rows.length > 0 ? { headers: ['日期', label], rows } : undefined;
}

export function tableWithCovers(headers: string[], rows: string[][], covers: string[]): CapturedTable {
  const table: CapturedTable = { headers, rows };
  if (covers.some((cover) => cover !== '')) table.covers = covers;
  return table;
}

export function metricLine(label: string, value: string): string {
  return `${label}: ${value}`;
}

export function snapshotOf(url: string, lines: string[], tables: CapturedTable[]): AnalyticsSnapshot {
  return {
    url,
    title: cut(document.title, MAX_TITLE_CHARS),
    text: lines.join('\n'),
    tables,
    synchronized: true,
  };
}

// ---- shop readers --------------------------------------------------------------------------------

// One product row: a digit id seen once, a name with text (trimmed and cut), then its figures.
export function productRow(seen: Set<string>, rawId: unknown, name: unknown, figures: () => string[]): string[] {
  const id = digitId(rawId);
  if (id === undefined || seen.has(id)) fail('sync_format');
  if (typeof name !== 'string' || !/\S/.test(name)) fail('sync_format');
  seen.add(id);
  return [id, cut(name.trim(), MAX_NAME_CHARS), ...figures()];
}

export interface ShopRead {
  url: string;
  name: string;
  period: Period;
  lines: string[];
  dailyTables: CapturedTable[];
  productLabels: string[];
  rows: string[][];
  // Reads the profile again; false when it is no longer the shop the read began with.
  sameShop: () => Promise<boolean>;
}

// Ends a shop read: the product count and table, then the identity check before completing.
export async function finishShopRead(state: AnalyticsState, read: ShopRead): Promise<void> {
  read.lines.push(metricLine('有表现商品数', String(read.rows.length)));
  const tables = [...read.dailyTables];
  if (read.rows.length > 0) tables.push({ headers: ['商品ID', '商品名称', ...read.productLabels], rows: read.rows });
  state.phase = 'identity';
  if (!(await read.sameShop())) fail('login');
  complete(state, { name: read.name, period: read.period.text, snapshot: snapshotOf(read.url, read.lines, tables) });
}

// ---- page -----------------------------------------------------------------------------------

export function bodyText(): string {
  return document.body ? document.body.innerText : '';
}

export function onOrigin(origin: string): boolean {
  return location.origin === origin;
}

// Reaches a page's module loader: pushes one entry whose callback the loader runs with its require
// function during the push, and takes the entry out of the list again in every case.
export function withLoader<T>(list: unknown[], chunkPrefix: string, take: (require: Loose) => T): T | undefined {
  let taken: T | undefined;
  const entry = [[`${chunkPrefix}${crypto.randomUUID()}`], {}, (require: Loose) => {
    taken = take(require);
  }];
  try {
    list.push(entry);
  } finally {
    const at = list.indexOf(entry);
    if (at >= 0) list.splice(at, 1);
  }
  return taken;
}

export function navigate(origin: string, path: string): StatusAnswer {
  location.assign(origin + path);
  return running('page');
}
