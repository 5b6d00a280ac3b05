// Operations pages: goals by month, profiles, competitor research, content plans and the
// monthly review archive.
import { useEffect, useState } from 'react';
import { currentIdentity } from '../../api/client';
import { presentFailure } from '../../api/errors';
import { AccountChangedError, KEPT_TIME_LIMIT_MS, sendKept } from '../../api/keptRequest';
import { useLocale } from '../../i18n/LocaleContext';
import { usePageDialogs } from '../../ui/PageDialog';
import { Icon } from '../../ui/Icon';
import { ownValue } from '../../util/own';
import { dailyCaptures, goalFigure, monthSummary, num, recordsOf, startScope, str, useCenter, useKeptForm, useStartStopped, type GoalFigure } from './center';
import { accountLabel, AnalyticsNotice, capturesOf, platformName, useAnalytics } from './data';
import { captureOf, type Analytics, type AnalyticsPlatform, type Operations } from './marketingApi';
import { OperationsState, PageHead, percent } from './pages';
import { dayOf, isCompetitorLink, isDay, LINK_MESSAGE, monthChoices, type OperationRecord } from './rules';

function newId(prefix: string): string {
  return `${prefix}-${crypto.randomUUID()}`;
}

// What a record form holds beside its fields: the record being edited with its fields as they were
// when the edit began and as its last save sent them, and the id a new record was given at its
// first save (kept until it is saved, so saving again after a lost answer saves the same record).
const FORM_META = { editing: '', base: '', sent: '', recordId: '' };
type Meta = typeof FORM_META;

export const RECORD_CHANGED = 'This record was changed since your edit began. The form now shows its current values.';

// A page's record form, kept with the account when the page is left, edits and all. `fieldsOf`
// reads a record's form fields: an edit whose record has changed since (on another device, or in
// a later version) is not saved over the newer record; it starts again from the record as it is.
function useRecordForm<T extends Meta & Record<string, string>>(key: string, kind: string, prefix: string, empty: T, fieldsOf: (record: OperationRecord) => Partial<Omit<T, keyof Meta>>) {
  type Fields = Omit<T, keyof Meta>;
  const { operations, saveRecords } = useCenter();
  const [kept, setKept] = useKeptForm<T>(key, empty);
  const [changed, setChanged] = useState(false);
  const { editing: editingId, base, sent, recordId, ...fields } = kept;
  // The record being edited as the service holds it now; one no longer there leaves a new record.
  const editing = editingId === '' ? null : recordsOf(operations, kind).find((r) => r.id === editingId) ?? null;
  const current = editing ? JSON.stringify(fieldsOf(editing)) : '';
  const stale = editing !== null && base !== '' && base !== current;
  useEffect(() => {
    if (!stale || !editing) return;
    // The record as this form's own save sent it (its answer lost): the edit goes on from there.
    if (current === sent) return setKept({ ...kept, base: current }, true);
    setKept({ ...kept, ...fieldsOf(editing), base: current }, true);
    setChanged(true);
  });
  // A kept edit while the records are not loaded: saved now, it would be a copy of the record.
  const waiting = editingId !== '' && (operations === null || stale);
  return {
    form: fields as unknown as Fields,
    setForm: (change: Fields) => setKept({ ...kept, ...change }),
    editing,
    waiting,
    changed,
    // Fields beside the record's own (a goal's form keeps the month it shows) come in `extra`.
    edit: (record: OperationRecord, extra: Partial<Fields> = {}) => {
      const from = fieldsOf(record);
      setChanged(false);
      setKept({ ...empty, ...from, ...extra, editing: record.id, base: JSON.stringify(from) });
    },
    // An empty form again (a goal's form keeps the month it shows), kept at once: the record
    // saved, or the edit cancelled, is not offered again.
    reset: (change: Partial<Fields> = {}) => {
      setChanged(false);
      setKept({ ...empty, ...change }, true);
    },
    // Saves the record of the form, remembering what an edit sent until its answer comes.
    save: (record: OperationRecord) => {
      if (editing) setKept({ ...kept, sent: JSON.stringify(fieldsOf(record)) }, true);
      return saveRecords([record]);
    },
    // The id of the new record being saved, chosen at its first save and kept at once, so a save
    // again after a lost answer and a restart is still the same record.
    idOfNew: () => {
      if (recordId !== '') return recordId;
      const id = newId(prefix);
      setKept({ ...kept, recordId: id }, true);
      return id;
    },
  };
}

