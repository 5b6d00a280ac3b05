// The Capability Center: skills, workflows and connectors assigned to the member, with their readiness.
import { ServiceMessage, serviceTextMatches } from '../../ui/ServiceText';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useFrame } from '../../frame/FrameContext';
import { useAccountReload } from '../../frame/PageEventsContext';
import type { CapabilityTab, Route, ViewKey } from '../../frame/routes';
import type { ViewProps } from '../../frame/viewTable';
import { useLocale } from '../../i18n/LocaleContext';
import { readFlag } from '../../platform/storage';
import { Icon } from '../../ui/Icon';
import '../../ui/viewPage.css';
import { CONNECTOR_PROMPT, CONNECTORS, WORKFLOWS, WORKFLOW_PROMPT, type CatalogEntry } from './catalog';
import { presentFailure, scrubServiceMessage } from '../../api/errors';
import { skillStart } from './skillStart';
import { getConnectorStatus, getSkills, STATUS_PATHS, type LeaseFields, type Skill } from './capabilityApi';
import { EMPTY_LEASE, EntryDetails } from './EntryDetails';
import { listConnectors, listSkills, listWorkflows, normalisePolicy, type Listed } from './policy';
import {
  connectorLabel, connectorState, judgeDependency, matchesConnectorFilter, matchesSearch, matchesWorkflowFilter, workflowLabel, workflowState,
  type ConnectorFilter, type ConnState, type Judged, type StatusAnswer, type WorkflowFilter,
} from './state';
import { ownValue } from '../../util/own';
import { shownFailure } from '../../api/errors';

const TABS: Array<{ key: CapabilityTab; label: string; search: string }> = [
  { key: 'skill', label: 'Skills', search: 'Search skills by name or purpose' },
  { key: 'workflow', label: 'Workflows', search: 'Search workflows by name or deliverable' },
  { key: 'connector', label: 'Connectors', search: 'Search connectors by name or system' },
];

const WORKFLOW_FILTERS: Array<{ key: WorkflowFilter; label: string }> = [
  { key: 'all', label: 'All' },
  { key: 'ready', label: 'Available to use' },
  { key: 'attention', label: 'Needs attention' },
];

const CONNECTOR_FILTERS: Array<{ key: ConnectorFilter; label: string }> = [
  { key: 'all', label: 'All' },
  { key: 'configured', label: 'Connection ready' },
  { key: 'addable', label: 'Connection required' },
  { key: 'attention', label: 'Needs attention' },
];

const CONNECTOR_IDS: ReadonlySet<string> = new Set(CONNECTORS.map((c) => c.id));

export interface Opened {
  entry: CatalogEntry;
  // The workflow that asked for this connection, to return to after setup.
  from?: CatalogEntry;
}

const REFRESH_FAILED = 'Could not refresh the capability catalog.';

