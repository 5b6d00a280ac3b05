// The Marketing center's pure rules: the operations history, competitor links, export names,
// periods and search.

export interface OperationRecord {
  id: string;
  kind: string;
  archived?: boolean;
  [field: string]: unknown;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The service keeps a history: a later entry with the same id replaces the earlier one, and an
// archived record is not shown. The order of first appearance is kept.
export function currentRecords(history: unknown[]): OperationRecord[] {
  const latest = new Map<string, OperationRecord>();
  for (const entry of history) {
    if (!isRecord(entry) || typeof entry.id !== 'string' || entry.id === '') continue;
    latest.set(entry.id, { ...entry, id: entry.id, kind: typeof entry.kind === 'string' ? entry.kind : '' });
  }
  return [...latest.values()].filter((record) => record.archived !== true);
}

export const LINK_MESSAGE = 'Enter a public HTTP link or a 10-character ASIN.';

// A competitor's public link: an http(s) address, or an Amazon product number of 10 letters and digits.
export function isCompetitorLink(value: string): boolean {
  const text = value.trim();
  if (/^[A-Za-z0-9]{10}$/.test(text)) return true;
  try {
    const url = new URL(text);
    return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '' && url.username === '' && url.password === '';
  } catch {
    return false;
  }
}

// Characters that no file name may hold on the desktop's platforms.
const UNSAFE_NAME = /[\\/:*?"<>|\u0000-\u001f\u007f]/g;

// A title as the stem of a file name: unsafe characters replaced, at most 60 characters.
function fileStem(title: string, fallback: string): string {
  const base = title.trim() === '' ? fallback : title;
  return Array.from(base.replace(UNSAFE_NAME, '_')).slice(0, 60).join('');
}

export function exportZipName(title: string): string {
  return `${fileStem(title, 'New task')}.zip`;
}

// The publishing checklist is plain text, which the desktop's text save accepts.
export function checklistName(title: string): string {
  return `${fileStem(title, 'Work')}-checklist.txt`;
}

const DAY = /^\d{4}-\d{2}-\d{2}$/;

// A calendar day that exists: the date parser rolls "02-31" over into March, so the day read
// back must be the day given.
export function isDay(value: unknown): value is string {
  if (typeof value !== 'string' || !DAY.test(value)) return false;
  const time = Date.parse(`${value}T00:00:00Z`);
  return !Number.isNaN(time) && new Date(time).toISOString().slice(0, 10) === value;
}

export const EXPORT_ALL_LIMIT = 512 * 1024 * 1024;
export const EXPORT_ALL_FAILED = 'Could not export all works. A delivered file may be missing or unreadable. Restore it and retry.';

// "YYYY-MM" of a date, in local time.
export function monthOf(date: Date): string {
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}`;
}

export function dayOf(date: Date): string {
  return `${monthOf(date)}-${String(date.getDate()).padStart(2, '0')}`;
}

// The month `by` months after "YYYY-MM" (before it when negative).
export function shiftMonth(month: string, by: number): string {
  const [year, m] = month.split('-').map(Number) as [number, number];
  const index = year * 12 + (m - 1) + by;
  return `${Math.floor(index / 12)}-${String((index % 12) + 1).padStart(2, '0')}`;
}

// Months to choose from: the ones around `month` and those records name, newest first.
export function monthChoices(month: string, before: number, after: number, named: string[]): string[] {
  const around = Array.from({ length: before + after + 1 }, (_, i) => shiftMonth(month, i - before));
  return [...new Set([...around, ...named.filter((m) => /^\d{4}-\d{2}$/.test(m))])].sort().reverse();
}

export function matchesQuery(query: string, ...texts: Array<string | undefined>): boolean {
  const q = query.trim().toLowerCase();
  if (q === '') return true;
  return texts.some((t) => typeof t === 'string' && t.toLowerCase().includes(q));
}

// Weighted attainment of a month's goals: each goal's progress (capped at 100%) by its weight.
export function weightedAttainment(goals: Array<{ target: number; actual: number; weight: number }>): number | null {
  const usable = goals.filter((g) => g.target > 0 && g.weight > 0);
  const total = usable.reduce((sum, g) => sum + g.weight, 0);
  if (total === 0) return null;
  return usable.reduce((sum, g) => sum + Math.min(1, Math.max(0, g.actual / g.target)) * g.weight, 0) / total;
}