const EMPTY_GOAL = { title: '', metric: 'views', target: '', weight: '1', month: '', ...FORM_META };
const goalFields = (g: OperationRecord) => ({ title: str(g.title), metric: str(g.metric) || 'views', target: String(num(g.target)), weight: String(num(g.weight) || 1) });

// Where a goal's figure taken from captures comes from: the days they cover, or why none counts.
export function capturedPeriod(figure: GoalFigure, t: Translate): string {
  if (figure.outside && figure.from !== 'captures') return t('This month’s captures cover mostly days before it and are not counted');
  if (figure.from !== 'captures') return '';
  const period = figure.first === figure.day ? t('From captures of {day}', { day: figure.day }) : t('From captures of {first} to {last}', { first: figure.first, last: figure.day });
  return figure.outside ? `${period} · ${t('Some stores’ captures cover mostly days before this month and are not counted')}` : period;
}

// A goal's figure as the page says it: recorded, or taken from the captures of the days named.
function FigureOf({ goal, figure }: { goal: OperationRecord; figure: GoalFigure }) {
  const { t } = useLocale();
  const period = capturedPeriod(figure, t);
  return (
    <span className="muted" data-figure={str(goal.title)}>
      {figure.value === null ? '—' : figure.value.toLocaleString()} / {num(goal.target).toLocaleString()}
      {period ? ` · ${period}` : ''}
    </span>
  );
}

