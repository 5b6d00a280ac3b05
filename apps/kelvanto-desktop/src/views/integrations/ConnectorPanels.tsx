// The panels of the connectors that hold several accounts: the accounts themselves, Gmail filters,
// HubSpot hidden fields, GitHub installations and the Slack bot's workspaces and people.
import { ServiceMessage, serviceTextOf } from '../../ui/ServiceText';
import { useEffect, useState } from 'react';
import { currentIdentity } from '../../api/client';
import { presentFailure } from '../../api/errors';
import { useLocale } from '../../i18n/LocaleContext';
import { usePageDialogs } from '../../ui/PageDialog';
import type { Connector } from './connectorsApi';
import { connectInCloud } from './connectorsApi';
import {
  FILTER_FIELDS, accountPath, addOwner, allowSender, changeAccount, connectSlackApp, decideUnknown, disallowSender, getGithubInstallations,
  removeOwner, saveFilters, saveHiddenFields, searchSlack, slackTokenProblem, toggled,
  type DirectoryHit, type MailFilter, type PanelAccount, type SlackPerson, type SlackStatus,
} from './panelsApi';

export interface PanelProps {
  connector: Connector;
  slack: SlackStatus | null;
  busy: boolean;
  cloud: boolean;
  run(work: () => Promise<void>, pending?: string, failure?: string): Promise<void>;
}

function Accounts({ connector, accounts, busy, cloud, run }: PanelProps & { accounts: PanelAccount[] }) {
  const { t } = useLocale();
  const dialogs = usePageDialogs();
  const name = connector.name;
  return (
    <div className="connector-accounts" data-accounts={name}>
      {accounts.map((account) => (
        <div key={account.id} className="vrow settings-row" data-account={account.id}>
          <div className="vrow-main small">
            {account.label}{account.detail ? <span className="muted"> · <ServiceMessage text={account.detail} /></span> : null}
            {account.isDefault ? <span className="label configured panel-default">{t('Default')}</span> : null}
          </div>
          {!account.isDefault && accountPath(name, account.id, 'default') ? (
            <button className="btn small" disabled={busy} onClick={() => void run(() => changeAccount(name, account.id, 'default'), undefined, 'Could not update the account.')}>{t('Make default')}</button>
          ) : null}
          <button className="btn small" disabled={busy} onClick={async () => {
            if (await dialogs.confirm(t('Disconnect {account}?', { account: account.label }), 'Disconnect')) void run(() => changeAccount(name, account.id, 'disconnect'), undefined, 'Could not disconnect.');
          }}>{t('Disconnect this account')}</button>
        </div>
      ))}
      <button className="btn small" disabled={busy || !cloud} onClick={() => void run(() => connectInCloud(name))}>{t('＋ Add account')}</button>
      {dialogs.element}
    </div>
  );
}

// Filters edited and not saved yet, by account: leaving the view does not drop them.
const filterDrafts = new Map<string, MailFilter[]>();

function GmailFilters({ connector, busy, run }: PanelProps) {
  const { t } = useLocale();
  const [identity] = useState(currentIdentity);
  const [draft, setDraftNow] = useState<MailFilter[] | null>(() => filterDrafts.get(identity) ?? null);
  const setDraft = (next: MailFilter[] | null) => {
    if (next) filterDrafts.set(identity, next);
    else filterDrafts.delete(identity);
    setDraftNow(next);
  };
  const filters = draft ?? connector.filters;
  const change = (index: number, next: MailFilter | null) => {
    const copy = [...filters];
    if (next) copy[index] = next;
    else copy.splice(index, 1);
    setDraft(copy);
  };
  const labels: Record<string, string> = { from: t('From'), subject: t('Subject'), label: t('Label') };
  return (
    <div className="panel-section" data-panel="gmail-filters">
      <h4>{t('Hidden from agents')}</h4>
      <p className="muted small">{t('Mail matching any of these filters never reaches an agent.')}</p>
      {filters.map((filter, index) => (
        <div key={index} className="panel-filter">
          <select aria-label={t('Filter field')} value={filter.field} onChange={(e) => change(index, { ...filter, field: e.target.value as MailFilter['field'] })}>
            {FILTER_FIELDS.map((f) => <option key={f} value={f}>{labels[f]}</option>)}
          </select>
          <input aria-label={t('Filter value')} value={filter.value} onChange={(e) => change(index, { ...filter, value: e.target.value })} />
          <button className="btn small" aria-label={t('Remove filter')} onClick={() => change(index, null)}>×</button>
        </div>
      ))}
      <div className="actions">
        <button className="btn small" onClick={() => setDraft([...filters, { field: 'from', value: '' }])}>{t('Add filter')}</button>
        {draft ? (
          <>
            <button className="btn small primary" disabled={busy} onClick={() => void run(() => saveFilters(draft).then(() => setDraft(null)), undefined, 'Could not save the filters.')}>{t('Save filters')}</button>
            {/* Edits are kept when the view is left: this is the way to let them go. */}
            <button className="btn small" disabled={busy} onClick={() => setDraft(null)}>{t('Cancel')}</button>
          </>
        ) : null}
      </div>
    </div>
  );
}

