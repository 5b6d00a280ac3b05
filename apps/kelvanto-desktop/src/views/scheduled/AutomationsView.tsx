// Automations: recurring tasks the local service runs on a schedule.
import { useCallback, useEffect, useRef, useState } from 'react';
import { getAutomations, type Automation } from '../../api/automations';
import { currentIdentity } from '../../api/client';
import { forgetKept, joinKept, keptId, keptInFlight, keptOnItsWay, keptUnsettled, orderAgainKnowingly, readKeptRecord, sendKept, useKeptChanges, writeKeptRecord, type KeptScope } from '../../api/keptRequest';
import { mayHaveActed, presentFailure, ProductRequestError } from '../../api/errors';
import { getSessionMessages, sessionSummary } from '../../api/endpoints';
import { useFrame } from '../../frame/FrameContext';
import { usePageEvents } from '../../frame/PageEventsContext';
import type { ViewProps } from '../../frame/viewTable';
import { useLocale } from '../../i18n/LocaleContext';
import { pageEnded, THIS_PAGE, thisStart } from '../../platform/pageLoad';
import { eventTime, TIME_UNAVAILABLE } from '../audit/activity';
import { Icon } from '../../ui/Icon';
import { usePageDialogs } from '../../ui/PageDialog';
import '../../ui/viewPage.css';
import {
  createAutomation, deleteAutomation, editPatch, finalizeRun, getAutomation, getConnectedNames, markSeen, runAutomation, updateAutomation,
  type AutomationDetail, type AutomationRun, type RunStart,
} from './automationApi';
import { awaitsTurnEnd } from '../session/turnEnds';
import { cronFromForm, describeSchedule, formatTime, FREQUENCIES, parseTime, readSchedule, type Days } from './schedule';
import {
  automationSaving, followAutomationSave, forgetAutomationForm, KEEP, keepAutomationForm, keptAutomationForm, noteUnsureCreate, unsureCreate, type KeptForm,
} from './formDraft';
import { TEMPLATES, connectorLabel, templateInstructions, templateNeeds, type Delivery, type Template } from './templates';
import { shownFailure } from '../../api/errors';

// The zone the local service schedules in: the one its automations name, else its default. The
// device's own zone may differ, and a schedule shown in it would run at another hour.
const SERVICE_ZONE = 'Asia/Shanghai';

function message(error: unknown, sentence: string): string {
  return shownFailure(sentence, error);
}

