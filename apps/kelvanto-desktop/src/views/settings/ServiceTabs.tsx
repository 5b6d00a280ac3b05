// Settings tabs backed by the local service: model usage, Office and Computer Use.
import { useEffect, useState } from 'react';
import { sessionSummary, type ModelChoice } from '../../api/endpoints';
import { useFrame } from '../../frame/FrameContext';
import { useLocale } from '../../i18n/LocaleContext';
import { ComputerControls } from './ComputerControls';
import { LoadFailure } from './Notice';
import { getModelUsage, getOfficeStatus, installOffice, type UsageRow } from './settingsApi';
import { DEFAULT_USAGE_ZONE, NO_FILTERS, USAGE_PAGE_SIZE, usagePath, type UsageFilters } from './usageFilters';
import { UsageDefaults } from './UsageDefaults';
import { useLoad } from './useLoad';
import { shownFailure } from '../../api/errors';

// A failure already worded for the current locale.
function Failure({ text: message }: { text: string }) {
  return message ? <div className="notice error" role="alert">{message}</div> : null;
}

const MODEL_TYPES: ReadonlyArray<[string, string]> = [['', 'All model types'], ['text', 'Text models'], ['image', 'Image models'], ['video', 'Video models']];

export function UsageTab() {
  const { t } = useLocale();
  const { openSession, models } = useFrame();
  // The service counts calls by model id; the picker's name (or the video model list's) is shown
  // where it is known, else the name the usage answer gives (image models are in neither list),
  // else the id.
  const [videoModels, setVideoModels] = useState<ModelChoice[]>([]);
  const modelName = (id: string, named = '') => (models.find((m) => m.id === id) ?? videoModels.find((m) => m.id === id))?.label || named || id;
  const [filters, setFilters] = useState<UsageFilters>(NO_FILTERS);
  const [zone, setZone] = useState(DEFAULT_USAGE_ZONE);
  // The tasks offered by the task filter: those the unfiltered usage listed.
  const [tasks, setTasks] = useState<UsageRow[]>([]);
  const [offset, setOffset] = useState(0);
  const path = usagePath(filters, zone, offset);
  const usage = useLoad((signal) => getModelUsage(path, signal), 'Could not load model usage.', path);
  const data = usage.answer;
  if (data && data.timezone !== zone) setZone(data.timezone);
  if (data && tasks.length === 0 && data.byTask.length > 0 && filters.task === '' && offset === 0) setTasks(data.byTask.filter((r) => r.taskId));
  const set = (key: keyof UsageFilters) => (e: { target: { value: string } }) => {
    setFilters((f) => ({ ...f, [key]: e.target.value }));
    setOffset(0);
  };
  return (
    <div className="settings-cards">
      <UsageDefaults onVideoModels={setVideoModels} />
      <section className="card panel settings-card" data-card="usage-filters">
        <div className="vform-row">
          <label className="field">{t('Task')}
            <select value={filters.task} onChange={set('task')}>
              <option value="">{t('All tasks')}</option>
              {tasks.map((row) => <option key={row.taskId} value={row.taskId}>{row.label}</option>)}
            </select>
          </label>
          <label className="field">{t('Start date')}<input type="date" value={filters.start} onChange={set('start')} /></label>
          <label className="field">{t('End date')}<input type="date" value={filters.end} onChange={set('end')} /></label>
          <label className="field">{t('Model type')}
            <select value={filters.modelType} onChange={set('modelType')}>
              {MODEL_TYPES.map(([value, label]) => <option key={value} value={value}>{t(label)}</option>)}
            </select>
          </label>
        </div>
        <div className="vsearch"><input aria-label={t('Search model usage')} placeholder={t('Search model usage')} value={filters.search} onChange={set('search')} /></div>
      </section>
      <LoadFailure loaded={usage} />
      {data === null && usage.error === '' ? <div className="vempty" role="status">{t('Loading…')}</div> : null}
      {data ? (
        <>
          <section className="card panel settings-card" data-card="usage-models">
            <h2>{t('By model')}</h2>
            <p className="muted small">{t('{count} calls · time zone {zone}', { count: data.calls, zone: data.timezone })}</p>
            {data.byModel.map((row) => (
              <div key={row.label} className="vrow settings-row" data-model={row.label}><div className="vrow-main">{modelName(row.label, row.name)}</div><span>{row.calls}</span></div>
            ))}
          </section>
          <section className="card panel settings-card" data-card="usage-tasks">
            <h2>{t('By task')}</h2>
            {data.byTask.map((row) => (
              <div key={row.label} className="vrow settings-row">
                <div className="vrow-main">{row.label}</div>
                <span>{row.calls}</span>
                {row.taskId ? <button className="btn small" onClick={() => openSession(sessionSummary(row.taskId!))}>{t('open task')}</button> : null}
              </div>
            ))}
            {data.totalTasks > USAGE_PAGE_SIZE ? (
              <div className="actions">
                <span className="muted small">{t('Tasks {first}–{last} of {total}', { first: offset + 1, last: offset + data.byTask.length, total: data.totalTasks })}</span>
                <button className="btn small" disabled={offset === 0} onClick={() => setOffset(Math.max(0, offset - USAGE_PAGE_SIZE))}>{t('Previous page')}</button>
                <button className="btn small" disabled={offset + USAGE_PAGE_SIZE >= data.totalTasks} onClick={() => setOffset(offset + USAGE_PAGE_SIZE)}>{t('Next page')}</button>
              </div>
            ) : null}
          </section>
        </>
      ) : null}
    </div>
  );
}

