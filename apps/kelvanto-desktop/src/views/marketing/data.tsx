// Data pages: social accounts and stores from the service's analytics snapshot with the native
// refresh, paid-media reports imported by hand, and the capture history.
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { currentIdentity } from '../../api/client';
import { useFrame } from '../../frame/FrameContext';
import { useAccountReload } from '../../frame/PageEventsContext';
import { failedWith, presentFailure } from '../../api/errors';
import { rejectionMessage } from '../../i18n/errorText';
import { useLocale } from '../../i18n/LocaleContext';
import { usePageDialogs } from '../../ui/PageDialog';
import { BrowserError, CAPTURE_PLATFORMS, isBrowserDetail, marketingBrowser, newViewId, offeredPeriods, periodOfLastDays, synchronize, type Bounds, type BrowserAnswer, type Capture } from '../../native/marketingBrowser';
import { Icon } from '../../ui/Icon';
import { ownValue } from '../../util/own';
import { recordsOf, str, useCenter } from './center';
import { ANALYTICS_UNAVAILABLE, captureOf, getAnalytics, type Analytics, type AnalyticsPlatform } from './marketingApi';
import { metricLabel, periodLabel } from './operations';
import { LoadFailure, OperationsState, PageHead } from './pages';
import { FileChoice } from '../../ui/FileChoice';
import { campaignChanges, heldImports, importChanges, planImport, readReport, remap, removalChanges, REPORT_SOURCE, REQUIRED_FIELDS, OPTIONAL_FIELDS, type AdRecord, type HeldImport, type ImportPreview, type PaidField } from './paidMedia';
import { monthOf, type OperationRecord } from './rules';

const PLATFORM_NAMES: Record<string, string> = {
  douyin: '抖音', xiaohongshu: '小红书', channels: '视频号', taobao: '淘宝', jd: '京东', pinduoduo: '拼多多',
};

export function platformName(id: string): string {
  return ownValue(PLATFORM_NAMES, id) ?? id;
}

// An account or store as the user knows it: its platform and, when it has one, its name.
export function accountLabel(account: AnalyticsPlatform): string {
  return account.name === '' ? platformName(account.platform) : `${platformName(account.platform)} · ${account.name}`;
}

// A capture whose last day lies further back than its own period no longer describes it.
function outsideRange(capture: Capture, now: number = Date.now()): boolean {
  return (now - Date.parse(`${capture.last_day}T00:00:00Z`)) / 86_400_000 > capture.days;
}

function formatMetric(key: string, value: number | null | undefined): string {
  if (value === null || value === undefined) return '—';
  if (key.endsWith('_rate')) return `${(value * 100).toFixed(1)}%`;
  if (key === 'payment_amount') return `¥${value.toLocaleString()}`;
  return value.toLocaleString();
}

// Read again on Retry, and when the account, its policy or the service changed (back after a
// restart, what was read before it stopped may be stale or a failure of that moment).
export function useAnalytics(history: boolean) {
  const { t } = useLocale();
  const [state, setState] = useState<Analytics | 'unavailable' | null>(null);
  const [error, setError] = useState('');
  const [generation, setGeneration] = useState(0);
  const accountReload = useAccountReload();
  useEffect(() => {
    const abort = new AbortController();
    getAnalytics(history, abort.signal)
      .then((answer) => !abort.signal.aborted && (setState(answer), setError('')))
      .catch((e: unknown) => !abort.signal.aborted && setError(presentFailure('The analytics could not be loaded.', e, t)));
    return () => abort.abort();
  }, [history, generation, accountReload, t]);
  return { state, error, reload: useCallback(() => setGeneration((g) => g + 1), []) };
}

// Why figures taken from captures are missing where a page shows them: the analytics read failed
// (with Retry), or the company's analytics are unavailable. Said once the records are there: until
// then the page says why they are not.
export function AnalyticsNotice({ analytics }: { analytics: ReturnType<typeof useAnalytics> }) {
  const { t } = useLocale();
  const { operations } = useCenter();
  if (operations === null) return null;
  if (analytics.state === 'unavailable') return <div className="notice warn" role="alert">{t(ANALYTICS_UNAVAILABLE)}</div>;
  return <LoadFailure error={analytics.state === null ? analytics.error : ''} retry={analytics.reload} />;
}