export function AutomationsView({ route }: ViewProps) {
  const { t } = useLocale();
  const events = usePageEvents();
  const { account } = useFrame();
  const [list, setList] = useState<Automation[] | null>(null);
  const [failed, setFailed] = useState(false);
  // The generation the list was read for: a list not read since a change says nothing of what is
  // there now.
  const [listRead, setListRead] = useState(-1);
  const [openId, setOpenId] = useState<string | null>(route.automationId ?? null);
  // A form left unsaved opens again first, even on the way to one automation: closing it leads there.
  const [form, setForm] = useState<{ template?: Template; edit?: AutomationDetail; kept?: KeptForm } | null>(() => {
    const kept = keptAutomationForm(account);
    return kept ? { template: kept.template, edit: kept.edit, kept } : null;
  });
  const [generation, setGeneration] = useState(0);
  // What an automation's action answered, by automation: a refusal that arrives while another is
  // shown is said when its own is shown again, never under the other. (another account's are not kept)
  const [notices, setNotices] = useState<{ account: unknown; by: Record<string, string> }>({ account, by: {} });
  const noticeOf = (id: string) => (notices.account === account ? notices.by[id] ?? '' : '');
  const setNotice = useCallback((id: string, text: string) => setNotices((held) => ({
    account, by: { ...(held.account === account ? held.by : {}), [id]: text },
  })), [account]);

  const changed = useCallback(() => {
    events.emit('kelvanto:automations-changed');
    setGeneration((g) => g + 1);
  }, [events]);

  useEffect(() => events.on('kelvanto:automations-changed', () => setGeneration((g) => g + 1)), [events]);
  // A restarted service or a refreshed policy: the list is read again, so one that could not be
  // read while the service was away does not stay failed.
  useEffect(() => events.on('kelvanto:account-changed', () => setGeneration((g) => g + 1)), [events]);
  useEffect(() => setOpenId(route.automationId ?? null), [route.automationId]);

  useEffect(() => {
    const abort = new AbortController();
    getAutomations(abort.signal)
      .then((tasks) => { setList(tasks); setFailed(false); setListRead(generation); })
      .catch(() => !abort.signal.aborted && setFailed(true));
    return () => abort.abort();
  }, [generation]);

  if (form) {
    const zone = list?.find((a) => a.timezone !== '')?.timezone || SERVICE_ZONE;
    return (
      <AutomationForm
        template={form.template}
        edit={form.edit}
        kept={form.kept}
        zone={zone}
        known={list && !failed && listRead === generation ? list.map((a) => a.id) : null}
        onDone={(saved) => {
          setForm(null);
          if (saved) changed();
        }}
      />
    );
  }
  if (openId) {
    // Built anew for each automation: nothing said, loaded or under way for the last one shows here.
    return <AutomationDetails key={openId} id={openId} generation={generation} error={noticeOf(openId)} setError={setNotice} onBack={() => setOpenId(null)} onEdit={(edit) => setForm({ edit })} onChanged={changed} />;
  }

  return (
    <div className="vpage automations">
      <div className="vhead">
        <div className="vhead-text">
          <h1>{t('Automations')}</h1>
          <p>{t('Recurring tasks Kelvanto runs on a schedule.')}</p>
        </div>
        <button className="btn primary" onClick={() => setForm({})}>{t('+ New automation')}</button>
      </div>
      <div className="notice info" style={{ marginTop: 16 }}>
        {t('Scheduled tasks run while Kelvanto is open. Runs missed while this device is offline are skipped; the next schedule stays unchanged.')}
      </div>
      <section className="vsection">
        <h2>{t('Start from a template')}</h2>
        <div className="vgrid">
          {TEMPLATES.map((template) => {
            const schedule = describeSchedule(cronFromForm(template.time, template.days) ?? '');
            return (
              <button key={template.key} className="card vcard" data-template={template.key} onClick={() => setForm({ template })}>
                <h3>{t(template.title)}</h3>
                <p>{t(template.instructions)}</p>
                <div className="vcard-foot"><span className="muted">{t(schedule.text, schedule.vars)}</span></div>
              </button>
            );
          })}
        </div>
      </section>
      <section className="vsection">
        <h2>{t('Automations')}</h2>
        {failed ? (
          <div className="load-failure">
            <div className="notice error" role="alert">{t('Could not load automations.')}</div>
            <button className="btn small" onClick={() => setGeneration((g) => g + 1)}>{t('Retry')}</button>
          </div>
        ) : list === null ? (
          <div className="vempty">{t('Loading automations…')}</div>
        ) : list.length === 0 ? (
          <div className="card vempty">
            <h2>{t('No scheduled tasks yet')}</h2>
            {t('Use a template above, or create your own recurring task.')}
          </div>
        ) : (
          <div className="vlist">
            {list.map((task) => {
              const schedule = describeSchedule(task.cron);
              return (
                <button key={task.id} className="card vrow" data-automation={task.id} onClick={() => setOpenId(task.id)} style={{ textAlign: 'left', font: 'inherit', color: 'inherit' }}>
                  <Icon name="Clock" size={18} />
                  <div className="vrow-main">
                    <div className="vrow-title">{task.title || t('Untitled automation')}</div>
                    <div className="vrow-sub">{t(schedule.text, schedule.vars)}</div>
                  </div>
                  {task.enabled ? null : <span className="badge">{t('Paused')}</span>}
                  {task.unseenRuns > 0 ? <span className={`count ${task.unseenFailed ? 'failed' : ''}`}>{task.unseenRuns}</span> : null}
                </button>
              );
            })}
          </div>
        )}
      </section>
    </div>
  );
}