export function GoalsPage() {
  const { t } = useLocale();
  const { operations, month, saveRecords } = useCenter();
  const read = useAnalytics(true);
  const captures = [...capturesOf(read.state), ...dailyCaptures(operations)];
  // Achieved figures typed for goals, by goal, until they are recorded.
  const [achieved, setAchieved] = useState<Record<string, string>>({});
  const [figureError, setFigureError] = useState('');
  const recordFigure = async (goal: OperationRecord) => {
    const typed = (achieved[goal.id] ?? '').trim();
    // Digits only: Number() would also take "0x10" or "1e3" as figures the user did not write.
    if (!/^\d+(\.\d+)?$/.test(typed)) return setFigureError(t('Enter an achieved figure of zero or more.'));
    const value = Number(typed);
    if (value > Number.MAX_SAFE_INTEGER) return setFigureError(t('This figure is too large to record.'));
    setFigureError('');
    if (await saveRecords([{ ...goal, actual: value, recordedAt: dayOf(new Date()) }])) setAchieved(({ [goal.id]: _done, ...rest }) => rest);
  };
  // The goal being edited: its save is the next version of the same goal. The month shown is kept
  // with the form, so a goal typed for next month is saved there after the page was left.
  const { form, setForm, editing, waiting, changed, edit: editRecord, reset, idOfNew, save: saveRecord } = useRecordForm('goal-form', 'goal', 'goal', EMPTY_GOAL, goalFields);
  const setShown = (value: string) => setForm({ ...form, month: value });
  const [error, setError] = useState('');
  // Next month can be planned ahead, last month still recorded.
  const months = monthChoices(month, 1, 1, recordsOf(operations, 'goal').map((g) => str(g.month)));
  // A month kept from an earlier visit counts only while it can still be chosen.
  const shown = months.includes(form.month) ? form.month : month;
  const goals = recordsOf(operations, 'goal').filter((g) => str(g.month) === shown);

  const save = async () => {
    const target = Number(form.target);
    const weight = Number(form.weight);
    if (form.title.trim() === '' || !Number.isFinite(target) || target <= 0) {
      setError(t('Enter a goal name and a target above zero.'));
      return;
    }
    if (!Number.isFinite(weight) || weight <= 0) {
      setError(t('Enter a weight above zero.'));
      return;
    }
    setError('');
    const goal = editing
      ? { ...editing, title: form.title.trim(), metric: form.metric, target, weight, version: (num(editing.version) || 1) + 1 }
      : { id: idOfNew(), kind: 'goal', month: shown, title: form.title.trim(), metric: form.metric, target, weight, version: 1 };
    const ok = await saveRecord(goal as OperationRecord);
    if (ok) reset({ month: form.month });
  };

  const edit = (g: OperationRecord) => editRecord(g, { month: form.month });

  return (
    <div>
      <PageHead title="Operating goals" text="Goals by month; each saved change is a new version.">
        <select className="vinput" aria-label={t('Month')} value={shown} onChange={(e) => setShown(e.target.value)}>
          {months.map((m) => <option key={m} value={m}>{m}</option>)}
        </select>
      </PageHead>
      <OperationsState />
      <AnalyticsNotice analytics={read} />
      <div className="vlist">
        {operations && goals.length === 0 ? <div className="card vempty">{t('No goal for this month yet.')}</div> : null}
        {goals.map((g) => (
          <div key={g.id} className="card vrow mkt-wrap" data-goal={str(g.title)}>
            <div className="vrow-main">
              <div className="vrow-title">{str(g.title)}</div>
              <div className="vrow-sub">{metricLabel(str(g.metric), t)} · {t('Weight')} {num(g.weight) || 1} · {t('Version {n}', { n: num(g.version) || 1 })}</div>
              <div className="mkt-bar"><span style={{ width: `${Math.min(100, ((goalFigure(g, captures).value ?? 0) / Math.max(1, num(g.target))) * 100)}%` }} /></div>
            </div>
            <FigureOf goal={g} figure={goalFigure(g, captures)} />
            <input className="vinput mkt-figure" inputMode="numeric" placeholder={t('Achieved')} aria-label={t('Achieved figure of {goal}', { goal: str(g.title) })} value={achieved[g.id] ?? ''} onChange={(e) => setAchieved({ ...achieved, [g.id]: e.target.value })} />
            <button className="btn small" onClick={() => void recordFigure(g)} disabled={(achieved[g.id] ?? '').trim() === ''}>{t('Record achieved figure')}</button>
            <button className="btn small" onClick={() => edit(g)}>{t('Edit')}</button>
          </div>
        ))}
      </div>
      {figureError ? <div className="notice error" role="alert">{figureError}</div> : null}
      <div className="card vform vsection">
        <h2>{editing ? t('Edit goal {name} (next version {n})', { name: str(editing.title), n: (num(editing.version) || 1) + 1 }) : t('Record a goal')}</h2>
        <div className="vform-row">
          <label className="field">{t('Goal')}<input className="vinput" value={form.title} onChange={(e) => setForm({ ...form, title: e.target.value })} /></label>
          <label className="field">{t('Metric')}
            <select className="vinput" value={form.metric} onChange={(e) => setForm({ ...form, metric: e.target.value })}>
              {['views', 'followers', 'likes', 'payment_amount', 'orders'].map((m) => <option key={m} value={m}>{metricLabel(m, t)}</option>)}
            </select>
          </label>
          <label className="field">{t('Target')}<input className="vinput" inputMode="numeric" value={form.target} onChange={(e) => setForm({ ...form, target: e.target.value })} /></label>
          <label className="field">{t('Weight')}<input className="vinput" inputMode="numeric" value={form.weight} onChange={(e) => setForm({ ...form, weight: e.target.value })} /></label>
        </div>
        {changed ? <div className="notice" role="status">{t(RECORD_CHANGED)}</div> : null}
        {error ? <div className="notice error" role="alert">{error}</div> : null}
        <div className="vrow">
          <button className="btn primary" onClick={save} disabled={waiting}>{t('Save goal')}</button>
          {editing ? <button className="btn" onClick={() => reset({ month: form.month })}>{t('Cancel')}</button> : null}
        </div>
      </div>
    </div>
  );
}

// Platform figures by name, in the page's language: the Chinese names are those the platforms'
// own dashboards use.
const METRIC_LABELS: Readonly<Record<string, string>> = {
  views: 'Views', likes: 'Likes', comments: 'Comments', shares: 'Shares', followers: 'Total followers', new_followers: 'New followers',
  visitors: 'Visitors', payment_amount: 'Payment amount', orders: 'Paid orders', conversion_rate: 'Payment conversion rate', refund_rate: 'Refund rate',
};

export function metricLabel(metric: string, t: (text: string) => string): string {
  const label = ownValue(METRIC_LABELS, metric);
  return label === undefined ? metric : t(label);
}

// A capture's period as the page says it.
export function periodLabel(days: number, t: (text: string) => string): string {
  return t(days === 7 ? 'Last 7 days' : 'Last 30 days');
}

