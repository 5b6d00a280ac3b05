// How the account card shows the subscription's end: a date in the user's language, the text as
// given when it is not a date, a dash when there is none.
export function validUntil(value: string, locale: string, timeZone?: string): string {
  const trimmed = value.trim();
  if (trimmed === '') return '—';
  if (!/^\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:\d{2}))?$/.test(trimmed)) return trimmed;
  const when = new Date(trimmed.length === 10 ? `${trimmed}T00:00:00Z` : trimmed);
  if (Number.isNaN(when.getTime())) return trimmed;
  // A bare date names a calendar day, not an instant: shown as that day wherever the user is.
  const zone = trimmed.length === 10 ? 'UTC' : timeZone;
  return new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'long', day: 'numeric', timeZone: zone }).format(when);
}