function HubspotFields({ connector, busy, run }: PanelProps) {
  const { t } = useLocale();
  return (
    <div className="panel-section" data-panel="hubspot-fields">
      <h4>{t('Hidden fields')}</h4>
      <p className="muted small">{t('Agents never see the checked fields of any record.')}</p>
      {connector.hideableFields.map((field) => (
        <label key={field.key} className="panel-check">
          <input type="checkbox" checked={connector.hiddenFields.includes(field.key)} disabled={busy}
            onChange={(e) => void run(() => saveHiddenFields(toggled(connector.hiddenFields, field.key, e.target.checked)), undefined, 'Could not save the hidden fields.')} />
          {field.label}
        </label>
      ))}
    </div>
  );
}

const INSTALLATIONS_FAILED = 'Could not load the GitHub installations.';
const SEARCH_FAILED = 'Could not search the workspace.';

function GithubInstallations({ busy, run }: PanelProps) {
  const { t } = useLocale();
  const [list, setList] = useState<Awaited<ReturnType<typeof getGithubInstallations>> | null>(null);
  // A list that could not be read is not "no installations": it says why, with a retry.
  const [failure, setFailure] = useState<unknown>(null);
  const [round, setRound] = useState(0);
  useEffect(() => {
    const abort = new AbortController();
    setFailure(null);
    getGithubInstallations(abort.signal).then(setList, (e: unknown) => {
      if (abort.signal.aborted) return;
      setList(null);
      setFailure(e ?? new Error());
    });
    return () => abort.abort();
  }, [round]);
  return (
    <div className="panel-section" data-panel="github-installations">
      <h4>{t('Installations')}</h4>
      {failure !== null ? (
        <div className="notice error" role="alert" style={{ whiteSpace: 'pre-line' }}>
          {presentFailure(INSTALLATIONS_FAILED, failure, t)}{' '}
          <button className="btn small" onClick={() => setRound((r) => r + 1)}>{t('Retry')}</button>
        </div>
      ) : null}
      {list && list.length === 0 ? <p className="muted small">{t('No installations.')}</p> : null}
      {(list ?? []).map((i) => (
        <div key={i.id} className="vrow settings-row" data-installation={i.id}>
          <div className="vrow-main small">{i.account}{i.repositories ? <span className="muted"> · {i.repositories}</span> : null}</div>
          <button className="btn small" disabled={busy} onClick={() => void run(() => changeAccount('github', i.id, 'disconnect').then(() => setRound((r) => r + 1)), undefined, 'Could not disconnect.')}>
            {t('Disconnect this account')}
          </button>
        </div>
      ))}
    </div>
  );
}

// Searches a workspace's people or channels as the user types. A search that failed is told as
// such (`failure`), never as "nobody matches".
function useSlackSearch(workspace: string, kind: 'directory' | 'channels', query: string) {
  const [found, setFound] = useState<{ hits: DirectoryHit[] | null; failure: unknown }>({ hits: null, failure: null });
  useEffect(() => {
    setFound({ hits: null, failure: null });
    if (workspace === '' || query.trim() === '') return;
    const abort = new AbortController();
    searchSlack(workspace, kind, query.trim(), abort.signal).then(
      (hits) => setFound({ hits, failure: null }),
      (e: unknown) => !abort.signal.aborted && setFound({ hits: null, failure: e ?? new Error() }),
    );
    return () => abort.abort();
  }, [workspace, kind, query]);
  return found;
}