const EMPTY_PROFILE = { title: '', platform: '', positioning: '', audience: '', ...FORM_META };
const profileFields = (p: OperationRecord) => ({ title: str(p.title), platform: str(p.platform), positioning: str(p.positioning), audience: str(p.audience) });

export function ProfilesPage() {
  const { t } = useLocale();
  const { operations } = useCenter();
  const profiles = recordsOf(operations, 'profile');
  const { form, setForm, editing, waiting, changed, edit, reset, idOfNew, save: saveRecord } = useRecordForm('profile-form', 'profile', 'profile', EMPTY_PROFILE, profileFields);
  const [error, setError] = useState('');

  const save = async () => {
    if (form.title.trim() === '') return setError(t('Enter the account’s name.'));
    setError('');
    const fields = { title: form.title.trim(), platform: form.platform.trim(), positioning: form.positioning.trim(), audience: form.audience.trim() };
    const record = editing ? { ...editing, ...fields, id: str(editing.id), kind: 'profile' } : { id: idOfNew(), kind: 'profile', ...fields };
    if (await saveRecord(record)) reset();
  };

  return (
    <div>
      <PageHead title="Operating profiles" text="Positioning and audience of each brand account." />
      <OperationsState />
      {operations && profiles.length === 0 ? <div className="card vempty">{t('No operating profile yet. Add one for each brand account below.')}</div> : null}
      <div className="vgrid">
        {profiles.map((p) => (
          <div key={p.id} className="card vcard" data-profile={str(p.title)}>
            <div className="vcard-head"><span className="glyph mkt-glyph">{str(p.title).charAt(0)}</span><h3>{str(p.title)}</h3></div>
            <p>{str(p.positioning)}</p>
            <div className="vcard-foot">
              <span className="muted">{str(p.audience)}</span><span className="label unknown">{platformName(str(p.platform))}</span>
              <button className="btn small" onClick={() => edit(p)}>{t('Edit')}</button>
            </div>
          </div>
        ))}
      </div>
      <div className="card vform vsection">
        <h2>{editing ? t('Edit profile {name}', { name: str(editing.title) }) : t('Add a profile')}</h2>
        <div className="vform-row">
          <label className="field">{t('Account name')}<input className="vinput" value={form.title} onChange={(e) => setForm({ ...form, title: e.target.value })} /></label>
          <label className="field">{t('Platform')}<input className="vinput" value={form.platform} onChange={(e) => setForm({ ...form, platform: e.target.value })} /></label>
        </div>
        <label className="field">{t('Positioning')}<textarea value={form.positioning} onChange={(e) => setForm({ ...form, positioning: e.target.value })} /></label>
        <label className="field">{t('Audience')}<input className="vinput" value={form.audience} onChange={(e) => setForm({ ...form, audience: e.target.value })} /></label>
        {changed ? <div className="notice" role="status">{t(RECORD_CHANGED)}</div> : null}
        {error ? <div className="notice error" role="alert">{error}</div> : null}
        <div className="vrow">
          <button className="btn primary" onClick={save} disabled={waiting}>{t('Save profile')}</button>
          {editing ? <button className="btn" onClick={() => reset()}>{t('Cancel')}</button> : null}
        </div>
      </div>
    </div>
  );
}

const TIERS: Record<string, string> = { direct: 'Direct competitor', indirect: 'Indirect competitor' };

const EMPTY_COMPETITOR = { title: '', brand: '', product: '', tier: 'direct', category: '', frequency: 'monthly', link: '', ...FORM_META };
const competitorFields = (c: OperationRecord) => ({
  title: str(c.title), brand: str(c.brand), product: str(c.product), tier: str(c.tier) || 'direct', category: str(c.category),
  frequency: str(c.frequency) || 'monthly', link: Array.isArray(c.links) ? c.links.map(String).join(' ') : '',
});

