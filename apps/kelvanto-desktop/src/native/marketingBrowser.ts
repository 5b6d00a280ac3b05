// The native marketing browser: one command drives the platform view that the user signs in to,
// and synchronizations that read the platform's analytics. Every answer is checked here before
// the Marketing center trusts it.
import { currentIdentity } from '../api/client';

export type BrowserAction = 'open' | 'layout' | 'close' | 'reload' | 'capture' | 'disconnect' | 'sync' | 'sync_periods' | 'sign_out';

export interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface BrowserRequest {
  action: BrowserAction;
  view_id: string;
  platform?: string;
  bounds?: Bounds | null;
  name?: string;
  period?: string;
  days?: number;
  report?: { name: string; tables: unknown };
}

// A capture as the service records it: one account or store of a platform over the last 7 or 30
// days up to `last_day`, with its figures.
export interface Capture {
  platform: string;
  name: string;
  days: 7 | 30;
  captured_at: string;
  last_day: string;
  metrics: Record<string, number | null>;
  [field: string]: unknown;
}

export type BrowserAnswer =
  | { ok: true; kind: 'done'; body: Record<string, unknown> }
  | { ok: true; kind: 'sync'; sync: 'login' | 'running' | 'ready' }
  | { ok: true; kind: 'capture'; capture: Capture; body: Record<string, unknown> }
  | { ok: true; kind: 'captures'; captures: [Capture, Capture]; body: Record<string, unknown> };

export class BrowserError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly code: string,
  ) {
    super(message);
    this.name = 'BrowserError';
  }
}

export const BROWSER_UNAVAILABLE = 'Desktop browser unavailable';
export const BROWSER_FAILED = 'Native browser operation failed';
export const INVALID_BROWSER = 'Invalid browser response';
export const INVALID_PERIODS = 'Invalid period captures';
export const INVALID_CAPTURE = 'Invalid capture response';
export const INVALID_SYNC = 'Invalid synchronization response';
export const SYNC_TIMED_OUT = 'Synchronization timed out';

// The two-period platforms read 7 and 30 days in one synchronization.
export const PERIOD_PLATFORMS: ReadonlySet<string> = new Set(['xiaohongshu', 'channels', 'douyin']);

// The periods a platform's page gives: the JD and Pinduoduo readers read the last 7 days only.
// Business Advisor (Taobao) reads nothing itself: the user chooses 7 or 30 days there and captures.
const SEVEN_DAYS_ONLY: ReadonlySet<string> = new Set(['jd', 'pinduoduo']);
export function offeredPeriods(platform: string): ReadonlyArray<7 | 30> {
  return SEVEN_DAYS_ONLY.has(platform) ? [7] : [7, 30];
}

// Platforms whose readiness ends in an explicit capture of the page the user has in front of them.
export const CAPTURE_PLATFORMS: ReadonlySet<string> = new Set(['taobao']);

const DAY_MS = 86_400_000;
// Shanghai keeps +08:00 all year, so its calendar day needs no time-zone data of the engine.
const SHANGHAI_OFFSET_MS = 8 * 3_600_000;
const shanghaiDay = (at: number) => new Date(at + SHANGHAI_OFFSET_MS).toISOString().slice(0, 10);

// The last `days` days as the platforms count them, in Shanghai calendar days up to yesterday,
// written as their readers write a period: "first 至 last".
export function periodOfLastDays(days: number, now: Date = new Date()): string {
  const midnight = Date.parse(`${shanghaiDay(now.getTime())}T00:00:00+08:00`);
  const day = (back: number) => shanghaiDay(midnight - back * DAY_MS);
  return `${day(days)} 至 ${day(1)}`;
}

const STATUS_BY_CODE: Readonly<Record<string, number>> = { company_unavailable: 503, access: 403, no_metrics: 422 };
const DETAIL = /^(profile|overview|works|identity|page)\/[^/]+\/\d*\/-?\d*$/;