// `known`: the automations listed, null when the list is not read as it is now (a lost answer then
// cannot be told from an automation of the same title made before).
function AutomationForm({ template, edit, kept: keptForm, zone, known, onDone: close }: {
  template?: Template; edit?: AutomationDetail; kept?: KeptForm; zone: string; known: string[] | null; onDone(saved: boolean): void;
}) {
  const { t } = useLocale();
  const { navigate, account } = useFrame();
  const kept = keptForm?.fields;
  const [token] = useState(() => keptForm?.token ?? crypto.randomUUID());
  // Saved or cancelled, this form is not opened again; another typed since stays kept.
  // A creation whose answer was lost may have been made: the list is read again.
  const onDone = (saved: boolean) => {
    const unsure = unsureCreate(token) !== null;
    forgetAutomationForm(token);
    noteUnsureCreate(token, null);
    close(saved || unsure);
  };
  const stored = edit ? readSchedule(edit.cron) : null;
  const [title, setTitle] = useState(kept?.title ?? edit?.title ?? (template ? t(template.title) : ''));
  const [instructions, setInstructions] = useState(kept?.instructions ?? edit?.instructions ?? (template ? t(template.instructions) : ''));
  const [time, setTime] = useState(kept?.time ?? (stored ? formatTime(stored) : template?.time ?? '09:00'));
  const [days, setDays] = useState<Days | typeof KEEP>(kept?.days ?? (edit && !stored ? KEEP : stored?.days ?? template?.days ?? '*'));
  const [channel, setChannel] = useState(kept?.channel ?? '');
  const [delivery, setDelivery] = useState<Delivery>(kept?.delivery ?? 'app');
  // Every change is kept at once, so that leaving for another view loses nothing; a form as it
  // opened is not worth opening again.
  const [opened] = useState(() => JSON.stringify({ title, instructions, time, days, channel, delivery }));
  useEffect(() => {
    const fields = { title, instructions, time, days, channel, delivery };
    if (kept || JSON.stringify(fields) !== opened) keepAutomationForm({ account, token, template, edit, fields });
    else forgetAutomationForm(token);
  }, [account, token, template, edit, kept, opened, title, instructions, time, days, channel, delivery]);
  const [connected, setConnected] = useState<Set<string> | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  // Connections that could not be read are unknown, not missing: the form says so, with a retry.
  const [connectorFailure, setConnectorFailure] = useState('');
  const [connectorRound, setConnectorRound] = useState(0);
  useEffect(() => {
    if (!template || template.connectors.length === 0) return;
    const abort = new AbortController();
    setConnectorFailure('');
    getConnectedNames(abort.signal).then(setConnected).catch((e: unknown) => {
      if (abort.signal.aborted) return;
      setConnected(null);
      setConnectorFailure(presentFailure('Could not check the connections this template needs.', e, t));
    });
    return () => abort.abort();
  }, [template, connectorRound, t]);

  const needs = template ? templateNeeds(template, connected ?? new Set(), channel, delivery) : { missing: [], needsChannel: false };
  const keep = days === KEEP;
  const cron = keep ? null : cronFromForm(time, days);
  const blocked = needs.missing.length > 0 || needs.needsChannel || (template !== undefined && template.connectors.length > 0 && connected === null);
  const valid = title.trim() !== '' && instructions.trim() !== '' && (keep || cron !== null) && !blocked;

  const settle = (request: Promise<void>) => {
    setBusy(true);
    setError('');
    request.then(
      () => onDone(true),
      (e: unknown) => {
        setError(message(e, edit ? 'Could not save the automation.' : 'Could not create the automation.'));
        setBusy(false);
      },
    );
  };
  const save = () => {
    const request = (async () => {
      if (edit) return updateAutomation(edit.id, editPatch({ title: title.trim(), instructions: instructions.trim() }, cron));
      const fields = { title: title.trim(), instructions: template ? templateInstructions(template, instructions, channel, delivery) : instructions.trim(), cron: cron! };
      // Looked for by the title the lost request sent: the title typed now may be another.
      const unsure = unsureCreate(token);
      const before = unsure ? unsure.known : known;
      if (unsure && before) {
        const made = (await getAutomations()).find((a) => a.title === unsure.title && !before.includes(a.id));
        // The lost request made it: it gets what is typed now, which may have changed since.
        if (made) return updateAutomation(made.id, fields);
      }
      try {
        await createAutomation(fields);
      } catch (e) {
        if (mayHaveActed(e)) noteUnsureCreate(token, { title: fields.title, known: before });
        throw e;
      }
    })();
    followAutomationSave(token, request);
    settle(request);
  };
  // Left while saving and opened again: the answer of that save is this form's, not a new one's.
  const [pending] = useState(() => automationSaving(token));
  useEffect(() => {
    if (pending) settle(pending);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once, for the save this form found on its way
  }, [pending]);

  return (
    <div className="vpage">
      <button className="vback" onClick={() => onDone(false)}>
        <Icon name="ChevronRight" size={14} className="flip" />
        {t('Automations')}
      </button>
      <section className="card vform" aria-label={t(edit ? 'Edit automation' : 'New automation')}>
        <h2 style={{ margin: 0 }}>{t(edit ? 'Edit automation' : 'New automation')}</h2>
        <input className="vinput" aria-label={t('Title')} placeholder={t('Title (e.g. Daily standup notes)')} value={title} onChange={(e) => setTitle(e.target.value)} />
        <textarea aria-label={t('Instructions')} placeholder={t('What should it do each run? (e.g. Summarize today\'s calendar and open tasks.)')} value={instructions} onChange={(e) => setInstructions(e.target.value)} />
        <div className="vform-row">
          <label className="field">
            {t('Time')}
            <input value={time} placeholder="HH:MM" disabled={keep} onChange={(e) => setTime(e.target.value)} aria-invalid={!keep && parseTime(time) === null} />
          </label>
          <label className="field">
            {t('Frequency')}
            <select value={days} onChange={(e) => setDays(e.target.value as Days | typeof KEEP)}>
              {edit && !stored ? <option value={KEEP}>{t('Keep current schedule')}</option> : null}
              {FREQUENCIES.map((f) => <option key={f.days} value={f.days}>{t(f.label)}</option>)}
            </select>
          </label>
        </div>
        <div className="muted">{t('Schedule time zone: {timezone}', { timezone: edit?.timezone || zone })}</div>
        {!keep && parseTime(time) === null ? <div className="notice warn">{t('Enter the time as HH:MM, for example 08:30.')}</div> : null}
        {template?.delivery ? (
          <label className="field">
            {t('Delivery')}
            <select value={delivery} onChange={(e) => setDelivery(e.target.value as Delivery)}>
              <option value="app">{t('In the app')}</option>
              <option value="slack-dm">{t('Slack DM')}</option>
            </select>
          </label>
        ) : null}
        {template?.postsToSlack ? (
          <label className="field">
            {t('Slack channel')}
            <input value={channel} placeholder="#channel" onChange={(e) => setChannel(e.target.value)} />
          </label>
        ) : null}
        {connectorFailure ? (
          <div className="notice error" role="alert">
            {connectorFailure}{' '}
            <button className="btn small" onClick={() => setConnectorRound((r) => r + 1)}>{t('Retry')}</button>
          </div>
        ) : needs.missing.length > 0 && connected !== null ? (
          <div className="notice warn">
            {t('Connect {connectors} to continue', { connectors: needs.missing.map(connectorLabel).join(', ') })}{' '}
            <button className="btn small" onClick={() => navigate({ view: 'integrations' })}>{t('Set up in External connections')}</button>
          </div>
        ) : needs.needsChannel ? (
          <div className="notice warn">
            {t('Pick a channel to post to first')}
            <div>{t('The configured bot must be a member of the channel before Kelvanto can post there.')}</div>
          </div>
        ) : null}
        <div className="muted">{t('Scheduled runs use the normal approval policy. External changes may wait for your confirmation.')}</div>
        {error ? <div className="notice error">{t(error)}</div> : null}
        <div className="actions">
          <button className="btn primary" disabled={!valid || busy} onClick={save}>{t(edit ? 'Save' : 'Create automation')}</button>
          <button className="btn" onClick={() => onDone(false)}>{t('Cancel')}</button>
        </div>
      </section>
    </div>
  );
}