export function ResearchPage() {
  const { t } = useLocale();
  const dialogs = usePageDialogs();
  const { operations, saveRecords, startTask } = useCenter();
  const stopped = useStartStopped();
  // The competitor being edited keeps its id and evidence.
  const { form, setForm, editing, waiting, changed, edit, reset, idOfNew, save: saveRecord } = useRecordForm('competitor-form', 'competitor', 'comp', EMPTY_COMPETITOR, competitorFields);
  const [error, setError] = useState('');
  const competitors = recordsOf(operations, 'competitor');

  const add = async () => {
    if (form.title.trim() === '') return setError(t('Enter the competitor’s name.'));
    const links = form.link.split(/\s+/).filter(Boolean);
    if (links.some((l) => !isCompetitorLink(l))) return setError(t(LINK_MESSAGE));
    setError('');
    const { link: _link, ...rest } = form;
    const record = editing
      ? { ...editing, ...rest, title: form.title.trim(), links }
      : { id: idOfNew(), kind: 'competitor', ...rest, title: form.title.trim(), links, evidence: [] };
    const ok = await saveRecord(record);
    if (ok) reset();
  };

  // Removing archives the record: the history keeps it, the page no longer shows it.
  const remove = async (c: OperationRecord) => {
    if (!(await dialogs.confirm(t('Remove this item? Its history will be retained.'), 'Remove'))) return;
    void saveRecords([{ ...c, archived: true }]);
  };

  // A research task for a competitor, kept for the account the page shows and that competitor:
  // pressed again while it is on its way (from this page or one left since) it starts no second
  // task, and once another account has signed in it starts none with this account's competitor.
  const [shownFor] = useState(currentIdentity);
  const [starting, setStarting] = useState<string | null>(null);
  const [startError, setStartError] = useState('');
  const refresh = async (c: OperationRecord) => {
    setStartError('');
    setStarting(c.id);
    const research = () =>
      startTask({
        key: 'research',
        title: 'Competitor research',
        group: 'account',
        instructions: t(
          'Collect dated public evidence for the competitor {name} ({frequency}). Only observed public fields; mark every gap. Deliver it as the file "marketing-analysis.json" with "competitor": "{id}" and a list "evidence", each item {"date" (YYYY-MM-DD), "text", "gap"}.',
          { name: str(c.title), frequency: str(c.frequency), id: c.id },
        ),
        creationType: 'research',
        sources: Array.isArray(c.links) ? c.links.map(String) : [],
      });
    try {
      // Its limit covers the references handed over, which have their own.
      await sendKept(startScope(shownFor, 'research', [c.id]), research, { timeoutMs: 2 * KEPT_TIME_LIMIT_MS });
    } catch (e) {
      setStartError(e instanceof AccountChangedError ? stopped() : presentFailure('The task was not started.', e, t));
    } finally {
      setStarting((id) => (id === c.id ? null : id));
    }
  };

  return (
    <div>
      <PageHead title="Competitor research" text="Refresh opens a research project. Review and adopt its dated evidence before the dashboard changes." />
      <div className="notice mkt-limits">
        <div>{t('Only observed public fields are included. Sales, conversion, advertising spend and private audiences remain unavailable.')}</div>
        <div>{t('Research frequency is included in the project brief. Automatic recurring collection is unavailable.')}</div>
      </div>
      <OperationsState />
      {startError ? <div className="notice error" role="alert">{startError}</div> : null}
      <div className="vlist vsection">
        {competitors.map((c) => (
          <div key={c.id} className="card vrow mkt-competitor">
            <div className="vrow-main">
              <div className="vrow-title">{str(c.title)} <span className={`label ${c.tier === 'direct' ? 'attention' : 'unknown'}`}>{t(ownValue(TIERS, str(c.tier)) ?? 'Direct competitor')}</span></div>
              <div className="vrow-sub">{[str(c.brand), str(c.product), str(c.category)].filter(Boolean).join(' · ')}</div>
              {Array.isArray(c.evidence) && c.evidence.length > 0 ? (
                <ul className="mkt-evidence">
                  {c.evidence.map((e, i) => {
                    const item = (e ?? {}) as Record<string, unknown>;
                    return <li key={i}><span className="muted">{str(item.date)}</span> {str(item.text)} {item.gap ? <em>({t('Gap')}: {str(item.gap)})</em> : null}</li>;
                  })}
                </ul>
              ) : <div className="vrow-sub">{t('No evidence yet')}</div>}
            </div>
            <button className="btn small" onClick={() => void refresh(c)} disabled={starting === c.id}><Icon name="RefreshCw" size={14} />{t('Refresh public data')}</button>
            <button className="btn small" onClick={() => edit(c)}>{t('Edit')}</button>
            <button className="btn small" onClick={() => remove(c)}>{t('Remove')}</button>
          </div>
        ))}
      </div>
      <div className="card vform vsection">
        <h2>{editing ? t('Edit competitor {name}', { name: str(editing.title) }) : t('Add a competitor')}</h2>
        <div className="vform-row">
          <label className="field">{t('Name')}<input className="vinput" value={form.title} onChange={(e) => setForm({ ...form, title: e.target.value })} /></label>
          <label className="field">{t('Brand')}<input className="vinput" value={form.brand} onChange={(e) => setForm({ ...form, brand: e.target.value })} /></label>
          <label className="field">{t('Product')}<input className="vinput" value={form.product} onChange={(e) => setForm({ ...form, product: e.target.value })} /></label>
        </div>
        <div className="vform-row">
          <label className="field">{t('Tier')}
            <select className="vinput" value={form.tier} onChange={(e) => setForm({ ...form, tier: e.target.value })}>
              <option value="direct">{t('Direct competitor')}</option>
              <option value="indirect">{t('Indirect competitor')}</option>
            </select>
          </label>
          <label className="field">{t('Category')}<input className="vinput" value={form.category} onChange={(e) => setForm({ ...form, category: e.target.value })} /></label>
          <label className="field">{t('Review frequency')}
            <select className="vinput" value={form.frequency} onChange={(e) => setForm({ ...form, frequency: e.target.value })}>
              <option value="weekly">{t('Weekly')}</option><option value="biweekly">{t('Every two weeks')}</option><option value="monthly">{t('Monthly')}</option>
            </select>
          </label>
          <label className="field">{t('Public link')}<input className="vinput" value={form.link} onChange={(e) => setForm({ ...form, link: e.target.value })} /></label>
        </div>
        {changed ? <div className="notice" role="status">{t(RECORD_CHANGED)}</div> : null}
        {error ? <div className="notice error" role="alert">{error}</div> : null}
        <div className="vrow">
          <button className="btn primary" onClick={add} disabled={waiting}>{t(editing || waiting ? 'Save competitor' : 'Add competitor')}</button>
          {editing ? <button className="btn" onClick={() => reset()}>{t('Cancel')}</button> : null}
        </div>
      </div>
      {dialogs.element}
    </div>
  );
}