export function CapabilityCenterView({ route }: ViewProps) {
  const { t } = useLocale();
  const { status, refreshStatus, navigate, newTask, conversation, route: frameRoute } = useFrame();
  const tab = (route.tab ?? 'skill') as CapabilityTab;
  const [queries, setQueries] = useState<Record<string, string>>({});
  const [workflowFilter, setWorkflowFilter] = useState<WorkflowFilter>('all');
  const [connectorFilter, setConnectorFilter] = useState<ConnectorFilter>('all');
  const [category, setCategory] = useState('');
  const [skills, setSkills] = useState<Skill[] | null>(null);
  const [skillError, setSkillError] = useState('');
  const [answers, setAnswers] = useState<Record<string, StatusAnswer>>({});
  const [refreshing, setRefreshing] = useState(false);
  const [refreshFailure, setRefreshFailure] = useState('');
  const [opened, setOpened] = useState<Opened | null>(null);
  const [generation, setGeneration] = useState(0);
  // A half-typed connection form survives going back and opening the connector again.
  const [leaseDraft, setLeaseDraft] = useState<LeaseFields>(EMPTY_LEASE);
  const accountReload = useAccountReload();
  // A tab chosen (in the sidebar or here) shows that tab's list, and so does choosing the tab
  // already shown while this view is on screen; coming back to the same tab from another view
  // finds the details it left.
  const seen = useRef<{ route: Route; tab: string; shownView: ViewKey }>({ route, tab, shownView: frameRoute.view });
  useEffect(() => {
    const before = seen.current;
    if (route !== before.route && (tab !== before.tab || before.shownView === 'workflows')) setOpened(null);
    seen.current = { route, tab, shownView: frameRoute.view };
  });

  const policyFailed = !status.ok || status.policy_error !== null || !status.access_granted;
  // A policy error or an answer that is not ok leaves no member policy to trust.
  const untrusted = !status.ok || status.policy_error !== null;
  const assigned = useMemo(() => normalisePolicy(untrusted ? null : status.member_policy), [untrusted, status.member_policy]);
  const planned = readFlag('kelvanto.flag.planned-capabilities', false);
  const sessionId = conversation.isNew ? null : conversation.id;

  useEffect(() => {
    const abort = new AbortController();
    setSkills(null);
    setSkillError('');
    getSkills(sessionId, abort.signal)
      .then(setSkills)
      .catch((error: unknown) => !abort.signal.aborted && setSkillError(shownFailure('Skill catalog could not be loaded.', error, t)));
    return () => abort.abort();
  }, [sessionId, generation, accountReload]);

  // The states of assigned connectors that answer for themselves; the others stay unverified.
  useEffect(() => {
    const abort = new AbortController();
    setAnswers({});
    for (const id of Object.keys(STATUS_PATHS)) {
      if (!assigned.connectors.has(id)) continue;
      getConnectorStatus(id, ownValue(STATUS_PATHS, id)!, abort.signal)
        .then((answer) => !abort.signal.aborted && setAnswers((a) => ({ ...a, [id]: answer })))
        .catch(() => undefined);
    }
    return () => abort.abort();
  }, [assigned, generation, accountReload]);

  const states = useMemo(() => {
    const map = new Map<string, ConnState>();
    for (const c of CONNECTORS) map.set(c.id, connectorState(c.id, ownValue(answers, c.id)));
    return map;
  }, [answers]);

  // Details of an entry the member policy no longer assigns (a refresh, or a policy change while
  // they were open) give way to the list: nothing may be started or set up from them any more.
  const stillAssigned = useCallback((entry: CatalogEntry) => {
    const listed = entry.kind === 'workflow' ? listWorkflows(WORKFLOWS, assigned, true) : listConnectors(CONNECTORS, assigned, true);
    return listed.some((l) => l.entry.id === entry.id);
  }, [assigned]);
  const withdrawn = opened !== null && (!stillAssigned(opened.entry) || (opened.from !== undefined && !stillAssigned(opened.from)));
  useEffect(() => {
    if (withdrawn) setOpened(null);
  }, [withdrawn]);

  const judge = useCallback((entry: CatalogEntry): Judged[] => entry.dependencies.map((d) => judgeDependency(d, CONNECTOR_IDS, assigned, states)), [assigned, states]);

  const refresh = async () => {
    setRefreshing(true);
    setRefreshFailure('');
    try {
      await refreshStatus(true);
    } catch (error) {
      // The frame keeps the last status; the refresh itself says it failed.
      setRefreshFailure(presentFailure(REFRESH_FAILED, error, t));
    } finally {
      setRefreshing(false);
      setGeneration((g) => g + 1);
    }
  };

  const query = queries[tab] ?? '';
  const setQuery = (value: string) => setQueries((q) => ({ ...q, [tab]: value }));
  const current = TABS.find((x) => x.key === tab) ?? TABS[0]!;

  const start = (entry: CatalogEntry) =>
    newTask({
      start: entry.kind === 'workflow'
        ? { prompt: t(WORKFLOW_PROMPT, { name: t(entry.name), description: t(entry.description) }), capability: { skill: entry.skill || entry.id, source: 'workflow', workflowId: entry.id } }
        : { prompt: t(CONNECTOR_PROMPT, { name: t(entry.name) }), capability: { skill: entry.skill || entry.id, source: 'connector', connectorId: entry.id } },
    });

  if (opened && !withdrawn) {
    const judged = judge(opened.entry);
    const state = opened.entry.kind === 'workflow' ? workflowState(judged) : states.get(opened.entry.id) ?? 'unknown';
    return (
      <EntryDetails
        opened={opened}
        state={state}
        judged={judged}
        skillTitle={(id) => skills?.find((s) => s.name === id)?.title || undefined}
        related={listWorkflows(WORKFLOWS, assigned, false).map((l) => l.entry).filter((w) => w.id !== opened.entry.id && w.category === opened.entry.category && opened.entry.kind === 'workflow')}
        sessionId={sessionId}
        onBack={() => setOpened(opened.from ? { entry: opened.from } : null)}
        onOpen={setOpened}
        onUse={start}
        onChanged={() => setGeneration((g) => g + 1)}
        lease={[leaseDraft, setLeaseDraft]}
      />
    );
  }

  return (
    <div className="vpage capability">
      <div className="vhead">
        <div className="vhead-text">
          <h1>{t('Capability Center')}</h1>
          <p>{t('Discover and use skills, workflows and connectors to extend your conversations.')}</p>
        </div>
        <button className="btn" onClick={refresh} disabled={refreshing}>
          <Icon name="RefreshCw" size={16} />
          {t('Refresh capability catalog')}
        </button>
      </div>
      <div className="tabs" role="tablist">
        {TABS.map((item) => (
          <button key={item.key} role="tab" aria-selected={tab === item.key} className={tab === item.key ? 'on' : ''} onClick={() => navigate({ view: 'workflows', tab: item.key })}>
            {t(item.label)}
          </button>
        ))}
      </div>
      {refreshFailure ? (
        <div className="notice error" role="alert">
          {refreshFailure}{' '}
          <button className="btn small" onClick={() => void refresh()} disabled={refreshing}>{t('Retry')}</button>
        </div>
      ) : null}
      {policyFailed ? (
        <div className="notice warn" role="alert" style={{ marginBottom: 16 }}>
          {t('Company capabilities could not be loaded. Refresh the capability catalog or contact your administrator.')}
          {status.policy_error ? <div>{scrubServiceMessage(status.policy_error, t)}</div> : null}
        </div>
      ) : null}
      <div className="vtoolbar">
        <label className="vsearch">
          <Icon name="Search" size={16} />
          <input
            value={query}
            placeholder={t(current.search)}
            aria-label={t(current.search)}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => e.key === 'Escape' && setQuery('')}
          />
        </label>
        {tab === 'workflow' ? <Chips<WorkflowFilter> items={WORKFLOW_FILTERS} value={workflowFilter} onChange={setWorkflowFilter} label="Workflow filter" /> : null}
        {tab === 'connector' ? <Chips<ConnectorFilter> items={CONNECTOR_FILTERS} value={connectorFilter} onChange={setConnectorFilter} label="Connector filter" /> : null}
      </div>
      {tab === 'skill' ? (
        <SkillsTab skills={skills} error={skillError} query={query} category={category} onCategory={setCategory} allowed={(list) => listSkills(list, assigned)}
          onUse={(skill) => newTask({ start: skillStart({ name: skill.name, title: skill.title, prompt: skill.defaultPrompt }, t) })} />
      ) : tab === 'workflow' ? (
        <Cards
          items={listWorkflows(WORKFLOWS, assigned, planned).flatMap((item) => {
            const state = workflowState(judge(item.entry));
            return matchesWorkflowFilter(workflowFilter, state, item.planned) && matchesSearch(query, item.entry.name, t(item.entry.name), item.entry.uses, t(item.entry.uses), item.entry.description, t(item.entry.description))
              ? [{ item, state, label: workflowLabel(state, item.planned) }]
              : [];
          })}
          onOpen={(entry) => setOpened({ entry })}
        />
      ) : (
        <Cards
          items={listConnectors(CONNECTORS, assigned, planned).flatMap((item) => {
            const state = states.get(item.entry.id) ?? 'unknown';
            return matchesConnectorFilter(connectorFilter, state, item.planned) && matchesSearch(query, item.entry.name, t(item.entry.name), item.entry.category, t(item.entry.category), item.entry.description, t(item.entry.description))
              ? [{ item, state, label: connectorLabel(item.entry.id, state, item.planned) }]
              : [];
          })}
          onOpen={(entry) => setOpened({ entry })}
        />
      )}
    </div>
  );
}