async function automationGone(id: string): Promise<boolean> {
  return getAutomation(id).then(() => false, (e: unknown) => e instanceof ProductRequestError && e.status === 404);
}

// Run now, kept per account and automation (see sendKept), with the runs the automation had when
// it was sent: after a lost answer, a run not among them was made by that request.
const RUNS_STORE = 'kelvanto:automation-runs:v1';
// Followed across windows by the view's own marks (see askRun): another window's run on its way asks first here.
const runScope = (account: string, id: string): KeptScope => ({ store: RUNS_STORE, kind: 'run-now', key: id, account, acrossWindows: false });

// Null when none are kept: then no run can be told to be the lost request's.
function runsBefore(scope: KeptScope): string[] | null {
  const kept = readKeptRecord(RUNS_STORE, `before:${scope.key}`, scope.account);
  return Array.isArray(kept) ? kept.filter((id): id is string => typeof id === 'string') : null;
}

function keepRunsBefore(scope: KeptScope, runs: string[] | null): void {
  writeKeptRecord(RUNS_STORE, `before:${scope.key}`, runs, scope.account);
}

// The Run now asks on this computer not answered yet, by ask: a page that ends before its answer
// leaves its mark, which every page then reads as a run that may still start (the service may
// start it later). Each names the page that asked and the program's start it ran in, and keeps
// the runs the automation had then, which tell that ask's run apart; `gone`: that page went (a
// reload, a closed window) before the answer; `ended`: its request ended with no answer to come,
// given up after its time limit or its answer lost (the run may have been made all the same);
// `shown`: when its page, still waiting, last said so (see keepShown).
// Only the ask's own answer, a list or an opened run showing its run, or the user's word where
// its page is not known to be still waiting lets a mark go: another window's answer, even to
// "Start another run", leaves it.
interface Unanswered { page: string; start?: string; before: string[] | null; gone?: true; ended?: 'timeout' | 'lost'; shown?: number }
const marksOf = (scope: KeptScope) => `gave-up:${scope.key}`;

function unanswered(scope: KeptScope): [string, Unanswered][] {
  const kept = readKeptRecord(RUNS_STORE, marksOf(scope), scope.account);
  // An earlier version kept one mark, naming no page: a page that is gone.
  if (kept === true) return [['earlier', { page: '', before: null, gone: true }]];
  if (typeof kept !== 'object' || kept === null) return [];
  return Object.entries(kept).flatMap(([ask, mark]: [string, unknown]): [string, Unanswered][] => {
    if (typeof mark !== 'object' || mark === null) return [];
    const { page, start, before, gone, ended, shown } = mark as Record<string, unknown>;
    if (typeof page !== 'string') return [];
    const runs = Array.isArray(before) ? before.filter((id): id is string => typeof id === 'string') : null;
    return [[ask, {
      page, ...(typeof start === 'string' ? { start } : {}), before: runs, ...(gone === true ? { gone } : {}),
      ...(ended === 'timeout' || ended === 'lost' ? { ended } : {}), ...(typeof shown === 'number' ? { shown } : {}),
    }]];
  });
}

function changeUnanswered(scope: KeptScope, change: (marks: [string, Unanswered][]) => [string, Unanswered][]): void {
  const next = change(unanswered(scope));
  writeKeptRecord(RUNS_STORE, marksOf(scope), next.length === 0 ? null : Object.fromEntries(next), scope.account);
}

// The same mark but for its sign's freshness.
const sameMark = (a: Unanswered, b: Unanswered) =>
  a.page === b.page && a.start === b.start && a.gone === b.gone && a.ended === b.ended && JSON.stringify(a.before) === JSON.stringify(b.before);