export function PlansPage() {
  const { t } = useLocale();
  const dialogs = usePageDialogs();
  const { operations, saveRecords } = useCenter();
  const plans = [...recordsOf(operations, 'plan')].sort((a, b) => str(a.date).localeCompare(str(b.date)));
  // The plan whose new date is being chosen, with the date typed.
  const [moving, setMoving] = useState<{ id: string; date: string } | null>(null);
  const [error, setError] = useState('');
  // A plan is published by hand once its work is out; the review counts it from then on.
  const publish = (p: OperationRecord) => void saveRecords([{ ...p, status: 'published', publishedAt: dayOf(new Date()) }]);
  const reschedule = async (p: OperationRecord) => {
    if (!moving || !isDay(moving.date)) return setError(t('Choose the new date of the plan item.'));
    setError('');
    if (await saveRecords([{ ...p, date: moving.date, rescheduledFrom: str(p.date) }])) setMoving(null);
  };
  // Dropping archives the plan: the history keeps it, the month's review no longer counts it.
  const drop = async (p: OperationRecord) => {
    if (!(await dialogs.confirm(t('Remove this item? Its history will be retained.'), 'Remove'))) return;
    void saveRecords([{ ...p, archived: true }]);
  };
  return (
    <div>
      <PageHead title="Content planning" text="Dated plan items for each platform." />
      <OperationsState />
      {error ? <div className="notice error" role="alert">{error}</div> : null}
      <div className="vlist">
        {operations && plans.length === 0 ? <div className="card vempty">{t('No plan items yet.')}</div> : null}
        {plans.map((p) => (
          <div key={p.id} className="card vrow mkt-wrap" data-plan={str(p.title)}>
            <span className="mkt-date">{str(p.date)}</span>
            <div className="vrow-main"><div className="vrow-title">{str(p.title)}</div><div className="vrow-sub">{platformName(str(p.platform))}</div></div>
            <span className={`label ${p.status === 'published' ? 'configured' : 'addable'}`}>{t(p.status === 'published' ? 'Published' : 'Planned')}</span>
            {p.status === 'published' ? null : moving?.id === p.id ? (
              <>
                <input className="vinput" type="date" aria-label={t('New date of {plan}', { plan: str(p.title) })} value={moving.date} onChange={(e) => setMoving({ id: p.id, date: e.target.value })} />
                <button className="btn small primary" onClick={() => void reschedule(p)}>{t('Save date')}</button>
                <button className="btn small" onClick={() => setMoving(null)}>{t('Cancel')}</button>
              </>
            ) : (
              <>
                <button className="btn small" onClick={() => publish(p)}>{t('Mark as published')}</button>
                <button className="btn small" onClick={() => setMoving({ id: p.id, date: str(p.date) })}>{t('Reschedule')}</button>
                <button className="btn small" onClick={() => drop(p)}>{t('Drop')}</button>
              </>
            )}
          </div>
        ))}
      </div>
      {dialogs.element}
    </div>
  );
}