// Every capture an analytics answer holds, those of the history included.
// The snapshot's captures and history, each naming the account or store it is of by id where the
// snapshot lists that one alone under its name: a daily capture record that names the account by
// id is then of the same account, not another one.
export function capturesOf(state: Analytics | 'unavailable' | null): Capture[] {
  if (!state || state === 'unavailable') return [];
  return [...state.captures, ...state.history].map((c) => {
    if (str(c.account_id) !== '') return c;
    const of = state.platforms.filter((p) => captureOf(p, c));
    return of.length === 1 ? { ...c, account_id: of[0]!.id } : c;
  });
}

// Refusals of the desktop browser that mean something to the user, each with its own sentence;
// "company_unavailable" shows the company-analytics-unavailable state instead.
const REFRESH_REFUSALS: Readonly<Record<string, string>> = {
  access: 'This account cannot read the platform’s analytics. Sign in with an account that has access, then refresh again.',
  sync_access: 'This account cannot read the platform’s analytics. Sign in with an account that has access, then refresh again.',
  no_metrics: 'The platform returned no figures for this account and period.',
  sync_limit: 'The platform limits how often its data can be read. Wait a while, then refresh again.',
  sync_store_unavailable: 'The platform’s store analytics are unavailable for this account.',
  unsupported: 'The platform does not offer this period. Choose “Last 7 days” to refresh it.',
  // The desktop gave up waiting for the platform's page to finish loading.
  page_loading: 'The platform page is still loading. Try again when it has loaded.',
};

export function refusalOf(error: unknown): 'unavailable' | string | null {
  if (!(error instanceof BrowserError)) return null;
  if (error.code === 'company_unavailable') return 'unavailable';
  return ownValue(REFRESH_REFUSALS, error.code) ?? null;
}

export const UNEXPECTED_PLATFORM = 'Unexpected analytics platform';
export const REFRESH_TIMED_OUT = 'Analytics refresh timed out';
const REFRESH_FAILED = 'The data was not refreshed.';
export const SEVEN_DAYS_ONLY = '{platform} offers the last 7 days only. Choose “Last 7 days” to refresh it.';
// How long opening, closing or signing out of the platform's page may take before it is given up.
export const OPEN_LIMIT_MS = 60_000;

const OVERLAYS = '[role="dialog"], [role="alertdialog"], [role="menu"]';

// Where the platform view may show: the area less one pixel on every side; none while the
// document is hidden, a dialog or menu covers the page, or less than a pixel is left.
export function viewBounds(area: HTMLElement | null): Bounds | null {
  if (!area || document.hidden || document.querySelector(OVERLAYS)) return null;
  const rect = area.getBoundingClientRect();
  const bounds = { x: rect.left + 1, y: rect.top + 1, width: rect.width - 2, height: rect.height - 2 };
  return bounds.width < 1 || bounds.height < 1 ? null : bounds;
}

// Keeps the view `viewId` placed over `area` while the page changes around it, as long as `open`
// names it. Once the refresh lets the view go, its close is under way: placing it is moot, and a
// placement that meets the closed view fails without news for the user.
function usePlatformViewLayout(viewId: string | null, open: RefObject<string | null>, area: RefObject<HTMLElement>, failed: (e: unknown) => void) {
  useEffect(() => {
    if (!viewId) return;
    let last: string | undefined;
    const place = () => {
      if (open.current !== viewId) return;
      const bounds = viewBounds(area.current);
      const key = JSON.stringify(bounds);
      if (key === last) return;
      last = key;
      marketingBrowser({ action: 'layout', view_id: viewId, bounds }).catch((e: unknown) => {
        // Not placed: the next change of the page places it again, even at the same bounds.
        if (last === key) last = undefined;
        if (open.current === viewId) failed(e);
      });
    };
    place();
    const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(place);
    if (area.current) resized?.observe(area.current);
    const changed = new MutationObserver(place);
    changed.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['role'] });
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    document.addEventListener('visibilitychange', place);
    return () => {
      resized?.disconnect();
      changed.disconnect();
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
      document.removeEventListener('visibilitychange', place);
    };
  }, [viewId, open, area, failed]);
}

function withinLimit<T>(step: Promise<T>, limit: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(REFRESH_TIMED_OUT)), limit);
  });
  return Promise.race([step, expired]).finally(() => clearTimeout(timer));
}