const dropUnanswered = (scope: KeptScope, which: (ask: string, mark: Unanswered) => boolean) =>
  changeUnanswered(scope, (marks) => marks.filter(([ask, mark]) => !which(ask, mark)));

const changeMark = (scope: KeptScope, ask: string, change: (mark: Unanswered) => Unanswered) =>
  changeUnanswered(scope, (marks) => marks.map(([id, mark]) => [id, id === ask ? change(mark) : mark]));

// Whether a mark's page can no longer get its answer: this page's own (one on its way here is
// joined before), its request ended, its page gone, or another load of the page (an earlier start
// of the program, or an earlier load in this one: see pageEnded). The run it asked for may have
// been made with its answer lost, so a run listed since may be taken for it. Another page's mark
// not known to have ended may still be answered there: its run is never taken here.
const markEnded = (mark: Unanswered) => mark.page === THIS_PAGE || mark.gone === true || mark.ended !== undefined || pageEnded(mark.page, mark.start);

// A page keeps the sign of its marks still waiting fresh while it lives, whatever view it shows; a
// page gone without unloading where nothing else tells (outside the desktop, which names no start)
// lets it go stale. A mark of a page known to be still waiting is not the user's word's to let go here.
const SHOWN_EVERY_MS = 5_000;
const stillWaiting = (mark: Unanswered) => !markEnded(mark) && mark.shown !== undefined && Date.now() - mark.shown < 3 * SHOWN_EVERY_MS;

// This page's marks (ask: whether still on its way): a page that goes marks them gone; one shown
// again from the back cache is still waiting for those on their way.
const markedHere = new Map<string, { scope: KeptScope; waiting: boolean }>();
function markGone(gone: boolean): void {
  for (const [ask, { scope, waiting }] of markedHere) {
    if (!gone && !waiting) continue;
    changeMark(scope, ask, (mark) => {
      const { gone: _was, ...rest } = mark;
      return gone ? { ...rest, gone: true } : rest;
    });
  }
}
if (typeof window !== 'undefined') {
  window.addEventListener('pagehide', () => markGone(true));
  // Shown again, its sign is refreshed at once: it went stale while the page was frozen.
  window.addEventListener('pageshow', (event) => {
    if (!event.persisted) return;
    markGone(false);
    keepShown();
  });
}

// The timer that keeps this page's waiting marks' sign fresh while any is on its way.
let shownTimer: ReturnType<typeof setInterval> | undefined;
function keepShown(): void {
  const waiting = [...markedHere].filter(([, m]) => m.waiting);
  const keep = waiting.length > 0;
  const now = Date.now();
  for (const [ask, { scope }] of waiting) {
    changeMark(scope, ask, (mark) => {
      const { shown: _was, ...rest } = mark;
      return keep ? { ...rest, shown: now } : rest;
    });
  }
  if (keep && shownTimer === undefined) shownTimer = setInterval(keepShown, SHOWN_EVERY_MS);
  else if (!keep && shownTimer !== undefined) {
    clearInterval(shownTimer);
    shownTimer = undefined;
  }
}

// Asks for the run, marked as not answered until its answer comes (`before`: the runs the
// automation had). An answer, or a refusal, lets the mark go; the time limit (`signal` aborted) or
// a lost answer leaves it, ended: no answer comes to it any more, though the run may have started.
async function askRun<T>(scope: KeptScope, before: string[], signal: AbortSignal, run: () => Promise<T>): Promise<T> {
  const ask = crypto.randomUUID();
  changeUnanswered(scope, (marks) => [...marks, [ask, { page: THIS_PAGE, ...thisStart(), before }]]);
  markedHere.set(ask, { scope, waiting: true });
  keepShown();
  const answered = () => {
    dropUnanswered(scope, (id) => id === ask);
    markedHere.delete(ask);
    keepShown();
  };
  // Written in the shared mark, so that another window's user may let it go too. A mark let go
  // meanwhile is written again: the run may have been made, so the next press asks first.
  const ended = (how: 'timeout' | 'lost') => {
    if (!markedHere.get(ask)?.waiting) return;
    markedHere.set(ask, { scope, waiting: false });
    changeUnanswered(scope, (marks) => {
      const kept = marks.find(([id]) => id === ask)?.[1] ?? { page: THIS_PAGE, ...thisStart(), before };
      const { shown: _was, ...rest } = kept;
      const mark: Unanswered = { ...rest, ended: how };
      return marks.some(([id]) => id === ask) ? marks.map(([id, m]) => [id, id === ask ? mark : m]) : [...marks, [ask, mark]];
    });
    keepShown();
  };
  // Given up when the time limit passes, whether or not the request heeds it.
  const givenUp = () => ended('timeout');
  signal.addEventListener('abort', givenUp, { once: true });
  try {
    const answer = await run();
    answered();
    return answer;
  } catch (e) {
    if (!signal.aborted && !mayHaveActed(e)) answered();
    else ended(signal.aborted ? 'timeout' : 'lost');
    throw e;
  } finally {
    signal.removeEventListener('abort', givenUp);
  }
}

