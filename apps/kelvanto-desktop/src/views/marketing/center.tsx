// What every page of the Marketing center shares: the account's local record, the operating
// records, and starting work in task conversations.
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from 'react';
import type { KeptScope } from '../../api/keptRequest';
import { usePageEvents } from '../../frame/PageEventsContext';
import { useLocale } from '../../i18n/LocaleContext';
import type { Operations } from './marketingApi';
import { weightedAttainment, type OperationRecord } from './rules';
import type { MarketingTask, MarketingUser } from './store';

export type PageKey =
  | 'overview' | 'tasks'
  | 'goals' | 'profiles' | 'research' | 'plans' | 'reviews'
  | 'workbench' | 'craft' | 'works'
  | 'analytics' | 'stores' | 'paid' | 'history'
  | 'enterpriseAssets' | 'roles' | 'materials';

export const NAVIGATION: Array<{ group: string | null; pages: Array<{ key: PageKey; label: string }> }> = [
  { group: null, pages: [{ key: 'overview', label: 'Marketing overview' }, { key: 'tasks', label: 'Task management' }] },
  {
    group: 'Operations',
    pages: [
      { key: 'goals', label: 'Operating goals' },
      { key: 'profiles', label: 'Operating profiles' },
      { key: 'research', label: 'Competitor research' },
      { key: 'plans', label: 'Content planning' },
      { key: 'reviews', label: 'Review archive' },
    ],
  },
  { group: 'Creation', pages: [{ key: 'workbench', label: 'Content workbench' }, { key: 'craft', label: 'Media production' }, { key: 'works', label: 'Marketing works' }] },
  {
    group: 'Data',
    pages: [
      { key: 'analytics', label: 'Social accounts' },
      { key: 'stores', label: 'Store analytics' },
      { key: 'paid', label: 'Paid media' },
      { key: 'history', label: 'Capture history' },
    ],
  },
  { group: 'Assets', pages: [{ key: 'enterpriseAssets', label: 'Brand and products' }, { key: 'roles', label: 'Presenters' }, { key: 'materials', label: 'Materials' }] },
];

export interface StartOptions {
  key: string;
  title: string;
  group: MarketingTask['group'];
  instructions: string;
  sources: string[];
  separate?: boolean;
  // What the service is told of the task: its creation type (the work kind or the task group),
  // and references beyond the sources, such as the chosen product's images.
  creationType?: string;
  references?: Array<Record<string, unknown>>;
}

// The brand facts every task is started with.
export function brandContext(brand: MarketingUser['brand'], t: (text: string) => string): string[] {
  return [
    brand.name.trim() && `${t('Brand')}: ${brand.name.trim()}`,
    brand.business.trim() && `${t('Main business')}: ${brand.business.trim()}`,
    brand.tone.trim() && `${t('Tone of voice')}: ${brand.tone.trim()}`,
  ].filter(Boolean) as string[];
}

export interface CenterValue {
  user: MarketingUser;
  updateUser(change: (user: MarketingUser) => MarketingUser): void;
  operations: Operations | null;
  operationsError: string;
  // Loads the operating records again after a failed load.
  reloadOperations(): void;
  // Posts the changes; false (with a notice) when the save was not done.
  saveRecords(changes: OperationRecord[], proposal?: unknown): Promise<boolean>;
  // Ends once the task has its references (or they are kept to hand over again).
  startTask(options: StartOptions): Promise<void>;
  openTask(task: MarketingTask): void;
  go(page: PageKey): void;
  month: string;
}

const CenterContext = createContext<CenterValue | null>(null);

export function CenterProvider({ value, children }: { value: CenterValue; children: ReactNode }) {
  return <CenterContext.Provider value={value}>{children}</CenterContext.Provider>;
}

export function useCenter(): CenterValue {
  const value = useContext(CenterContext);
  if (!value) throw new Error('useCenter needs the Marketing center');
  return value;
}

