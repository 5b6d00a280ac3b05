// The filters of the model-usage tab and the query they make: day bounds are epoch seconds of the
// days' starts in the usage's own time zone, the end bound being the last second of its day.

export interface UsageFilters {
  task: string;
  // "YYYY-MM-DD" or empty.
  start: string;
  end: string;
  modelType: string;
  search: string;
}

export const NO_FILTERS: UsageFilters = { task: '', start: '', end: '', modelType: '', search: '' };
export const DEFAULT_USAGE_ZONE = 'Asia/Shanghai';

// The zone's offset from UTC at an instant, in milliseconds.
function zoneOffset(instant: number, timeZone: string): number {
  const parts = Object.fromEntries(
    new Intl.DateTimeFormat('en-US', { timeZone, hourCycle: 'h23', year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit' })
      .formatToParts(new Date(instant))
      .map((p) => [p.type, Number(p.value)]),
  );
  return Date.UTC(parts.year!, parts.month! - 1, parts.day!, parts.hour!, parts.minute!, parts.second!) - instant;
}

// Epoch seconds of a day's start in a zone, or null for a text that is not a date.
export function dayStart(day: string, timeZone: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return null;
  const wall = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  if (Number.isNaN(wall) || new Date(wall).toISOString().slice(0, 10) !== day) return null;
  // Twice, so a day that begins next to a daylight-saving change lands on its own offset.
  let instant = wall - zoneOffset(wall, timeZone);
  instant = wall - zoneOffset(instant, timeZone);
  return Math.floor(instant / 1000);
}

function nextDay(day: string): string {
  const d = new Date(`${day}T00:00:00Z`);
  d.setUTCDate(d.getUTCDate() + 1);
  return d.toISOString().slice(0, 10);
}

// Tasks are listed a page at a time.
export const USAGE_PAGE_SIZE = 25;

export function usagePath(filters: UsageFilters, timeZone: string, offset = 0): string {
  const query = new URLSearchParams({ offset: String(offset), limit: String(USAGE_PAGE_SIZE) });
  if (filters.task) query.set('task', filters.task);
  const start = filters.start ? dayStart(filters.start, timeZone) : null;
  if (start !== null) query.set('start', String(start));
  const after = filters.end ? dayStart(nextDay(filters.end), timeZone) : null;
  if (after !== null) query.set('end', String(after - 1));
  if (filters.modelType) query.set('model_type', filters.modelType);
  if (filters.search.trim()) query.set('search', filters.search.trim());
  return `/v1/model-usage?${query.toString()}`;
}