// What the month's review says beyond its figures, from the records and captures: the platforms
// whose data lag, the evidence it rests on with its limits, and what to do next.
// Until the analytics are read (or when they could not be), no account is said to lag and no goal
// to lack a figure the captures may well hold.
export function reviewFindings(operations: Operations | null, analytics: Analytics | null, month: string, today: string, t: Translate, read = analytics !== null) {
  const { goals, plans, figure } = monthSummary(operations, month, capturesOf(analytics));
  const accounts = (analytics?.platforms ?? []).filter((p) => p.connected && p.kind !== 'ad');
  const latest = (account: AnalyticsPlatform) =>
    (analytics?.captures ?? []).filter((c) => captureOf(account, c)).map((c) => c.last_day).sort().at(-1);
  const yesterday = new Date(Date.parse(`${today}T00:00:00Z`) - 86_400_000).toISOString().slice(0, 10);
  const delayed = accounts.filter((p) => (latest(p) ?? '') < yesterday);
  const late = plans.filter((p) => p.status !== 'published' && str(p.date) < today);
  const receipts = recordsOf(operations, 'publication').filter((p) => str(p.date).startsWith(month));
  const evidence = [
    ...accounts.filter((p) => latest(p)).map((p) => t('{platform}: captures up to {day}', { platform: accountLabel(p), day: latest(p)! })),
    // Records not loaded count nothing: no receipt count is said then.
    ...(operations ? [t(receipts.length === 1 ? '1 publication receipt this month' : '{count} publication receipts this month', { count: receipts.length })] : []),
    ...(read ? goals.filter((g) => figure(g).value === null).map((g) => t('No figure recorded yet for {goal}', { goal: str(g.title) })) : []),
    ...(read ? [] : [t('Capture figures are not read: figures taken from captures are missing from this review.')]),
    ...goals.filter((g) => figure(g).from === 'captures' || figure(g).outside).map((g) => t('{goal}: {period}', { goal: str(g.title), period: capturedPeriod(figure(g), t) })),
    ...delayed.map((p) => (latest(p) ? t('{platform}: data delayed since {day}', { platform: accountLabel(p), day: latest(p)! }) : t('{platform}: no capture yet', { platform: accountLabel(p) }))),
  ];
  const next = [
    ...goals.filter((g) => num(g.target) > 0 && (figure(g).value ?? 0) < num(g.target) && (read || figure(g).value !== null)).map((g) => (figure(g).value === null
      ? t('Record the achieved figure of {goal}', { goal: str(g.title) })
      : t('Close the gap on {goal}: {actual} of {target}', { goal: str(g.title), actual: figure(g).value!, target: num(g.target) }))),
    ...late.map((p) => t('Publish or reschedule {plan} (planned {date})', { plan: str(p.title), date: str(p.date) })),
    ...delayed.map((p) => t('Refresh the data of {platform}', { platform: accountLabel(p) })),
  ];
  return { delayed: delayed.map((p) => accountLabel(p)), evidence, next };
}

type Translate = (text: string, values?: Record<string, string | number>) => string;