function SearchFailure({ failure }: { failure: unknown }) {
  const { t } = useLocale();
  if (failure === null) return null;
  return <div className="notice error" role="alert" style={{ whiteSpace: 'pre-line' }}>{presentFailure(SEARCH_FAILED, failure, t)}</div>;
}

function People({ title, people, action, busy, run }: {
  title: string; people: SlackPerson[]; action: { label: string; failure: string; work(p: SlackPerson): Promise<void> }; busy: boolean; run: PanelProps['run'];
}) {
  const { t } = useLocale();
  return (
    <>
      <h4>{title}</h4>
      {people.length === 0 ? <p className="muted small">{t('Nobody yet.')}</p> : null}
      {people.map((p) => (
        <div key={`${p.teamId}/${p.userId}`} className="vrow settings-row" data-person={p.userId}>
          <div className="vrow-main small">{p.name} <span className="muted">{p.userId}</span></div>
          <button className="btn small" disabled={busy} onClick={() => void run(() => action.work(p), undefined, action.failure)}>{action.label}</button>
        </div>
      ))}
    </>
  );
}

// The workspace app's bot and app tokens, typed by hand and kept only on this computer: offered
// before Slack is connected and for adding a further workspace after.
export function SlackTokens({ busy, run }: Pick<PanelProps, 'busy' | 'run'>) {
  const { t } = useLocale();
  const [tokens, setTokens] = useState<{ bot: string; app: string } | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const submit = () => {
    if (!tokens) return;
    const issue = slackTokenProblem(tokens.bot, tokens.app);
    setProblem(issue);
    if (issue) return;
    void run(() => connectSlackApp(tokens.bot, tokens.app).then(() => setTokens(null)), undefined, 'Could not connect the workspace app.');
  };
  if (!tokens) return <button className="btn small panel-start" onClick={() => setTokens({ bot: '', app: '' })}>{t('Enter workspace app tokens')}</button>;
  return (
    <form className="vform connector-form" data-panel="slack-tokens" onSubmit={(e) => { e.preventDefault(); submit(); }}>
      <p className="muted small">{t('The tokens of your workspace app are stored only on this computer.')}</p>
      <label className="field">{t('Bot token')}
        <input type="password" autoComplete="off" placeholder="xoxb-…" value={tokens.bot} onChange={(e) => setTokens({ ...tokens, bot: e.target.value })} />
      </label>
      <label className="field">{t('App token')}
        <input type="password" autoComplete="off" placeholder="xapp-…" value={tokens.app} onChange={(e) => setTokens({ ...tokens, app: e.target.value })} />
      </label>
      {problem ? <div className="notice error">{t(problem)}</div> : null}
      <div className="actions">
        <button type="submit" className="btn primary" disabled={busy}>{t('Connect workspace app')}</button>
        <button type="button" className="btn" onClick={() => { setTokens(null); setProblem(null); }}>{t('Cancel')}</button>
      </div>
    </form>
  );
}