function Chips<K extends string>({ items, value, onChange, label }: { items: Array<{ key: K; label: string }>; value: K; onChange(key: K): void; label: string }) {
  const { t } = useLocale();
  return (
    <div className="chips" role="group" aria-label={t(label)}>
      {items.map((item) => (
        <button key={item.key} className={`chip ${value === item.key ? 'on' : ''}`} aria-pressed={value === item.key} onClick={() => onChange(item.key)}>
          {t(item.label)}
        </button>
      ))}
    </div>
  );
}

function Cards({ items, onOpen }: { items: Array<{ item: Listed; state: ConnState; label: string }>; onOpen(entry: CatalogEntry): void }) {
  const { t } = useLocale();
  if (items.length === 0) return <div className="card vempty">{t('Nothing matches this filter.')}</div>;
  return (
    <div className="vgrid">
      {items.map(({ item, state, label }) => (
        <button key={item.entry.id} className="card vcard" data-entry={item.entry.id} onClick={() => onOpen(item.entry)}>
          <div className="vcard-head">
            <span className="glyph" style={{ background: `${item.entry.color}22`, color: item.entry.color }} aria-hidden>{t(item.entry.name).charAt(0)}</span>
            <h3>{t(item.entry.name)}</h3>
          </div>
          <p>{t(item.entry.description)}</p>
          <div className="vcard-foot">
            <span className="muted">{t(item.entry.category)}</span>
            <span className={`label ${item.planned ? 'planned' : state}`}>{t(label)}</span>
          </div>
        </button>
      ))}
    </div>
  );
}