// Whether a failure carries the platform's reference of where its read failed instead of a sentence.
export function isBrowserDetail(message: string): boolean {
  return DETAIL.test(message);
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function isCapture(value: unknown): value is Capture {
  if (!isRecord(value)) return false;
  const textOk = (v: unknown) => typeof v === 'string' && v !== '';
  return (
    textOk(value.platform) &&
    typeof value.name === 'string' &&
    (value.days === 7 || value.days === 30) &&
    textOk(value.captured_at) &&
    !Number.isNaN(Date.parse(value.captured_at as string)) &&
    typeof value.last_day === 'string' &&
    /^\d{4}-\d{2}-\d{2}$/.test(value.last_day) &&
    isRecord(value.metrics) &&
    Object.values(value.metrics).every((m) => m === null || (typeof m === 'number' && Number.isFinite(m)))
  );
}

function invalid(message: string): BrowserError {
  return new BrowserError(message, 502, 'browser');
}

export function readAnswer(action: BrowserAction, answer: unknown): BrowserAnswer {
  if (!isRecord(answer) || answer.ok !== true) throw invalid(INVALID_BROWSER);
  if (answer.captures !== undefined) {
    const list = answer.captures;
    if (!Array.isArray(list) || list.length !== 2 || !list.every(isCapture)) throw invalid(INVALID_PERIODS);
    const [a, b] = list as [Capture, Capture];
    const same = a.platform === b.platform && a.name === b.name && a.captured_at === b.captured_at && a.last_day === b.last_day;
    if (!same || new Set([a.days, b.days]).size !== 2) throw invalid(INVALID_PERIODS);
    const ordered: [Capture, Capture] = a.days === 7 ? [a, b] : [b, a];
    return { ok: true, kind: 'captures', captures: ordered, body: answer };
  }
  if (answer.capture !== undefined) {
    if (!isCapture(answer.capture)) throw invalid(INVALID_CAPTURE);
    return { ok: true, kind: 'capture', capture: answer.capture, body: answer };
  }
  if (action === 'sync' || action === 'sync_periods' || answer.sync !== undefined) {
    if (answer.sync === 'login' || answer.sync === 'running' || answer.sync === 'ready') return { ok: true, kind: 'sync', sync: answer.sync };
    if (action === 'sync' || action === 'sync_periods') throw invalid(INVALID_SYNC);
    throw invalid(INVALID_BROWSER);
  }
  return { ok: true, kind: 'done', body: answer };
}

export function rejectionError(reason: unknown): BrowserError {
  if (reason instanceof BrowserError) return reason;
  const code = isRecord(reason) && typeof reason.code === 'string' ? reason.code : 'browser';
  const detail = isRecord(reason) && typeof reason.detail === 'string' ? reason.detail : '';
  const status = Object.hasOwn(STATUS_BY_CODE, code) ? STATUS_BY_CODE[code]! : 502;
  return new BrowserError(isBrowserDetail(detail) ? detail : BROWSER_FAILED, status, code);
}

export type Invoke = (name: string, args: Record<string, unknown>) => Promise<unknown>;

function bridgeInvoke(): Invoke | null {
  const invoke = typeof window === 'undefined' ? undefined : window.__KELVANTO_BRIDGE__?.invoke;
  return typeof invoke === 'function' ? (name, args) => invoke(name, args) : null;
}

export async function marketingBrowser(request: BrowserRequest, invoke: Invoke | null = bridgeInvoke()): Promise<BrowserAnswer> {
  if (!invoke) throw new BrowserError(BROWSER_UNAVAILABLE, 503, 'desktop');
  let answer: unknown;
  try {
    answer = await invoke('marketing_browser', { request: { ...request, identity: encodeURIComponent(currentIdentity()) } });
  } catch (reason) {
    throw rejectionError(reason);
  }
  return readAnswer(request.action, answer);
}

export function newViewId(): string {
  return crypto.randomUUID();
}

export interface SyncClock {
  now(): number;
  sleep(ms: number): Promise<void>;
}

const realClock: SyncClock = { now: () => Date.now(), sleep: (ms) => new Promise((r) => setTimeout(r, ms)) };

const timedOut = () => new BrowserError(SYNC_TIMED_OUT, 504, 'sync_failed');

function stopped(signal: AbortSignal): Error {
  const error = new Error('The synchronization was stopped.');
  error.name = 'AbortError';
  return signal.reason instanceof Error ? signal.reason : error;
}

// Settles as `step` does, unless `left` milliseconds pass (when given) or `signal` stops it first.
function cut<T>(step: Promise<T>, left: number | null, signal?: AbortSignal): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let abort = () => undefined as void;
  const ended = new Promise<never>((_, reject) => {
    if (left !== null) timer = setTimeout(() => reject(timedOut()), Math.max(0, left));
    abort = () => reject(stopped(signal!));
    if (signal?.aborted) abort();
    signal?.addEventListener('abort', abort, { once: true });
  });
  return Promise.race([step, ended]).finally(() => {
    clearTimeout(timer);
    signal?.removeEventListener('abort', abort);
  });
}

// Runs a synchronization until it posts its result, or until the platform's page is ready for
// the user to capture (Taobao), which ends it: the capture is the user's to make, in their time.
// "running" is asked again after a second, "login" after three; it gives up once it has run for
// 90 seconds (180 for two periods), also while a question to the desktop is still unanswered
// then. `waiting` hears each answer that is asked again, so the caller can show the view to sign
// in; `signal` stops it (the page was left).
export async function synchronize(
  viewId: string,
  platform: string,
  days: 7 | 30,
  invoke: Invoke | null = bridgeInvoke(),
  clock: SyncClock = realClock,
  waiting: (sync: 'login' | 'running' | 'ready') => void = () => undefined,
  signal?: AbortSignal,
): Promise<Exclude<BrowserAnswer, { kind: 'sync'; sync: 'login' | 'running' }>> {
  const periods = PERIOD_PLATFORMS.has(platform);
  const limit = periods ? 180_000 : 90_000;
  const started = clock.now();
  for (;;) {
    if (signal?.aborted) throw stopped(signal);
    // No question is asked that would be given up before it could be answered: the desktop may
    // still post what it reads for it.
    const left = limit - (clock.now() - started);
    if (left <= 0) throw timedOut();
    const asked = marketingBrowser(periods ? { action: 'sync_periods', view_id: viewId } : { action: 'sync', view_id: viewId, days }, invoke);
    const answer = await cut(asked, left, signal);
    if (answer.kind !== 'sync' || answer.sync === 'ready') return answer as Exclude<BrowserAnswer, { kind: 'sync'; sync: 'login' | 'running' }>;
    waiting(answer.sync);
    if (clock.now() - started >= limit) throw timedOut();
    await cut(clock.sleep(answer.sync === 'login' ? 3000 : 1000), null, signal);
  }
}