// What a press reads of the marks: `earliest`, the first of them, and `lost`, the runs there were
// before it, which tell the run a lost answer made (null: none is taken for one). While another
// page may still be answered for its own (`elsewhere`), no run is taken for a lost one: it may be
// that page's, listed before its answer, whose prompt that page sends.
function pressReads(scope: KeptScope): { marks: [string, Unanswered][]; earliest?: [string, Unanswered]; lost: string[] | null; elsewhere: boolean } {
  const marks = unanswered(scope);
  const elsewhere = marks.some(([, mark]) => !markEnded(mark));
  if (elsewhere) return { marks, lost: null, elsewhere };
  const earliest = marks[0];
  const lost = earliest?.[1].before ?? (keptUnsettled(scope) || earliest !== undefined ? runsBefore(scope) : null);
  return { marks, ...(earliest ? { earliest } : {}), lost, elsewhere };
}

export const RUN_MAY_STILL_START = 'The service did not answer in time and may still start the earlier run. Check the runs before you start another.';
export const RUN_ANSWER_LOST = 'The answer to the earlier run was lost, and the service may have started it. Check the runs before you start another.';
class RunMayStillStart extends Error {
  constructor(said = RUN_MAY_STILL_START) {
    super(said);
    this.name = 'RunMayStillStart';
  }
}

// The run a Run now whose answer was lost made: one not known before it whose conversation holds
// no message yet. A run the schedule or another window started meanwhile has its first message.
async function runOfLostRequest(id: string, known: string[]): Promise<AutomationRun | undefined> {
  for (const run of (await getAutomation(id)).runs) {
    if (known.includes(run.id) || run.sessionId === '' || run.sessionDeleted) continue;
    // A conversation no longer there cannot be opened: not a run to continue.
    const messages = await getSessionMessages(run.sessionId).catch((e: unknown) => {
      if (e instanceof ProductRequestError && e.status === 404) return null;
      throw e;
    });
    if (messages?.length === 0) return run;
  }
  return undefined;
}

// A run's state and start read as Activity reads its events: words, and the time in the page's
// language and the device's zone (the raw text as hover title when it cannot be read).
// (the service also writes a finished run as "ok" or "succeeded", a failed one as "error")
const RUN_STATUS: Readonly<Record<string, string>> = {
  running: 'Running', finished: 'Finished', failed: 'Failed', stopped: 'Stopped',
  ok: 'Finished', success: 'Finished', succeeded: 'Finished', completed: 'Finished', error: 'Failed', cancelled: 'Stopped', canceled: 'Stopped',
};

export function runStatusLabel(status: string): string {
  const known = status === '' ? 'running' : status;
  return Object.prototype.hasOwnProperty.call(RUN_STATUS, known) ? RUN_STATUS[known]! : known;
}

function RunTime({ raw }: { raw: string }) {
  const { t, locale } = useLocale();
  const time = eventTime(raw, locale);
  return <div className="vrow-sub" title={time === null ? raw : undefined}>{time ?? t(TIME_UNAVAILABLE)}</div>;
}