// A page's form, kept with the account when the page is left (not on every keystroke: the record
// is written whole), so typed work is there on return. Only the form's own fields are read back.
// `keep` writes it at once (when a field is left, say). `setForm(form, true)` writes it at once as
// well: a form emptied after its save, or given the id its record is saved under, must not come
// back as it was when the page is next shown after a restart (the page stays mounted, so leaving
// it is not the only end).
// `forget(copy)` lets the kept form go once the service holds `copy` (a draft saved there, or the
// form filled from the service's copy): that copy, newer perhaps, is what the page shows next
// time, unless more is typed; what was typed beyond it meanwhile stays the user's, kept as ever.
export function useKeptForm<T extends Record<string, string | boolean>>(key: string, empty: T): [T, (form: T, now?: boolean) => void, () => void, (copy: T) => void] {
  const { user, updateUser } = useCenter();
  const [form, setFormNow] = useState<T>(() => readKeptForm(user.drafts[key], empty));
  const latest = useRef({ form, kept: user.drafts[key] });
  latest.current = { form, kept: user.drafts[key] };
  const forgotten = useRef<string | null>(null);
  const keep = useCallback(() => {
    const text = JSON.stringify(latest.current.form);
    if (text === (latest.current.kept ?? JSON.stringify(empty)) || text === forgotten.current) return;
    forgotten.current = null;
    latest.current.kept = text;
    updateUser((u) => ({ ...u, drafts: { ...u.drafts, [key]: text } }));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the empty form is the caller's constant
  }, [key, updateUser]);
  useEffect(() => keep, [keep]);
  const setForm = useCallback((next: T, now = false) => {
    setFormNow(next);
    if (!now) return;
    latest.current.form = next;
    keep();
  }, [keep]);
  const forget = useCallback((copy: T) => {
    const text = JSON.stringify(copy);
    forgotten.current = text;
    if (latest.current.kept === undefined || JSON.stringify(latest.current.form) !== text) return;
    latest.current.kept = undefined;
    updateUser((u) => ({ ...u, drafts: Object.fromEntries(Object.entries(u.drafts).filter(([k]) => k !== key)) }));
  }, [key, updateUser]);
  return [form, setForm, keep, forget];
}

// A change to a kept form while its page is not shown, onto the form as last kept.
export function keepFormChange<T extends Record<string, string | boolean>>(updateUser: CenterValue['updateUser'], key: string, empty: T, change: Partial<T>): void {
  updateUser((u) => ({ ...u, drafts: { ...u.drafts, [key]: JSON.stringify({ ...readKeptForm(u.drafts[key], empty), ...change }) } }));
}

function readKeptForm<T extends Record<string, string | boolean>>(kept: string | undefined, empty: T): T {
  try {
    const value: unknown = JSON.parse(kept ?? '{}');
    if (typeof value !== 'object' || value === null) return empty;
    const out: Record<string, string | boolean> = { ...empty };
    for (const [k, v] of Object.entries(empty)) {
      const found = (value as Record<string, unknown>)[k];
      if (Object.hasOwn(value, k) && typeof found === typeof v) out[k] = found as string | boolean;
    }
    return out as T;
  } catch {
    return empty;
  }
}

export function recordsOf(operations: Operations | null, kind: string): OperationRecord[] {
  return (operations?.records ?? []).filter((r) => r.kind === kind);
}

export function str(value: unknown): string {
  return typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '';
}