export function AnalyticsPage({ kind }: { kind: 'account' | 'store' }) {
  const { t } = useLocale();
  const { notify } = useFrame();
  const { state, error, reload } = useAnalytics(false);
  const [days, setDays] = useState<7 | 30>(7);
  const [refreshing, setRefreshing] = useState<string | null>(null);
  // The platform view in sight: to sign in while a refresh waits for it, or, on a platform whose
  // page the user captures (Taobao), signed in and ready for the period to be chosen and captured.
  const [shownView, setShownView] = useState<{ viewId: string; mode: 'signin' | 'capture'; platform: AnalyticsPlatform } | null>(null);
  const [capturing, setCapturing] = useState(false);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  // Said apart from the refresh's outcome, which stays in sight.
  const [closeFailed, setCloseFailed] = useState(false);
  const area = useRef<HTMLDivElement>(null);
  const openView = useRef<string | null>(null);
  const [companyUnavailable, setCompanyUnavailable] = useState(false);
  // What a refresh says when it ends is said in the language chosen by then: it may have been
  // changed while the refresh ran.
  const say = useRef({ notify, t });
  say.current = { notify, t };
  const fail = useCallback((e: unknown) => {
    const { t } = say.current;
    const refusal = refusalOf(e);
    if (refusal === 'unavailable') return setCompanyUnavailable(true);
    if (refusal !== null) return setMessage({ text: presentFailure(refusal, null, t), error: true });
    // The browser's failures and the refresh's own limits are sentences of their own; anything
    // else reads through the page's one error path.
    const limit = [REFRESH_TIMED_OUT, UNEXPECTED_PLATFORM].find((sentence) => failedWith(e, sentence));
    // A platform's reference of where its read failed means nothing alone: it follows the sentence.
    const browser = e instanceof BrowserError ? rejectionMessage(e, REFRESH_FAILED, t) : null;
    const text = limit ? presentFailure(limit, null, t) : browser === null ? presentFailure(REFRESH_FAILED, e, t) : isBrowserDetail(browser) ? [t(REFRESH_FAILED), browser].join('\n') : browser;
    setMessage({ text, error: true });
  }, []);
  usePlatformViewLayout(shownView?.viewId ?? null, openView, area, fail);

  // Leaving the page (and only that: not a change of language) stops a refresh under way and
  // closes a platform view that is still open over it; the refresh closes nothing more and says
  // nothing afterwards.
  const leaving = useRef<AbortSignal | null>(null);
  useEffect(() => {
    const left = new AbortController();
    leaving.current = left.signal;
    return () => {
      left.abort();
      const viewId = openView.current;
      openView.current = null;
      if (viewId) withinLimit(marketingBrowser({ action: 'close', view_id: viewId }), OPEN_LIMIT_MS).catch(() => say.current.notify(say.current.t('Could not close the marketing page')));
    };
  }, []);

  // What a synchronization or a capture brought, said with its figures; the accounts are read again.
  const reportResult = (result: BrowserAnswer, platform: AnalyticsPlatform) => {
    const captures: Capture[] = result.kind === 'captures' ? result.captures : result.kind === 'capture' ? [result.capture] : [];
    if (captures.some((c) => c.platform !== platform.platform)) throw new Error(UNEXPECTED_PLATFORM);
    const shown = captures.find((c) => c.days === days) ?? captures[0];
    const { t } = say.current;
    setMessage({ text: shown ? t('Synchronized {name}: {figures}', { name: shown.name, figures: Object.entries(shown.metrics).map(([k, v]) => `${metricLabel(k, t)} ${formatMetric(k, v)}`).join(' · ') }) : t('Synchronization completed.'), error: false });
    reload();
  };

  // Lets the platform view go: out of sight, then closed (a failed close is said apart).
  const closeView = async (viewId: string) => {
    setShownView((shown) => (shown?.viewId === viewId ? null : shown));
    if (openView.current !== viewId) return;
    openView.current = null;
    await withinLimit(marketingBrowser({ action: 'close', view_id: viewId }), OPEN_LIMIT_MS).catch(() => setCloseFailed(true));
  };

  // Opens the platform's page out of sight and synchronizes; when the platform asks the user to
  // sign in, the page shows there until the synchronization completes; then it is closed. A page
  // the user captures stays in sight, ready, until they capture it or cancel.
  const refresh = async (platform: AnalyticsPlatform) => {
    if (refreshing) return;
    setMessage(null);
    setCloseFailed(false);
    setCompanyUnavailable(false);
    if (!offeredPeriods(platform.platform).includes(days)) {
      const { t } = say.current;
      setMessage({ text: t(SEVEN_DAYS_ONLY, { platform: platformName(platform.platform) }), error: true });
      return;
    }
    setRefreshing(platform.id);
    const viewId = newViewId();
    openView.current = viewId;
    let ready = false;
    try {
      await withinLimit(marketingBrowser({ action: 'open', view_id: viewId, platform: platform.platform, bounds: { x: 0, y: 0, width: 0, height: 0 } }), OPEN_LIMIT_MS);
      // A page the user captures reads no period itself: its readiness is asked as the platform takes it.
      const asked = CAPTURE_PLATFORMS.has(platform.platform) ? 7 : days;
      const result = await synchronize(viewId, platform.platform, asked, undefined, undefined, (sync) => sync === 'login' && setShownView({ viewId, mode: 'signin', platform }), leaving.current ?? undefined);
      if (result.kind === 'sync') {
        ready = true;
        setShownView({ viewId, mode: 'capture', platform });
        return;
      }
      reportResult(result, platform);
    } catch (e) {
      if (!leaving.current?.aborted) fail(e);
    } finally {
      if (!ready) {
        await closeView(viewId);
        setRefreshing(null);
      }
    }
  };

  // Captures the platform page in front of the user as the chosen period; a failed capture leaves
  // the page in sight to be captured again.
  const capture = async () => {
    const shown = shownView;
    if (!shown || shown.mode !== 'capture' || capturing) return;
    setCapturing(true);
    setMessage(null);
    try {
      const result = await withinLimit(marketingBrowser({ action: 'capture', view_id: shown.viewId, name: shown.platform.name, period: periodOfLastDays(days) }), OPEN_LIMIT_MS);
      reportResult(result, shown.platform);
      await closeView(shown.viewId);
      setRefreshing(null);
    } catch (e) {
      if (!leaving.current?.aborted) fail(e);
    } finally {
      setCapturing(false);
    }
  };

  const cancelCapture = async () => {
    if (!shownView || capturing) return;
    await closeView(shownView.viewId);
    setRefreshing(null);
  };

  const signOut = async (platform: AnalyticsPlatform) => {
    if (refreshing) return;
    setRefreshing(platform.id);
    setMessage(null);
    // Given up, the sign-out may still be carried out: once the desktop answers, the accounts are
    // read again so they show what it did.
    let givenUp = false;
    const asked = marketingBrowser({ action: 'sign_out', view_id: newViewId(), platform: platform.platform });
    asked.then(() => givenUp && reload(), () => undefined);
    try {
      await withinLimit(asked, OPEN_LIMIT_MS);
      const { t } = say.current;
      setMessage({ text: t('Signed out of {platform}.', { platform: platformName(platform.platform) }), error: false });
      reload();
    } catch (e) {
      givenUp = failedWith(e, REFRESH_TIMED_OUT);
      fail(e);
    } finally {
      setRefreshing(null);
    }
  };

  const title = kind === 'account' ? 'Social accounts' : 'Store analytics';
  const platforms = state && state !== 'unavailable' ? state.platforms.filter((p) => p.kind === kind) : [];
  return (
    <div>
      <PageHead title={title} text={kind === 'account' ? 'Views, engagement and followers of the brand’s accounts.' : 'Visitors, payments and orders of the brand’s stores.'}>
        <div className="chips" role="group" aria-label={t('Period')}>
          {([7, 30] as const).map((d) => <button key={d} className={`chip ${days === d ? 'on' : ''}`} aria-pressed={days === d} onClick={() => setDays(d)}>{periodLabel(d, t)}</button>)}
        </div>
      </PageHead>
      <LoadFailure error={error} retry={reload} />
      {state === 'unavailable' || companyUnavailable ? <div className="notice warn" role="alert">{t(ANALYTICS_UNAVAILABLE)}</div> : null}
      {message ? <div className={`notice ${message.error ? 'error' : ''}`} role={message.error ? 'alert' : 'status'} data-sync-message>{message.text}</div> : null}
      {closeFailed ? <div className="notice error" role="alert">{t('Could not close the analytics refresh page')}</div> : null}
      {state === null && !error ? <div className="vempty">{t('Loading…')}</div> : null}
      {shownView?.mode === 'signin' ? (
        <section className="card mkt-signin" aria-label={t('Platform sign-in')}>
          <div className="muted">{t('Sign in to the platform below. The refresh continues once you are signed in.')}</div>
          <div ref={area} className="mkt-signin-area" data-signin-area />
        </section>
      ) : shownView?.mode === 'capture' ? (
        <section className="card mkt-signin" aria-label={t('Platform capture')}>
          <div className="vrow">
            <div className="muted vrow-main">{t('Signed in to {platform}. Choose “{period}” in the platform page below, then capture it.', { platform: platformName(shownView.platform.platform), period: periodLabel(days, t) })}</div>
            <button className="btn small primary" onClick={() => void capture()} disabled={capturing} data-capture>{capturing ? t('Capturing…') : t('Capture')}</button>
            <button className="btn small" onClick={() => void cancelCapture()} disabled={capturing}>{t('Cancel')}</button>
          </div>
          <div ref={area} className="mkt-signin-area" data-signin-area />
        </section>
      ) : null}
      <div className="mkt-platforms">
        {platforms.map((p) => {
          const capture = state && state !== 'unavailable' ? state.captures.find((c) => captureOf(p, c) && c.days === days) : undefined;
          return (
            <div key={p.id} className="card mkt-platform" data-platform={p.id}>
              <div className="mkt-platform-head">
                <span className="glyph mkt-glyph">{platformName(p.platform).charAt(0)}</span>
                <div className="vrow-main">
                  <div className="vrow-title">{platformName(p.platform)} · {p.name}</div>
                  <div className="vrow-sub">{capture ? (outsideRange(capture) ? t('Outside range') : t('Up to {day}', { day: capture.last_day })) : p.connected ? t('Awaiting data') : t('Not connected')}</div>
                </div>
                <button className="btn small" onClick={() => refresh(p)} disabled={refreshing !== null}>
                  <Icon name="RefreshCw" size={14} />{refreshing === p.id ? t('Refreshing…') : t('Refresh data')}
                </button>
                {p.connected ? <button className="btn small" onClick={() => signOut(p)} disabled={refreshing !== null}>{t('Sign out')}</button> : null}
              </div>
              {capture ? (
                <div className="mkt-metrics">
                  {Object.entries(capture.metrics).map(([key, value]) => (
                    <div key={key} className="mkt-metric"><div className="mkt-metric-value">{formatMetric(key, value)}</div><div className="muted">{metricLabel(key, t)}</div></div>
                  ))}
                </div>
              ) : <div className="muted mkt-nodata">{!offeredPeriods(p.platform).includes(days) ? t('This platform offers the last 7 days only.') : p.connected ? t('No data for this period') : t('Awaiting data')}</div>}
            </div>
          );
        })}
      </div>
    </div>
  );
}

