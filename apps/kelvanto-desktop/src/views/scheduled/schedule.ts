// The schedules the Automations view can read and write: five-field cron texts
// "{minute} {hour} * * {days}".

export type Days = '*' | '1-5' | '0,6' | '0' | '1' | '2' | '3' | '4' | '5' | '6';

export interface Schedule {
  minute: number;
  hour: number;
  days: Days;
}

const SINGLE_DAYS = ['0', '1', '2', '3', '4', '5', '6'] as const;

// Any other form is kept as it is: the view shows "Keep current schedule" for it.
export function readSchedule(cron: string): Schedule | null {
  const fields = cron.trim().split(/\s+/);
  if (fields.length !== 5) return null;
  const [minute, hour, dayOfMonth, month, days] = fields as [string, string, string, string, string];
  if (!/^\d{1,2}$/.test(minute) || !/^\d{1,2}$/.test(hour) || dayOfMonth !== '*' || month !== '*') return null;
  const m = Number(minute);
  const h = Number(hour);
  if (m > 59 || h > 23) return null;
  if (days === '*' || days === '1-5' || days === '0,6') return { minute: m, hour: h, days };
  if (days === '6,0') return { minute: m, hour: h, days: '0,6' };
  if (days === '7') return { minute: m, hour: h, days: '0' };
  const single = SINGLE_DAYS.find((d) => d === days);
  return single === undefined ? null : { minute: m, hour: h, days: single };
}

export function writeCron(schedule: Schedule): string {
  return `${schedule.minute} ${schedule.hour} * * ${schedule.days}`;
}

const DAY_TEXTS: Record<Days, string> = {
  '*': 'Every day at {time}',
  '1-5': 'Weekdays at {time}',
  '0,6': 'Weekends at {time}',
  '0': 'Sundays at {time}',
  '1': 'Mondays at {time}',
  '2': 'Tuesdays at {time}',
  '3': 'Wednesdays at {time}',
  '4': 'Thursdays at {time}',
  '5': 'Fridays at {time}',
  '6': 'Saturdays at {time}',
};

// When the automation runs next, as a text to translate and its values.
export function describeSchedule(cron: string): { text: string; vars: Record<string, string> } {
  const schedule = readSchedule(cron);
  if (!schedule) return { text: 'Custom schedule: {cron}', vars: { cron: cron.trim() } };
  return { text: DAY_TEXTS[schedule.days], vars: { time: formatTime(schedule) } };
}

// The form's frequencies, in the order the menu shows them.
export const FREQUENCIES: ReadonlyArray<{ days: Days; label: string }> = [
  { days: '*', label: 'Every day' },
  { days: '1-5', label: 'Weekdays' },
  { days: '0,6', label: 'Weekends' },
  { days: '0', label: 'Sundays' },
  { days: '1', label: 'Mondays' },
  { days: '2', label: 'Tuesdays' },
  { days: '3', label: 'Wednesdays' },
  { days: '4', label: 'Thursdays' },
  { days: '5', label: 'Fridays' },
  { days: '6', label: 'Saturdays' },
];

// "HH:MM" with two-digit hours 00–23 and minutes 00–59; anything else is refused.
export function parseTime(text: string): { hour: number; minute: number } | null {
  const match = /^([01]\d|2[0-3]):([0-5]\d)$/.exec(text);
  return match ? { hour: Number(match[1]), minute: Number(match[2]) } : null;
}

export function formatTime(schedule: Pick<Schedule, 'hour' | 'minute'>): string {
  return `${String(schedule.hour).padStart(2, '0')}:${String(schedule.minute).padStart(2, '0')}`;
}

export function cronFromForm(time: string, days: Days): string | null {
  const parsed = parseTime(time);
  return parsed ? writeCron({ ...parsed, days }) : null;
}