function SkillsTab(props: {
  skills: Skill[] | null;
  error: string;
  query: string;
  category: string;
  onCategory(category: string): void;
  allowed(list: Skill[]): Skill[];
  onUse(skill: Skill): void;
}) {
  const { t } = useLocale();
  if (props.error) return <div className="notice error">{t(props.error)}</div>;
  if (!props.skills) return <div className="vempty">{t('Loading…')}</div>;
  const allowed = props.allowed(props.skills);
  const categories = [...new Set(allowed.map((s) => s.category).filter((c) => c !== ''))].sort();
  const shown = allowed.filter((s) => (props.category === '' || s.category === props.category) && (matchesSearch(props.query, s.name, s.title, t(s.title)) || serviceTextMatches(s.description, (d) => matchesSearch(props.query, d, t(d)))));
  return (
    <>
      <div className="vtoolbar">
        <span className="muted">{t('Business categories')}</span>
        <Chips items={[{ key: '', label: 'All' }, ...categories.map((c) => ({ key: c, label: c }))]} value={props.category} onChange={props.onCategory} label="Business categories" />
      </div>
      {shown.length === 0 ? (
        <div className="card vempty">{t('Nothing matches this filter.')}</div>
      ) : (
        <div className="vgrid">
          {shown.map((skill) => (
            <div key={skill.name} className="card vcard" data-skill={skill.name}>
              <div className="vcard-head">
                <span className="glyph" style={{ background: 'var(--hm-color-accent-soft)', color: 'var(--hm-color-accent)' }} aria-hidden>
                  <Icon name="Sparkles" size={18} />
                </span>
                <h3>{t(skill.title)}</h3>
              </div>
              <p><ServiceMessage text={skill.description} /></p>
              <div className="vcard-foot">
                <span className="muted">{t(skill.category)}</span>
                <button className="btn small primary" onClick={() => props.onUse(skill)}>{t('Use')}</button>
              </div>
            </div>
          ))}
        </div>
      )}
    </>
  );
}
