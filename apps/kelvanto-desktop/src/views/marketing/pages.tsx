// The center's pages by key, and the two direct pages: the month's overview and the tasks.
import type { ReactNode } from 'react';
import { useLocale } from '../../i18n/LocaleContext';
import { AssetsPage } from './assets';
import { monthSummary, num, recordsOf, str, useCenter, type PageKey } from './center';
import { CraftPage, WorkbenchPage, WorksPage } from './creation';
import { AnalyticsNotice, AnalyticsPage, capturesOf, HistoryPage, PaidPage, useAnalytics } from './data';
import { GoalsPage, PlansPage, ProfilesPage, ResearchPage, ReviewsPage } from './operations';
import type { MarketingTask } from './store';

export function PageBody({ page }: { page: PageKey }) {
  switch (page) {
    case 'overview': return <OverviewPage />;
    case 'tasks': return <TasksPage />;
    case 'goals': return <GoalsPage />;
    case 'profiles': return <ProfilesPage />;
    case 'research': return <ResearchPage />;
    case 'plans': return <PlansPage />;
    case 'reviews': return <ReviewsPage />;
    case 'workbench': return <WorkbenchPage />;
    case 'craft': return <CraftPage />;
    case 'works': return <WorksPage />;
    // Two pages (keyed): going from one to the other leaves it, with its refresh and platform view.
    case 'analytics': return <AnalyticsPage key="account" kind="account" />;
    case 'stores': return <AnalyticsPage key="store" kind="store" />;
    case 'paid': return <PaidPage />;
    case 'history': return <HistoryPage />;
    // One page each (keyed): a form typed on one is not carried over to the next.
    case 'enterpriseAssets': return <AssetsPage key="product" kind="product" />;
    case 'roles': return <AssetsPage key="person" kind="person" />;
    case 'materials': return <AssetsPage key="material" kind="material" />;
  }
}

export function PageHead({ title, text, children }: { title: string; text?: string; children?: ReactNode }) {
  const { t } = useLocale();
  return (
    <div className="vhead mkt-head">
      <div className="vhead-text">
        <h1>{t(title)}</h1>
        {text ? <p>{t(text)}</p> : null}
      </div>
      {children}
    </div>
  );
}

// A load that failed, with the way to ask again (after the service reconnected, say).
export function LoadFailure({ error, retry }: { error: string; retry(): void }) {
  const { t } = useLocale();
  if (!error) return null;
  return (
    <div className="notice error" role="alert">
      {error} <button className="btn small" onClick={retry}>{t('Retry')}</button>
    </div>
  );
}

export function OperationsState() {
  const { t } = useLocale();
  const { operations, operationsError, reloadOperations } = useCenter();
  if (operationsError && !operations) return <LoadFailure error={operationsError} retry={reloadOperations} />;
  if (!operations) return <div className="vempty">{t('Loading…')}</div>;
  return null;
}

export function percent(value: number | null): string {
  return value === null ? '—' : `${Math.round(value * 100)}%`;
}