function AutomationDetails({ id, generation, error, setError: setNotice, onBack, onEdit, onChanged }: {
  id: string; generation: number; error: string; setError(id: string, text: string): void; onBack(): void; onEdit(detail: AutomationDetail): void; onChanged(): void;
}) {
  const { t } = useLocale();
  const dialogs = usePageDialogs();
  const { openSession, sessions: { reload: reloadSessions } } = useFrame();
  const events = usePageEvents();
  // A run reported finished is a change: the list and this history show it so.
  const reportFinished = (automation: string, run: string) =>
    void finalizeRun(automation, run).then(() => events.emit('kelvanto:automations-changed'), () => undefined);
  const [detail, setDetail] = useState<AutomationDetail | null>(null);
  const setError = (text: string) => setNotice(id, text);
  const [busy, setBusy] = useState(false);
  const [askAnother, setAskAnother] = useState(false);
  const seenFor = useRef('');
  // An automation that could not be read offers Retry and the way back, never a dead end.
  const [loadFailure, setLoadFailure] = useState('');
  const [reads, setReads] = useState(0);

  useEffect(() => {
    const abort = new AbortController();
    getAutomation(id, abort.signal)
      .then((d) => {
        setDetail(d);
        setLoadFailure('');
        // A run whose conversation was left before its turn ended is reported finished once the
        // session list shows that conversation at rest.
        if (d.runs.some((r) => r.status === 'running' && awaitsTurnEnd(r.sessionId))) reloadSessions();
        // Opening an automation marks its runs seen, once: the list's change reloads this view too.
        if (seenFor.current === id) return;
        seenFor.current = id;
        markSeen(id).then(onChanged).catch(() => undefined);
      })
      .catch((e: unknown) => !abort.signal.aborted && setLoadFailure(presentFailure('Could not load automations.', e, t)));
    return () => abort.abort();
  }, [id, generation, reads, onChanged, reloadSessions, t]);

  const act = async (work: () => Promise<void>, failure: string) => {
    setBusy(true);
    setError('');
    try {
      await work();
      onChanged();
    } catch (e) {
      setError(message(e, failure));
      // A lost answer may hide a change or a run that was made: what is shown is read again.
      if (mayHaveActed(e)) onChanged();
    } finally {
      setBusy(false);
    }
  };

  // Opened again while its Run now is on its way: that run is waited for here, not started again.
  const [joined] = useState(() => joinKept<void>(runScope(currentIdentity(), id)));
  useKeptChanges();
  useEffect(() => {
    if (joined) void act(() => joined, 'Could not start this automation.');
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once, for the run this view found on its way
  }, [joined]);

  const back = (
    <button className="vback" onClick={onBack}>
      <Icon name="ChevronRight" size={14} className="flip" />
      {t('Automations')}
    </button>
  );
  const unread = loadFailure ? (
    <div className="notice error" role="alert">
      {loadFailure}{' '}
      <button className="btn small" onClick={() => setReads((n) => n + 1)}>{t('Retry')}</button>
    </div>
  ) : null;
  if (!detail) return <div className="vpage">{back}{unread ?? <div className="vempty">{t('Loading automations…')}</div>}</div>;

  // A Run now on its way (from this view or one left since) keeps the button waiting.
  const starting = keptOnItsWay(runScope(currentIdentity(), detail.id));

  // `anyway`: the user chose to start another run after one given up.
  const runNow = (anyway = false) => {
    setAskAnother(false);
    const scope = runScope(currentIdentity(), detail.id);
    const onItsWay = joinKept<void>(scope);
    if (onItsWay) return act(() => onItsWay, 'Could not start this automation.');
    // A Run now not answered (from this page, one gone, or another window) may still start its
    // run, and one whose answer was lost may have made it; the runs there were before it stay what
    // tells that run apart until it is settled.
    const { marks, earliest, lost, elsewhere } = pressReads(scope);
    const runs = detail.runs.map((r) => r.id);
    if (lost === null && !elsewhere) keepRunsBefore(scope, runs);
    const ask = marks.length > 0 && !anyway;
    const said = marks.every(([, mark]) => mark.ended === 'lost') ? RUN_ANSWER_LOST : RUN_MAY_STILL_START;
    // Started by the user's word past the runs asked about, it is a request of its own: its answer
    // settles only its own id, never that of another page's Run now still on its way.
    if (anyway) orderAgainKnowingly(scope);
    return act(async () => {
      let made: AutomationRun | undefined;
      try {
        await sendKept(scope, async (_id, signal) => {
          made = await startRun(lost, () => askRun(scope, runs, signal, () => runAutomation(detail.id, signal)), ask ? said : null);
        });
      } catch (e) {
        if (e instanceof RunMayStillStart) setAskAnother(true);
        throw e;
      }
      keepRunsBefore(scope, null);
      // The run the earliest unanswered Run now made is listed and opened: that one is settled.
      // Another started by the user's word lets go of the marks it was asked about, as they were
      // then, but for those of a page known to be still waiting for its answer: one whose answer
      // was lost or given up since is news the user was not told of, and stays.
      if (made !== undefined && earliest !== undefined) dropUnanswered(scope, (ask) => ask === earliest[0]);
      else if (anyway) dropUnanswered(scope, (ask, mark) => marks.some(([id, was]) => id === ask && sameMark(was, mark)) && !stillWaiting(mark));
    }, 'Could not start this automation.').finally(() => {
      // Refused, it made nothing: the next Run now is a plain one.
      if (keptId(scope) === null) keepRunsBefore(scope, null);
    });
  };

  // The run is started, and its conversation opened, once however often Run now is pressed while
  // it is on its way. The service takes no request id for a run (its answer names the one its
  // prompt goes with), so the kept request stands for the page's side only: the run on its way, and
  // whether one sent before was answered.
  // Answers the run a lost answer made, when it opened that one.
  // `askFirst`: the question to put, when one may still be on its way.
  const startRun = async (lost: string[] | null, run: () => Promise<RunStart>, askFirst: string | null = null): Promise<AutomationRun | undefined> => {
    // After a lost answer the run may have been made: the retry opens that run instead of
    // starting a second one. Its request id was lost with the answer, so its prompt waits in the
    // composer to be sent.
    if (lost) {
      const made = await runOfLostRequest(detail.id, lost);
      if (made) {
        openSession(sessionSummary(made.sessionId, { title: detail.title }), {
          prompt: detail.instructions, automation: { id: detail.id, title: detail.title }, onTurnEnd: () => reportFinished(detail.id, made.id),
        });
        return made;
      }
    }
    // Not made yet, but it may still be: the user decides (what is kept stays unsettled).
    if (askFirst !== null) throw new RunMayStillStart(askFirst);
    const started = await run();
    openSession(
      sessionSummary(started.sessionId, { title: detail.title, workspace: started.workspace, agent: started.agent || 'cowork', model: started.model }),
      { prompt: started.prompt, requestId: started.requestId, automation: { id: detail.id, title: detail.title }, onTurnEnd: () => reportFinished(detail.id, started.runId) },
    );
  };

  // A run made by a Run now whose answer was lost has an empty conversation: opening it puts the
  // automation's prompt in the composer to be sent, as the retry of Run now does.
  // (when that cannot be checked now, the conversation is opened as it is)
  const openRun = async (run: AutomationRun) => {
    const scope = runScope(currentIdentity(), detail.id);
    // (a Run now on its way here is answered with its own run, and one another page may still be
    // answered for opens its run there)
    const { earliest, lost: known } = keptInFlight(scope) ? { earliest: undefined, lost: null } : pressReads(scope);
    const lost = known && !known.includes(run.id) ? await runOfLostRequest(detail.id, known).catch(() => undefined) : undefined;
    if (lost?.id === run.id) {
      // Opening it settles the lost Run now: the next one starts a run of its own.
      forgetKept(scope);
      keepRunsBefore(scope, null);
      if (earliest !== undefined) dropUnanswered(scope, (ask) => ask === earliest[0]);
      openSession(sessionSummary(run.sessionId, { title: detail.title }), {
        prompt: detail.instructions, automation: { id: detail.id, title: detail.title }, onTurnEnd: () => reportFinished(detail.id, run.id),
      });
      return;
    }
    openSession(sessionSummary(run.sessionId, { title: detail.title }));
  };

  const schedule = describeSchedule(detail.cron);
  return (
    <div className="vpage">
      {back}
      {unread}
      <section className="card vdetail" data-automation-detail={detail.id}>
        <div className="vcard-head">
          <div style={{ flex: 1 }}>
            <h2>{detail.title}</h2>
            <div className="muted">{t(schedule.text, schedule.vars)} · {t('Schedule time zone: {timezone}', { timezone: detail.timezone || SERVICE_ZONE })}</div>
          </div>
          {detail.enabled ? null : <span className="badge">{t('Paused')}</span>}
        </div>
        <h3>{t('Instructions')}</h3>
        <div className="muted" style={{ whiteSpace: 'pre-line' }}>{detail.instructions}</div>
        <div className="actions">
          <button className="btn primary" disabled={busy || starting} onClick={() => void runNow()}><Icon name="ArrowUp" size={16} />{t(starting ? 'Running' : 'Run now')}</button>
          <button className="btn" disabled={busy} onClick={() => onEdit(detail)}><Icon name="Pencil" size={16} />{t('Edit')}</button>
          <button className="btn" disabled={busy} onClick={() => act(() => updateAutomation(detail.id, { enabled: !detail.enabled }), 'Could not change the automation status.')}>
            {t(detail.enabled ? 'Pause' : 'Resume')}
          </button>
          <button
            className="btn danger"
            disabled={busy}
            onClick={async () => (await dialogs.confirm(t('Delete “{title}”? This cannot be undone.', { title: detail.title }), 'Delete')) && act(async () => {
              try {
                await deleteAutomation(detail.id);
              } catch (e) {
                // A lost answer may hide a deletion that was done: an automation no longer there is deleted.
                if (!mayHaveActed(e) || !(await automationGone(detail.id))) throw e;
              }
              onBack();
            }, 'Could not delete the automation.')}
          >
            <Icon name="Trash" size={16} />{t('Delete')}
          </button>
        </div>
        {error ? <div className="notice error" style={{ marginTop: 12 }}>{t(error)}</div> : null}
        {askAnother && !busy ? (
          <div className="actions" data-run-may-still-start>
            <button className="btn small" onClick={() => { setAskAnother(false); setReads((n) => n + 1); }}>{t('Check the runs')}</button>
            <button className="btn small" onClick={() => void runNow(true)}>{t('Start another run')}</button>
          </div>
        ) : null}
        <h3>{t('Runs')}</h3>
        <div className="muted" style={{ marginBottom: 8 }}>{t('Runs stay in this automation history. Open an execution record to inspect its output and continue from that context.')}</div>
        {detail.runs.length === 0 ? (
          <div className="muted">{t('No runs yet.')}</div>
        ) : (
          <div className="vlist">
            {detail.runs.map((run) => (
              <div key={run.id} className="card vrow" data-run={run.id} data-run-status={run.status}>
                <div className="vrow-main">
                  <div className="vrow-title">{t(runStatusLabel(run.status))}</div>
                  <RunTime raw={run.startedAt} />
                </div>
                {run.sessionDeleted || run.sessionId === '' ? (
                  <span className="muted">{t('Conversation deleted')}</span>
                ) : (
                  <button className="btn small" disabled={busy} onClick={() => void openRun(run)}>
                    {t("Open this run's conversation")}
                  </button>
                )}
              </div>
            ))}
          </div>
        )}
      </section>
      {dialogs.element}
    </div>
  );
}
