// Activity: the request for the record, and how an event's words, time and arguments read.
import { serviceTextOf, type ServiceText } from '../../ui/ServiceText';

export interface AuditFilters {
  sessionId: string;
  connector: string;
  tool: string;
}

export interface AuditEvent {
  id: string;
  tool: string;
  connector: string;
  stage: string;
  status: string;
  timestamp: string;
  session_id: string;
  approval: string;
  resource: ServiceText | '';
  args: unknown;
  // What the tool said of its failure or result: the service's words, tokens and addresses included.
  reason: ServiceText | '';
  result_preview: ServiceText | '';
}

export const AUDIT_LIMIT = 150;

const WORDS: Readonly<Record<string, string>> = {
  connect: 'Connect',
  disconnect: 'Disconnect',
  configuration: 'Configuration',
  ok: 'Succeeded',
  error: 'Failed',
  failed: 'Failed',
  'local-user': 'Local user',
  denied: 'Denied',
  pending: 'Pending',
  approved: 'Approved',
  // The stages of a tool's use.
  call: 'Call',
  approval: 'Approval',
  result: 'Result',
};

export function wordLabel(word: string): string {
  return Object.prototype.hasOwnProperty.call(WORDS, word) ? WORDS[word]! : word;
}

export function auditPath(filters: AuditFilters): string {
  const params = new URLSearchParams({ limit: String(AUDIT_LIMIT) });
  const pairs: Array<[string, string]> = [['session_id', filters.sessionId], ['connector', filters.connector], ['tool', filters.tool]];
  for (const [key, value] of pairs) {
    if (value.trim() !== '') params.set(key, value.trim());
  }
  return `/v1/audit?${params.toString()}`;
}

// ISO 8601 date and time with a zone: "Z" or an offset.
const ZONED = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2}(?:\.\d{1,9})?)?(?:Z|[+-]\d{2}:?\d{2})$/i;

export const TIME_UNAVAILABLE = 'Time unavailable';

// The shown time, or null for "Time unavailable" (the raw text then serves as hover title).
export function eventTime(raw: string, locale: string, timeZone?: string): string | null {
  if (!ZONED.test(raw)) return null;
  const date = new Date(raw);
  if (Number.isNaN(date.getTime())) return null;
  return new Intl.DateTimeFormat(locale, {
    year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit',
    hourCycle: 'h23', timeZone, timeZoneName: 'short',
  }).format(date);
}

// "key=value  key=value": texts as they are, anything else as JSON; the service's words still.
export function formatArgs(args: unknown): ServiceText | '' {
  if (typeof args !== 'object' || args === null || Array.isArray(args)) return args === undefined || args === null ? '' : serviceTextOf(JSON.stringify(args));
  return serviceTextOf(Object.entries(args as Record<string, unknown>)
    .map(([key, value]) => `${key}=${typeof value === 'string' ? value : JSON.stringify(value)}`)
    .join('  '));
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export function parseEvents(body: unknown): AuditEvent[] {
  const list = typeof body === 'object' && body !== null && Array.isArray((body as { events?: unknown }).events)
    ? ((body as { events: unknown[] }).events)
    : [];
  return list.flatMap((e, index) => {
    if (typeof e !== 'object' || e === null || Array.isArray(e)) return [];
    const r = e as Record<string, unknown>;
    return [{
      id: text(r.id) || `event-${index}`,
      tool: text(r.tool), connector: text(r.connector), stage: text(r.stage), status: text(r.status),
      timestamp: text(r.timestamp), session_id: text(r.session_id), approval: text(r.approval), resource: serviceTextOf(r.resource),
      args: r.args, reason: serviceTextOf(r.reason), result_preview: serviceTextOf(r.result_preview),
    }];
  });
}