const OFFICE_FAILURE = 'Could not check the OfficeCLI installation.';

// The install under way: it goes on when the tab is left, and the tab shown again shows it and
// learns of its end rather than offer a second install meanwhile.
let officeInstall: Promise<void> | null = null;
// How the last install failed, kept until another starts: an install that failed while the tab
// was away is told when it is shown again, not left as "Not installed" with no word.
let officeFailure: { reason: unknown } | null = null;

export function OfficeTab() {
  const { t } = useLocale();
  const office = useLoad(getOfficeStatus, OFFICE_FAILURE, '', true);
  const [installing, setInstalling] = useState(officeInstall !== null);
  // The install failure; null while there is none.
  const [error, setError] = useState<{ reason: unknown } | null>(officeFailure);
  const follow = (work: Promise<void>) => {
    setInstalling(true);
    work.then(office.reload, (e: unknown) => setError({ reason: e })).finally(() => setInstalling(false));
  };
  useEffect(() => {
    if (officeInstall) follow(officeInstall);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const install = () => {
    if (officeInstall) return;
    setError(null);
    officeFailure = null;
    const work = installOffice();
    officeInstall = work;
    work.then(() => undefined, (e: unknown) => {
      officeFailure = { reason: e };
    }).finally(() => {
      if (officeInstall === work) officeInstall = null;
    });
    follow(work);
  };
  return (
    <div className="settings-cards">
      <section className="card panel settings-card" data-card="office">
        <h2>{t('Office editing tool')}</h2>
        {office.data ? (
          <p>{office.data.installed ? t('Installed · version {version}', { version: office.data.version }) : t('Not installed')}</p>
        ) : null}
        <div className="actions">
          {office.data && !office.data.installed ? (
            <button className="btn primary" disabled={installing} onClick={install}>{t(installing ? 'Downloading and verifying…' : 'Install')}</button>
          ) : null}
          <button className="btn" onClick={office.reload}>{t('Check again')}</button>
        </div>
        <Failure text={office.error || (error === null ? '' : shownFailure(OFFICE_FAILURE, error.reason, t))} />
      </section>
      <section className="card panel settings-card">
        <h2>{t('How Kelvanto uses it')}</h2>
        <p className="muted small">{t('Kelvanto edits Word, Excel and PowerPoint files on this computer with this tool, and asks before changing a file.')}</p>
      </section>
    </div>
  );
}

export function ComputerTab() {
  const { t } = useLocale();
  return (
    <div className="settings-cards">
      <section className="card panel settings-card" data-card="computer">
        <h2>{t('Computer Use')}</h2>
        <p className="muted small">{t('Control local apps with your approval. Browser and Office tools remain the first choice.')}</p>
        <ComputerControls />
      </section>
    </div>
  );
}