export function num(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

// A goal's achieved figure: the one recorded for it, else, where the month's captures measure the
// goal's metric, each account's capture that measures the month best (for a count, the one with
// most of the month's days, then the one captured last; for a level such as followers, the one
// captured last), summed: a week's figure taken after the month's does not stand for the month. An account counts once, whether its figures came from
// a platform capture or a daily capture record. A goal made with 0 and never given a figure has none.
// A capture most of whose days fall before the month (a 30-day figure taken on the 2nd) is not
// the month's: `outside` says an account's capture of the month was left out as such (with or
// without a figure of other accounts beside it), so a sum of the rest never reads as every
// account's month. `first` and
// `day` name the period the captures cover, so that a week's figure never reads as the month's.
export interface GoalFigure {
  value: number | null;
  from: 'recorded' | 'captures' | null;
  day: string;
  first: string;
  outside: boolean;
}

// The first day a capture covers.
function firstDay(c: Measured): string {
  const last = Date.parse(`${c.last_day}T00:00:00Z`);
  if (!Number.isFinite(last) || c.days <= 1) return c.last_day;
  return new Date(last - (c.days - 1) * 86_400_000).toISOString().slice(0, 10);
}

// What a goal's figure is read from: a platform's capture of a period, or a daily capture record.
// `name` is the account's name, `account_id` its id where known.
export interface Measured {
  platform: string;
  name: string;
  days: number;
  last_day: string;
  captured_at?: string;
  metrics: Record<string, number | null>;
  account_id?: unknown;
}

// Each capture's account, the same whichever source it came from: by id where the capture or
// another capture of the same platform and name gives one, else by name. A capture naming no
// account is of its platform's one account when the platform has only one, else unattributed.
const unattributed = (platform: string) => JSON.stringify([platform, 'none']);
function accountOf(captures: Measured[]): (c: Measured) => string {
  const ids = new Map<string, string>();
  for (const c of captures) if (str(c.account_id) !== '' && c.name !== '') ids.set(JSON.stringify([c.platform, c.name]), str(c.account_id));
  const named = (c: Measured): string | null => {
    const id = str(c.account_id) || ids.get(JSON.stringify([c.platform, c.name]));
    if (id) return JSON.stringify([c.platform, 'id', id]);
    return c.name !== '' ? JSON.stringify([c.platform, 'name', c.name]) : null;
  };
  const byPlatform = new Map<string, Set<string>>();
  for (const c of captures) {
    const key = named(c);
    if (key !== null) byPlatform.set(c.platform, (byPlatform.get(c.platform) ?? new Set()).add(key));
  }
  return (c) => {
    const only = byPlatform.get(c.platform);
    return named(c) ?? (only?.size === 1 ? [...only][0]! : unattributed(c.platform));
  };
}

// When a capture was taken; a record without its time counts from the start of its day.
function capturedTime(c: Measured): number {
  const time = Date.parse(c.captured_at ?? '');
  return Number.isFinite(time) ? time : Date.parse(`${c.last_day}T00:00:00Z`);
}

function isLater(c: Measured, held: Measured): boolean {
  const [a, b] = [capturedTime(c), capturedTime(held)];
  if (a !== b) return a > b;
  if (c.last_day !== held.last_day) return c.last_day > held.last_day;
  return c.days > held.days;
}

// Figures an account has at a moment rather than counts over a period: the latest capture says them.
const LEVELS: ReadonlySet<string> = new Set(['followers']);

// Which of two captures of an account measures the month better: for a level, the later one; for a
// count, the one with more of the month's days (a 30-day figure ending on the 1st is mostly the
// month before), then the later one.
const daysInMonth = (m: Measured) => Math.min(m.days, Number(m.last_day.slice(8, 10)) || 0);

function coversMore(c: Measured, held: Measured, metric: string): boolean {
  if (LEVELS.has(metric)) return isLater(c, held);
  return daysInMonth(c) !== daysInMonth(held) ? daysInMonth(c) > daysInMonth(held) : isLater(c, held);
}

export function goalFigure(goal: OperationRecord, captures: Measured[]): GoalFigure {
  if (typeof goal.actual === 'number' && Number.isFinite(goal.actual) && (goal.actual !== 0 || typeof goal.recordedAt === 'string')) {
    return { value: goal.actual, from: 'recorded', day: str(goal.recordedAt), first: '', outside: false };
  }
  const month = str(goal.month);
  const metric = str(goal.metric);
  const latest = new Map<string, Measured>();
  const account = accountOf(captures);
  const leftOut = new Set<string>();
  for (const c of captures) {
    const value = Object.hasOwn(c.metrics, metric) ? c.metrics[metric] : null;
    if (month === '' || !c.last_day.startsWith(month) || typeof value !== 'number' || !Number.isFinite(value)) continue;
    // (a level is said at one moment: any capture of the month says it)
    const key = account(c);
    if (!LEVELS.has(metric) && daysInMonth(c) * 2 < c.days) {
      leftOut.add(key);
      continue;
    }
    const held = latest.get(key);
    if (!held || coversMore(c, held, metric)) latest.set(key, c);
  }
  // A figure naming no account, on a platform of several, may be one of theirs or their total, so
  // it is never added to theirs. Where they have none it stands for the platform. Taken after each
  // of theirs, the platform has at least it and at least theirs added up: the larger counts. Taken
  // before one of theirs, that one is newer than it, and theirs count.
  const figureOf = (c: Measured) => c.metrics[metric] as number;
  const platforms = new Map<string, { own: Measured[]; unnamed?: Measured }>();
  for (const [key, c] of latest) {
    const held = platforms.get(c.platform) ?? { own: [] };
    if (key === unattributed(c.platform)) held.unnamed = c;
    else held.own.push(c);
    platforms.set(c.platform, held);
  }
  const found = [...platforms.values()].flatMap(({ own, unnamed }) => {
    if (!unnamed) return own;
    if (own.length === 0) return [unnamed];
    const later = own.every((c) => isLater(unnamed, c));
    return later && figureOf(unnamed) > own.reduce((sum, c) => sum + figureOf(c), 0) ? [unnamed] : own;
  });
  // (an account with another capture that is the month's is not left out)
  const outside = [...leftOut].some((key) => !latest.has(key));
  if (found.length === 0) return { value: null, from: null, day: '', first: '', outside };
  const first = LEVELS.has(metric) ? '' : found.map(firstDay).sort()[0]!;
  const day = found.map((c) => c.last_day).sort().at(-1)!;
  return { value: found.reduce((sum, c) => sum + figureOf(c), 0), from: 'captures', day, first: first || day, outside };
}

// The daily capture records among the operating records that carry figures, as captures of one day.
export function dailyCaptures(operations: Operations | null): Measured[] {
  return recordsOf(operations, 'capture').flatMap((r): Measured[] => {
    const metrics = typeof r.metrics === 'object' && r.metrics !== null && !Array.isArray(r.metrics) ? (r.metrics as Record<string, unknown>) : null;
    const day = str(r.date);
    if (!metrics || !/^\d{4}-\d{2}-\d{2}$/.test(day)) return [];
    const figures = Object.fromEntries(Object.entries(metrics).filter((e): e is [string, number] => typeof e[1] === 'number'));
    const id = str(r.account_id);
    return [{ platform: str(r.platform), name: str(r.account), ...(id !== '' ? { account_id: id } : {}), days: 1, last_day: day, captured_at: str(r.captured_at), metrics: figures }];
  });
}

// The month's goals and plans, and what the overview and the review make of them; the daily
// capture records count with the captures given.
export function monthSummary(operations: Operations | null, month: string, given: Measured[] = []) {
  const captures = [...given, ...dailyCaptures(operations)];
  const goals = recordsOf(operations, 'goal').filter((g) => str(g.month) === month);
  const plans = recordsOf(operations, 'plan').filter((p) => str(p.date).startsWith(month));
  const published = plans.filter((p) => p.status === 'published').length;
  const figure = (goal: OperationRecord) => goalFigure(goal, captures);
  const attainment = weightedAttainment(goals.map((g) => ({ target: num(g.target), actual: figure(g).value ?? 0, weight: num(g.weight) || 1 })));
  return { goals, plans, published, attainment, figure };
}

// A start of several requests goes on only as the account that asked: once another has signed in,
// the next request (the brand's facts, product images, a source file) would go as that account.
// Each request that makes something (an uploaded source, a prepared analysis, a job, a production)
// is kept for that account and what it asks, so asking again while it is on its way, or after its
// answer was lost, is the same request.
export const STARTS_STORE = 'kelvanto:marketing-starts:v1';
const START_STOPPED = 'Another account signed in, so this start was stopped. Nothing more was sent for it.';

export const startScope = (account: string, kind: string, key: unknown[]): KeptScope => ({ store: STARTS_STORE, kind, key: JSON.stringify(key), account });

// Told where the user is now too: the page itself may be gone with the account it was for, and
// so may the frame it was shown in (each account has its own), so it goes to the frame on screen.
export function useStartStopped(): () => string {
  const { t } = useLocale();
  const events = usePageEvents();
  return () => {
    const text = t(START_STOPPED);
    events.emit('kelvanto:notice', text);
    return text;
  };
}