export function HistoryPage() {
  const { t } = useLocale();
  const { state, error, reload } = useAnalytics(true);
  const months = state && state !== 'unavailable' ? [...new Set(state.history.map((c) => c.last_day.slice(0, 7)))].sort().reverse() : [];
  const [month, setMonth] = useState('');
  const shown = month || months[0] || monthOf(new Date());
  const captures = state && state !== 'unavailable' ? state.history.filter((c) => c.last_day.startsWith(shown)) : [];
  return (
    <div>
      <PageHead title="Capture history" text="Captures per account or store and month.">
        <select className="vinput" aria-label={t('Month')} value={shown} onChange={(e) => setMonth(e.target.value)}>
          {(months.length ? months : [shown]).map((m) => <option key={m} value={m}>{m}</option>)}
        </select>
      </PageHead>
      {/* A failed read or unavailable analytics say so alone: what an earlier read listed, or an
          empty month, would claim to be what the service holds. */}
      {error ? <LoadFailure error={error} retry={reload} /> : state === 'unavailable' ? <div className="notice warn" role="alert">{t(ANALYTICS_UNAVAILABLE)}</div> : null}
      {error || state === null || state === 'unavailable' ? null : <div className="vlist">
        {captures.length === 0 ? <div className="card vempty">{t('No captures for this month')}</div> : null}
        {captures.map((c, i) => (
          <div key={i} className="card vrow">
            <span className="glyph mkt-glyph">{platformName(c.platform).charAt(0)}</span>
            <div className="vrow-main">
              <div className="vrow-title">{platformName(c.platform)} · {c.name}</div>
              <div className="vrow-sub">{Object.entries(c.metrics).slice(0, 4).map(([k, v]) => `${metricLabel(k, t)} ${formatMetric(k, v)}`).join(' · ')}</div>
            </div>
            <span className="muted">{periodLabel(c.days, t)} · {c.last_day}</span>
          </div>
        ))}
      </div>}
    </div>
  );
}