function OverviewPage() {
  const { t } = useLocale();
  const { operations, month, user, go } = useCenter();
  // With the history, as the goals and the review read it: the accounts a figure naming none may
  // be of are known from it too, so a goal's figure is the same on every page.
  const read = useAnalytics(true);
  const { goals, plans, published, attainment, figure: figureOf } = monthSummary(operations, month, capturesOf(read.state));
  // Records not loaded (yet, or the load failed) are no figures and no empty lists: the state
  // above says why.
  const loaded = operations !== null;
  const figure = (value: string) => (loaded ? value : '—');
  const tiles = [
    { label: 'Weighted attainment', value: percent(attainment) },
    { label: 'Goals this month', value: figure(String(goals.length)) },
    { label: 'Published plans', value: figure(`${published} / ${plans.length}`) },
    { label: 'Competitors tracked', value: figure(String(recordsOf(operations, 'competitor').length)) },
  ];
  return (
    <div>
      <PageHead title="Marketing overview" text="This month's goals, plans, reminders and tasks at a glance." />
      <OperationsState />
      <AnalyticsNotice analytics={read} />
      <div className="mkt-tiles">
        {tiles.map((tile) => (
          <div key={tile.label} className="card mkt-tile">
            <div className="mkt-tile-value">{tile.value}</div>
            <div className="muted">{t(tile.label)}</div>
          </div>
        ))}
      </div>
      <div className="mkt-columns">
        <section className="vsection">
          <h2>{t('Goals this month')}</h2>
          <div className="vlist">
            {loaded && goals.length === 0 ? <div className="card vempty">{t('No goal for this month yet.')}</div> : null}
            {goals.map((g) => (
              <div key={g.id} className="card vrow">
                <div className="vrow-main">
                  <div className="vrow-title">{str(g.title)}</div>
                  <div className="mkt-bar"><span style={{ width: `${Math.min(100, ((figureOf(g).value ?? 0) / Math.max(1, num(g.target))) * 100)}%` }} /></div>
                </div>
                <span className="muted">{figureOf(g).value?.toLocaleString() ?? '—'} / {num(g.target).toLocaleString()}</span>
              </div>
            ))}
          </div>
        </section>
        <section className="vsection">
          <h2>{t('Reminders')}</h2>
          <div className="vlist">
            {loaded && operations.reminders.length === 0 ? <div className="card vempty">{t('No reminders')}</div> : null}
            {(operations?.reminders ?? []).map((r) => (
              <div key={r.id} className="card vrow">
                <div className="vrow-main"><div className="vrow-title">{r.title}</div></div>
                <span className="muted">{r.due}</span>
              </div>
            ))}
          </div>
        </section>
      </div>
      <section className="vsection">
        <h2>{t('Recent tasks')}</h2>
        {user.tasks.length === 0 ? (
          <div className="card vempty">
            {t('No marketing task yet.')} <button className="btn small" onClick={() => go('workbench')}>{t('Content workbench')}</button>
          </div>
        ) : (
          <TaskList tasks={user.tasks.slice(0, 4)} />
        )}
      </section>
    </div>
  );
}

const TASK_GROUPS: Array<{ key: MarketingTask['group']; label: string }> = [
  { key: 'account', label: 'Account management' },
  { key: 'planning', label: 'Content planning tasks' },
  { key: 'production', label: 'Content production' },
  { key: 'publishing', label: 'Publishing and growth' },
];

// A source as a task's row names it: its first line, cut short. A delivered work is carried whole
// (its text follows its name), which is for the task, not for the list.
const SOURCE_NAME_LIMIT = 80;
function sourceName(source: string): string {
  const first = Array.from(source.split('\n', 1)[0]!.trim());
  return first.length > SOURCE_NAME_LIMIT ? `${first.slice(0, SOURCE_NAME_LIMIT).join('')}…` : first.join('');
}

function TaskList({ tasks }: { tasks: MarketingTask[] }) {
  const { t } = useLocale();
  const { openTask } = useCenter();
  return (
    <div className="vlist">
      {tasks.map((task) => (
        <button key={task.id} className="card vrow mkt-task" data-task={task.id} onClick={() => openTask(task)}>
          <div className="vrow-main">
            <div className="vrow-title">{task.title}</div>
            <div className="vrow-sub">{task.sources.length > 0 ? task.sources.map(sourceName).join(' · ') : t('No source chosen')}</div>
          </div>
          <span className="muted">{task.createdAt.slice(0, 10)}</span>
        </button>
      ))}
    </div>
  );
}

function TasksPage() {
  const { t } = useLocale();
  const { user } = useCenter();
  return (
    <div>
      <PageHead title="Task management" text="Choose a task, confirm its source, then continue in the project conversation." />
      {TASK_GROUPS.map((group) => {
        const tasks = user.tasks.filter((task) => task.group === group.key);
        return (
          <section key={group.key} className="vsection">
            <h2>{t(group.label)} <span className="muted">({tasks.length})</span></h2>
            {tasks.length === 0 ? <div className="card vempty mkt-empty-small">{t('Find a creation task')}</div> : <TaskList tasks={tasks} />}
          </section>
        );
      })}
    </div>
  );
}
