// Activity: recent connector and browser tool use, filtered by session, connector and tool.
import { useCallback, useEffect, useState } from 'react';
import { productRequest } from '../../api/client';
import { presentFailure, unlessRefused } from '../../api/errors';
import type { ViewProps } from '../../frame/viewTable';
import { useLocale } from '../../i18n/LocaleContext';
import { ServiceMessage, type ServiceText } from '../../ui/ServiceText';
import '../../ui/viewPage.css';
import { auditPath, eventTime, formatArgs, parseEvents, TIME_UNAVAILABLE, wordLabel, type AuditEvent, type AuditFilters } from './activity';
import './activity.css';

const ACTIVITY_FAILED = 'Could not load the activity record.';

const EMPTY: AuditFilters = { sessionId: '', connector: '', tool: '' };

function deviceZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
}

function EventRow({ event }: { event: AuditEvent }) {
  const { t, locale } = useLocale();
  const word = (value: string) => t(wordLabel(value));
  const time = eventTime(event.timestamp, locale);
  const args = formatArgs(event.args);
  const facts: Array<[string, string]> = [
    ['Session', event.session_id],
    ['Approval', event.approval ? word(event.approval) : ''],
    ['Status', event.status ? word(event.status) : ''],
  ];
  // what the tool was given and what it said come from the service, tokens and addresses included
  const resource: ServiceText | '' = event.resource;
  const said = event.reason || event.result_preview;
  return (
    <div className="card audit-event" data-event={event.id}>
      <div className="audit-head">
        <span className="audit-tool">{word(event.tool)}</span>
        {event.connector ? <span className="label unknown">{word(event.connector)}</span> : null}
        <span className="label addable">{word(event.stage || event.status)}</span>
        <span className="audit-time" title={time === null ? event.timestamp : undefined} data-time={time === null ? 'unavailable' : 'shown'}>
          {time ?? t(TIME_UNAVAILABLE)}
        </span>
      </div>
      <dl className="audit-facts">
        {facts.filter(([, value]) => value !== '').map(([label, value]) => (
          <div key={label}><dt>{t(label)}</dt><dd>{value}</dd></div>
        ))}
        {resource ? <div><dt>{t('Resource')}</dt><dd><ServiceMessage text={resource} /></dd></div> : null}
      </dl>
      {args ? <code className="audit-args"><ServiceMessage text={args} /></code> : null}
      {said ? <div className="vrow-sub"><ServiceMessage text={said} /></div> : null}
    </div>
  );
}

export function ActivityView(_props: ViewProps) {
  const { t } = useLocale();
  const [typed, setTyped] = useState<AuditFilters>(EMPTY);
  const [applied, setApplied] = useState<AuditFilters>(EMPTY);
  const [events, setEvents] = useState<AuditEvent[] | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  const [round, setRound] = useState(0);

  const load = useCallback((filters: AuditFilters, signal?: AbortSignal) => {
    // What the last filter found is not shown as the answer to this one.
    setEvents(null);
    setFailure(null);
    productRequest(auditPath(filters), { signal }).then(unlessRefused).then(
      (body) => {
        if (signal?.aborted) return;
        // An answer without its list is no record at all, not an empty one.
        if (typeof body !== 'object' || body === null || !Array.isArray((body as { events?: unknown }).events)) throw new Error('');
        setEvents(parseEvents(body));
      },
    ).catch(
      // A failure shows no events, and says that the record could not be read rather than
      // that there is none.
      (error: unknown) => {
        if (signal?.aborted) return;
        setEvents([]);
        setFailure(error ?? new Error(''));
      },
    );
  }, []);

  useEffect(() => {
    const abort = new AbortController();
    load(applied, abort.signal);
    return () => abort.abort();
  }, [applied, load, round]);

  const field = (key: keyof AuditFilters, label: string) => (
    <label className="field">
      {t(label)}
      <input value={typed[key]} onChange={(e) => setTyped({ ...typed, [key]: e.target.value })} />
    </label>
  );

  return (
    <div className="vpage activity">
      <div className="vhead">
        <div className="vhead-text">
          <h1>{t('Activity')}</h1>
          <p>{t('Recent connector and browser tool activity. Arguments are sanitized before storage.')}</p>
        </div>
      </div>
      <form className="card vform audit-filters" onSubmit={(e) => {
        e.preventDefault();
        setApplied({ ...typed });
      }}>
        <div className="vform-row">
          {field('sessionId', 'Session ID')}
          {field('connector', 'Connector')}
          {field('tool', 'Tool')}
          <div className="audit-submit"><button type="submit" className="btn primary">{t('Filter')}</button></div>
        </div>
      </form>
      <p className="muted small">{t('Times are shown in your device time zone ({timezone}).', { timezone: deviceZone() })}</p>
      {events === null ? <div className="vempty">{t('Loading…')}</div> : null}
      {failure !== null ? (
        <div className="notice error" role="alert">
          {presentFailure(ACTIVITY_FAILED, failure, t)}{' '}
          <button className="btn small" onClick={() => setRound((r) => r + 1)}>{t('Retry')}</button>
        </div>
      ) : events !== null && events.length === 0 ? <div className="card vempty">{t('No audit events yet.')}</div> : null}
      <div className="vlist">{(events ?? []).map((event) => <EventRow key={event.id} event={event} />)}</div>
    </div>
  );
}