export function ReviewsPage() {
  const { t } = useLocale();
  const dialogs = usePageDialogs();
  const { operations, month: current, saveRecords } = useCenter();
  const analytics = useAnalytics(true);
  const { state } = analytics;
  // The capture figures as read; until then (or when the read failed) the review is not whole, and
  // is not confirmed. Company analytics that are unavailable are a lasting state: the review says so.
  const read = state !== null;
  const [message, setMessage] = useState('');
  // The month just ended is archived in the days after it: any month can be chosen.
  const [month, setMonth] = useState(current);
  const { goals, plans, published, attainment } = monthSummary(operations, month, capturesOf(state));
  const archived = recordsOf(operations, 'review').sort((a, b) => str(b.month).localeCompare(str(a.month)));
  const months = monthChoices(current, 2, 0, [...recordsOf(operations, 'goal').map((g) => str(g.month)), ...archived.map((r) => str(r.month))]).filter((m) => m <= current);
  const findings = reviewFindings(operations, state && state !== 'unavailable' ? state : null, month, dayOf(new Date()), t, state !== null && state !== 'unavailable');

  const confirm = async () => {
    if (goals.length === 0) return setMessage(t('No goal for this month. Record a goal before archiving a review.'));
    if (!read) return;
    // A confirmed snapshot is the month's record: it is replaced only when the user says so.
    if (archived.some((r) => r.id === `review-${month}`) && !(await dialogs.confirm(t('The review of {month} was confirmed before. Replace that snapshot with the review as it stands now?', { month })))) return;
    const ok = await saveRecords([{
      id: `review-${month}`, kind: 'review', month, title: `${month} ${t('operations review')}`, attainment, execution: plans.length ? published / plans.length : null, published,
      delayed: findings.delayed.length, evidence: findings.evidence, next: findings.next.join('; '), confirmed: true,
    }]);
    setMessage(ok ? t('Monthly snapshot confirmed.') : '');
  };

  const rows: Array<[string, string]> = [
    ['Weighted attainment', percent(attainment)],
    ['Content execution', plans.length ? percent(published / plans.length) : '—'],
    ['Published plans', operations ? `${published} / ${plans.length}` : '—'],
    ['Delayed data', state === null || state === 'unavailable' ? '—' : findings.delayed.length === 0 ? t('None') : findings.delayed.join(', ')],
  ];
  return (
    <div>
      <PageHead title="Review archive" text="The monthly operations review, archived as confirmed snapshots.">
        <select className="vinput" aria-label={t('Month')} value={month} onChange={(e) => { setMonth(e.target.value); setMessage(''); }}>
          {months.map((m) => <option key={m} value={m}>{m}</option>)}
        </select>
        <button className="btn primary" onClick={confirm} disabled={!operations || !read}>{t('Confirm monthly snapshot')}</button>
      </PageHead>
      {message ? <div className="notice" role="status">{message}</div> : null}
      <OperationsState />
      <AnalyticsNotice analytics={analytics} />
      {state === null && analytics.error !== '' ? <div className="muted">{t('Read the capture figures again before confirming this month’s snapshot.')}</div> : null}
      <div className="card vdetail vsection">
        <h2>{month}</h2>
        <div className="mkt-tiles">
          {rows.map(([label, value]) => <div key={label} className="mkt-tile"><div className="mkt-tile-value">{value}</div><div className="muted">{t(label)}</div></div>)}
        </div>
        <h3>{t('Evidence and limitations')}</h3>
        <ul className="mkt-evidence" aria-label={t('Evidence and limitations')}>{findings.evidence.map((line) => <li key={line}>{line}</li>)}</ul>
        <h3>{t('Next actions')}</h3>
        {!operations ? null : findings.next.length === 0 ? <p className="muted">{t('No action needed: every goal is on track.')}</p> : (
          <ul className="mkt-evidence" aria-label={t('Next actions')}>{findings.next.map((line) => <li key={line}>{line}</li>)}</ul>
        )}
      </div>
      <section className="vsection">
        <h2>{t('Confirmed snapshots')}</h2>
        <div className="vlist">
          {archived.map((r) => (
            <div key={r.id} className="card vrow">
              <div className="vrow-main"><div className="vrow-title">{str(r.title)}</div><div className="vrow-sub">{str(r.next)}</div></div>
              <span className="muted">{t('Weighted attainment')} {percent(typeof r.attainment === 'number' ? r.attainment : null)}</span>
            </div>
          ))}
        </div>
      </section>
      {dialogs.element}
    </div>
  );
}