function SlackPanel(props: PanelProps) {
  const { t } = useLocale();
  const { slack, busy, run } = props;
  const workspaces = slack?.workspaces ?? [];
  const [workspace, setWorkspace] = useState('');
  const [peopleQuery, setPeopleQuery] = useState('');
  const [channelQuery, setChannelQuery] = useState('');
  const chosen = workspaces.some((w) => w.id === workspace) ? workspace : (workspaces[0]?.id ?? '');
  const { hits: people, failure: peopleFailure } = useSlackSearch(chosen, 'directory', peopleQuery);
  const { hits: channels, failure: channelFailure } = useSlackSearch(chosen, 'channels', channelQuery);
  const accounts = workspaces.map((w) => ({ id: w.id, label: w.name, detail: serviceTextOf(w.domain), isDefault: w.isDefault }));
  const subscribed = workspaces.find((w) => w.id === chosen)?.subscriptions ?? [];
  const asPerson = (hit: DirectoryHit): SlackPerson => ({ userId: hit.id, teamId: chosen, name: hit.name });

  return (
    <>
      <Accounts {...props} accounts={accounts} />
      <SlackTokens busy={busy} run={run} />
      {slack && workspaces.length > 0 ? (
        <div className="panel-section" data-panel="slack-people">
          {workspaces.length > 1 ? (
            <label className="field">{t('Workspace')}
              <select value={chosen} onChange={(e) => setWorkspace(e.target.value)}>
                {workspaces.map((w) => <option key={w.id} value={w.id}>{w.name}</option>)}
              </select>
            </label>
          ) : null}
          <People title={t('People who may message the bot')} people={slack.allowed.filter((p) => p.teamId === chosen || p.teamId === '')}
            action={{ label: t('Remove'), failure: 'Could not update the allow-list.', work: disallowSender }} busy={busy} run={run} />
          <h4>{t('Messages from unknown senders')}</h4>
          {slack.unknownSenders.filter((u) => u.teamId === chosen).length === 0 ? <p className="muted small">{t('No messages are waiting.')}</p> : null}
          {slack.unknownSenders.filter((u) => u.teamId === chosen).map((u) => (
            <div key={u.id} className="vrow settings-row" data-unknown={u.id}>
              <div className="vrow-main small"><strong>{u.name}</strong> · <ServiceMessage text={u.text} /></div>
              <button className="btn small" disabled={busy} onClick={() => void run(() => decideUnknown(u.id, 'allow'), undefined, 'Could not answer this message.')}>{t('Allow sender')}</button>
              <button className="btn small" disabled={busy} onClick={() => void run(() => decideUnknown(u.id, 'ignore'), undefined, 'Could not answer this message.')}>{t('Ignore')}</button>
            </div>
          ))}
          <People title={t('Approval owners')} people={slack.owners} action={{ label: t('Remove'), failure: 'Could not update the approval owners.', work: removeOwner }} busy={busy} run={run} />
          <h4>{t('Directory')}</h4>
          <div className="vsearch"><input aria-label={t('Search people')} placeholder={t('Search people')} value={peopleQuery} onChange={(e) => setPeopleQuery(e.target.value)} /></div>
          <SearchFailure failure={peopleFailure} />
          {people && people.length === 0 ? <p className="muted small">{t('Nobody matches.')}</p> : null}
          {(people ?? []).map((hit) => (
            <div key={hit.id} className="vrow settings-row" data-hit={hit.id}>
              <div className="vrow-main small">{hit.name} <span className="muted"><ServiceMessage text={hit.detail} /></span></div>
              <button className="btn small" disabled={busy} onClick={() => void run(() => allowSender(asPerson(hit)), undefined, 'Could not update the allow-list.')}>{t('Allow to message the bot')}</button>
              <button className="btn small" disabled={busy} onClick={() => void run(() => addOwner(asPerson(hit)), undefined, 'Could not update the approval owners.')}>{t('Make approval owner')}</button>
            </div>
          ))}
          <h4>{t('Channels')}</h4>
          {subscribed.map((s) => (
            <div key={`${s.channel}/${s.sessionId}`} className="vrow-sub small">#{s.channel} → {s.sessionTitle}</div>
          ))}
          <div className="vsearch"><input aria-label={t('Search channels')} placeholder={t('Search channels')} value={channelQuery} onChange={(e) => setChannelQuery(e.target.value)} /></div>
          <SearchFailure failure={channelFailure} />
          {channels && channels.length === 0 ? <p className="muted small">{t('No matching channels.')}</p> : null}
          {(channels ?? []).map((hit) => (
            <div key={hit.id} className="vrow-sub small" data-channel={hit.id}>#{hit.name}{hit.detail ? <> · <ServiceMessage text={hit.detail} /></> : null}</div>
          ))}
        </div>
      ) : null}
    </>
  );
}

// The panel of a connected connector with accounts of its own.
export function ConnectorPanel(props: PanelProps) {
  switch (props.connector.name) {
    case 'slack':
      return <SlackPanel {...props} />;
    case 'gmail':
      return <><Accounts {...props} accounts={props.connector.accounts} /><GmailFilters {...props} /></>;
    case 'hubspot':
      return <><Accounts {...props} accounts={props.connector.accounts} /><HubspotFields {...props} /></>;
    case 'github':
      return <><GithubInstallations {...props} /><Accounts {...props} accounts={[]} /></>;
    default:
      return <Accounts {...props} accounts={props.connector.accounts} />;
  }
}