const FIELD_LABELS: Record<string, string> = {
  date: 'Date', campaign: 'Campaign', spend: 'Spend', revenue: 'Revenue', impressions: 'Impressions', clicks: 'Clicks', conversions: 'Conversions',
};

// The records of reports whose save was not confirmed, by account and file content: the same
// report chosen again, in the page or after leaving it, is saved as the same record, so a save
// the service made before its answer was lost is replaced, not counted a second time.
const unsavedImports = new Map<string, string>();
const importKey = (fingerprint: string) => JSON.stringify([currentIdentity(), fingerprint]);

export function PaidPage() {
  const { t } = useLocale();
  const dialogs = usePageDialogs();
  const { operations, saveRecords } = useCenter();
  const analytics = useAnalytics(false);
  const { state } = analytics;
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  // The record a read report becomes, chosen once: saving it again after a lost answer replaces
  // the same record instead of adding a second copy of the report.
  const [recordId, setRecordId] = useState('');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const [period, setPeriod] = useState({ from: '', to: '' });
  // The platform or account the report's spend was on, and what the last import did.
  const [account, setAccount] = useState('');
  const [done, setDone] = useState('');
  const imported = useMemo(() => recordsOf(operations, 'ad'), [operations]);
  const connectors = state && state !== 'unavailable' ? state.platforms.filter((p) => p.kind === 'ad' && p.connected) : [];
  // Every report still imported, with the rows it counts: one whose every row a later import holds
  // is not listed (it counts again when that one goes).
  const earlier = useMemo(() => heldImports(imported), [imported]);
  const listed = earlier.filter((r) => r.rows.length > 0);
  // What this page saved, laid over the records shown until a newer read of them comes: an import
  // or removal confirmed while an earlier save is unanswered is worked out from what that one saved
  // (else it writes back an import just removed). A page gone (another account) saves nothing more.
  const shownOps = useRef(operations);
  shownOps.current = operations;
  const sent = useRef<Array<{ records: AdRecord[]; over: unknown; answered: boolean }>>([]);
  const gone = useRef(false);
  useEffect(() => () => { gone.current = true; }, []);
  const latest = () => {
    sent.current = sent.current.filter((s) => !s.answered || s.over === shownOps.current);
    const byId = new Map(recordsOf(shownOps.current, 'ad').map((r) => [r.id, r as AdRecord]));
    for (const s of sent.current) for (const r of s.records) if (r.archived === true) byId.delete(r.id); else byId.set(r.id, r);
    return [...byId.values()];
  };
  const send = async (records: AdRecord[]) => {
    const entry = { records, over: shownOps.current as unknown, answered: false };
    sent.current.push(entry);
    const ok = await saveRecords(records as OperationRecord[]);
    if (!ok) sent.current = sent.current.filter((s) => s !== entry);
    Object.assign(entry, { answered: true, over: shownOps.current });
    return ok;
  };
  // Worked out again only when the imports or the period change, not on every key typed in the
  // preview: a long history holds tens of thousands of rows.
  const { changes, dates } = useMemo(() => {
    const allRows = earlier.flatMap((r) => r.rows.map((row) => ({ ...row, account: r.account })));
    // The selected period; an open end takes every observed date on that side.
    const rows = allRows.filter((r) => (period.from === '' || r.date >= period.from) && (period.to === '' || r.date <= period.to));
    const dates = rows.map((r) => r.date).sort();
    return { changes: dates.length ? campaignChanges(rows, dates[0]!, dates[dates.length - 1]!) : [], dates };
  }, [earlier, period]);

  // The same file imported again for the same account replaces its earlier import; rows another
  // import holds for the same account, days and campaigns take the newer figures.
  const shown = preview;
  const plan = useMemo(() => (preview && account.trim() !== '' ? planImport(preview, account, REPORT_SOURCE, earlier) : null), [preview, account, earlier]);
  const replacing = plan?.replacing ?? null;
  const accounts = [...new Set(earlier.map((r) => r.account).filter((a) => a !== ''))];

  const pick = async (file: File | undefined) => {
    setError('');
    setDone('');
    setPreview(null);
    if (!file) return;
    try {
      const read = await readReport(file);
      setPreview(read);
      const kept = read.fingerprint === '' ? undefined : unsavedImports.get(importKey(read.fingerprint));
      setRecordId(kept ?? `ad-${crypto.randomUUID()}`);
    } catch (e) {
      setError(presentFailure('The report was not read.', e, t));
    }
  };

  const choose = (field: PaidField, value: string) => {
    if (!preview) return;
    setPreview(remap(preview, field, value === '' ? null : Number(value)));
  };

  const confirm = async () => {
    if (!shown || !plan || saving) return;
    const valid = shown.rows.filter((r) => !r.error);
    // The newest import counts the rows it holds; the imports before it keep theirs, counted again
    // when it goes.
    const record = {
      id: replacing?.id ?? recordId, kind: 'ad', title: shown.fileName, account: account.trim(), source: REPORT_SOURCE, fingerprint: shown.fingerprint, rows: valid, importedAt: new Date().toISOString(),
    };
    setSaving(true);
    const key = shown.fingerprint === '' ? null : importKey(shown.fingerprint);
    if (key !== null) unsavedImports.set(key, record.id);
    try {
      if (await send(importChanges(latest(), record))) {
        if (key !== null) unsavedImports.delete(key);
        setPreview(null);
        const replaced = plan.overlaps.reduce((n, o) => n + o.rows, 0);
        setDone(replaced > 0
          ? t('Imported {rows} rows for {account}; {replaced} of them replaced figures imported earlier.', { rows: valid.length, account: record.account, replaced })
          : t('Imported {rows} rows for {account}.', { rows: valid.length, account: record.account }));
      }
    } finally {
      setSaving(false);
    }
  };

  // Removing an import archives it: the history keeps it, its rows no longer count, and the figures
  // it replaced count again.
  const removeImport = async (held: HeldImport) => {
    if (!(await dialogs.confirm(t('Remove this item? Its history will be retained.'), 'Remove'))) return;
    if (gone.current) return;
    const changes = removalChanges(latest(), held.id);
    if (changes.length > 0) void send(changes);
  };

  const ratio = (v: number | null) => (v === null ? t('Unavailable') : v.toFixed(2));
  return (
    <div>
      <PageHead title="Paid media" text="ROAS change compares the first and last observed dates in the selected period. Missing denominators stay unavailable." />
      <AnalyticsNotice analytics={analytics} />
      {state !== null && connectors.length === 0 ? <div className="notice">{t('No advertising connector is configured. Import an authorized CSV or Excel report.')}</div> : null}
      {connectors.length > 0 ? <div className="notice">{t('Advertising connectors: {names}', { names: connectors.map((c) => c.name || c.platform).join(', ') })}</div> : null}
      <OperationsState />
      <div className="card vform vsection">
        <div className="field">{t('Report must contain one header row and up to 1,500 data rows (8 MiB maximum).')}
          <FileChoice label={t('Import report')} accept=".csv,.xlsx,text/csv" onFiles={(files) => void pick(files[0])} />
        </div>
        {error ? <div className="notice error" role="alert">{error}</div> : null}
      </div>
      {shown ? (
        <section className="card vsection mkt-preview" aria-label={t('Import preview')}>
          <h2>{t('Import preview')} · {shown.fileName}</h2>
          <label className="field">{t('Ad platform or account')}
            <input className="vinput" list="mkt-ad-accounts" value={account} onChange={(e) => setAccount(e.target.value)} />
            <datalist id="mkt-ad-accounts">{accounts.map((a) => <option key={a} value={a} />)}</datalist>
          </label>
          {account.trim() === '' ? <div className="muted">{t('Name the platform or account this report’s spend was on: campaigns of the same name on two platforms stay apart.')}</div> : null}
          {replacing ? <div className="notice warn" role="status">{t('This report was imported on {date}. Importing it again replaces that import.', { date: replacing.importedAt.slice(0, 10) })}</div> : null}
          {plan?.overlaps.map((o) => (
            <div key={o.held.id} className="notice warn" role="status">{t('{rows} rows of {file} (imported on {date}) cover the same days and campaigns: this import replaces them with its figures.', { rows: o.rows, file: o.held.title, date: o.held.importedAt.slice(0, 10) })}</div>
          ))}
          <div className="vform-row mkt-mapping" role="group" aria-label={t('Column mapping')}>
            {[...REQUIRED_FIELDS, ...OPTIONAL_FIELDS].map((f) => (
              <label key={f} className="field">
                <span className={`label ${shown.mapping[f] === null ? (REQUIRED_FIELDS.includes(f) ? 'attention' : 'unknown') : 'configured'}`}>{t(FIELD_LABELS[f]!)}</span>
                <select className="vinput" aria-label={t('Column for {field}', { field: t(FIELD_LABELS[f]!) })} value={shown.mapping[f] === null ? '' : String(shown.mapping[f])} onChange={(e) => choose(f, e.target.value)}>
                  <option value="">{t('Not found')}</option>
                  {shown.header.map((title, i) => <option key={i} value={String(i)}>{title || t('Column {n}', { n: i + 1 })}</option>)}
                </select>
              </label>
            ))}
          </div>
          <div className="muted">{t('{rows} rows, {invalid} invalid', { rows: shown.rows.length, invalid: shown.invalid })}</div>
          <table className="mkt-table">
            <thead><tr><th>#</th>{['date', 'campaign', 'spend', 'revenue'].map((f) => <th key={f}>{t(FIELD_LABELS[f]!)}</th>)}<th /></tr></thead>
            <tbody>
              {shown.rows.slice(0, 20).map((r) => (
                <tr key={r.line} className={r.error ? 'invalid' : ''}>
                  <td>{r.line}</td><td>{r.date}</td><td>{r.campaign}</td><td>{r.spend ?? '—'}</td><td>{r.revenue ?? '—'}</td><td>{r.error ? t(r.error) : plan?.replacedLines.has(r.line) ? t('Replaces earlier figures') : ''}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <div className="vrow">
            <button className="btn primary" onClick={confirm} disabled={saving || plan === null || shown.missing.length > 0 || shown.invalid === shown.rows.length}>{t('Import valid rows')}</button>
            <button className="btn" onClick={() => setPreview(null)}>{t('Cancel')}</button>
          </div>
        </section>
      ) : null}
      {done ? <div className="notice" role="status">{done}</div> : null}
      {listed.length > 0 ? (
        <section className="vsection" aria-label={t('Imported reports')}>
          <h2>{t('Imported reports')}</h2>
          <div className="vlist">
            {listed.map((r) => {
              const days = r.rows.map((row) => row.date).sort();
              return (
                <div key={r.id} className="card vrow" data-import={r.title}>
                  <div className="vrow-main">
                    <div className="vrow-title">{r.title}</div>
                    <div className="vrow-sub">{[r.account, days.length ? `${days[0]} – ${days[days.length - 1]}` : '', t('{count} rows', { count: r.rows.length }), r.importedAt.slice(0, 10)].filter(Boolean).join(' · ')}</div>
                  </div>
                  <button className="btn small" aria-label={t('Remove import {name}', { name: r.title })} onClick={() => removeImport(r)}>{t('Remove')}</button>
                </div>
              );
            })}
          </div>
        </section>
      ) : null}
      <section className="vsection">
        <h2>{t('Campaign performance')}</h2>
        <div className="vform-row" role="group" aria-label={t('Period')}>
          <label className="field">{t('From')}<input className="vinput" type="date" value={period.from} onChange={(e) => setPeriod({ ...period, from: e.target.value })} /></label>
          <label className="field">{t('To')}<input className="vinput" type="date" value={period.to} onChange={(e) => setPeriod({ ...period, to: e.target.value })} /></label>
        </div>
        {changes.length === 0 ? <div className="card vempty">{t('No imported report yet.')}</div> : (
          <table className="mkt-table card">
            <thead><tr><th>{t('Campaign')}</th><th>{t('Spend')}</th><th>{t('Revenue')}</th><th>ROAS {dates[0]}</th><th>ROAS {dates[dates.length - 1]}</th><th>{t('Change')}</th></tr></thead>
            <tbody>
              {changes.map((c) => (
                <tr key={`${c.account}\u0000${c.campaign}`}><td>{c.account === '' ? c.campaign : `${c.account} · ${c.campaign}`}</td><td>{c.spend.toLocaleString()}</td><td>{c.revenue.toLocaleString()}</td><td>{ratio(c.firstRoas)}</td><td>{ratio(c.lastRoas)}</td><td>{c.change === null ? t('Unavailable') : `${c.change >= 0 ? '+' : ''}${c.change.toFixed(2)}`}</td></tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
      {dialogs.element}
    </div>
  );
}
