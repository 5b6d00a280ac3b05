// Connectors: company apps Kelvanto may use with approval (reloaded every 5 s) and, for
// administrators, MCP tool servers.
import { ServiceMessage, serviceTextMatches } from '../../ui/ServiceText';
import { useCallback, useEffect, useRef, useState } from 'react';
import type { ViewProps } from '../../frame/viewTable';
import { useLocale } from '../../i18n/LocaleContext';
import '../../ui/viewPage.css';
import '../settings/settings.css';
import { Switch } from '../settings/Switch';
import { ConnectorPanel, SlackTokens } from './ConnectorPanels';
import {
  connectInCloud, connectWithFields, disconnect, getConnectors, setToolEnabled, type Connector,
} from './connectorsApi';
import { McpPanel } from './McpPanel';
import { PANEL_CONNECTORS, getCloudConnected, getSlackStatus, type SlackStatus } from './panelsApi';
import { CONNECTOR_POLL_MS, startPolling } from './poll';
import { presentFailure, shownFailure } from '../../api/errors';

function ConnectorCard({ connector, slack, cloud, onChanged }: { connector: Connector; slack: SlackStatus | null; cloud: boolean; onChanged(): Promise<void> }) {
  const { t } = useLocale();
  const [form, setForm] = useState<Record<string, string> | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);

  // `pending` stays shown after the request: a cloud sign-in finishes in the browser, later.
  // The card stays busy until the list is read again: a change made meanwhile would start from
  // the state before this one (HubSpot's hidden fields are saved whole) and undo it.
  // `failure`: the sentence of the action, so that a failed Disconnect never reads "Could not connect.".
  const run = async (work: () => Promise<void>, pending?: string, failure = 'Could not connect.') => {
    setBusy(true);
    setMessage(pending ? { text: pending, error: false } : null);
    try {
      await work();
      await onChanged();
    } catch (e) {
      setMessage({ text: shownFailure(failure, e, t), error: true });
    } finally {
      setBusy(false);
    }
  };

  const connect = () => {
    if (connector.fields.length > 0) {
      setForm(Object.fromEntries(connector.fields.map((f) => [f.key, ''])));
      return;
    }
    void run(() => connectInCloud(connector.name), 'Check your browser…');
  };

  const writes = (kind: string) => kind !== 'read';
  return (
    <div className={connector.connected && PANEL_CONNECTORS.has(connector.name) ? 'card vcard connector connector-wide' : 'card vcard connector'}
      data-connector={connector.name} data-connected={connector.connected ? 'yes' : 'no'}>
      <div className="vcard-head">
        <div className="glyph" style={{ background: 'var(--theme-soft)' }}>{connector.title.slice(0, 1)}</div>
        <div className="vrow-main">
          <h3>{connector.title}</h3>
          {connector.connected ? <div className="vrow-sub">{connector.account}</div> : null}
        </div>
        {connector.connected ? <span className="label configured">{t('Connected')}</span> : null}
      </div>
      {connector.connected ? (
        <>
          {PANEL_CONNECTORS.has(connector.name) ? <ConnectorPanel connector={connector} slack={slack} busy={busy} cloud={cloud} run={run} /> : null}
          {connector.tools.map((tool) => (
            <Switch key={tool.name} label={tool.label} hint={writes(tool.kind) ? t('asks first') : undefined} checked={tool.enabled} disabled={busy}
              onChange={(on) => void run(() => setToolEnabled(connector.name, tool.name, on), undefined, 'Could not update the tool.')} />
          ))}
          <div className="vcard-foot">
            <span />
            <button className="btn small danger" disabled={busy} onClick={() => void run(() => disconnect(connector.name), undefined, 'Could not disconnect.')}>{t('Disconnect')}</button>
          </div>
        </>
      ) : (
        <>
          <p><ServiceMessage text={connector.blurb} /></p>
          {connector.access ? <p><strong>{t('Access permissions')}</strong> · <ServiceMessage text={connector.access} /></p> : null}
          <div className="vrow-sub">{t('{count} tools this connector adds', { count: connector.tools.length })}</div>
          <ul className="connector-tools">
            {connector.tools.map((tool) => (
              <li key={tool.name}>{tool.label}{writes(tool.kind) ? <span className="muted"> · {t('asks first')}</span> : null}</li>
            ))}
          </ul>
          {connector.name === 'slack' ? <SlackTokens busy={busy} run={run} /> : null}
          {form ? (
            <form className="vform connector-form" onSubmit={(e) => {
              e.preventDefault();
              void run(() => connectWithFields(connector.name, form).then(() => setForm(null)));
            }}>
              {connector.fields.map((field) => (
                <label key={field.key} className="field">
                  {field.label}
                  <input type={field.secret ? 'password' : 'text'} autoComplete="off" value={form[field.key] ?? ''}
                    onChange={(e) => setForm({ ...form, [field.key]: e.target.value })} />
                </label>
              ))}
              <div className="actions">
                <button type="submit" className="btn primary" disabled={busy}>{t('Connect')}</button>
                <button type="button" className="btn" onClick={() => setForm(null)}>{t('Cancel')}</button>
              </div>
            </form>
          ) : (
            <div className="vcard-foot">
              <span />
              <button className="btn small primary" disabled={busy || !connector.available || (connector.fields.length === 0 && !cloud)} onClick={connect}>{t('Connect')}</button>
            </div>
          )}
        </>
      )}
      {message ? <div className={message.error ? 'notice error' : 'notice info'} role="status">{t(message.text)}</div> : null}
    </div>
  );
}

const CONNECTORS_FAILED = 'Could not load connectors.';

export function ConnectorsView(_props: ViewProps) {
  const { t } = useLocale();
  const [section, setSection] = useState<'connectors' | 'advanced'>('connectors');
  const [list, setList] = useState<Connector[] | null>(null);
  const [slack, setSlack] = useState<SlackStatus | null>(null);
  const [cloud, setCloud] = useState(true);
  // Why the list could not be read, shown with the view's sentence by the error text rule.
  const [error, setError] = useState<{ reason: unknown } | null>(null);
  const [query, setQuery] = useState('');

  // Reads are numbered: one answered after a later one was shown (a periodic read sent before a
  // change, answered after the read that followed it) is older and is dropped.
  const reads = useRef({ sent: 0, shown: 0 });
  const load = useCallback(async (signal: AbortSignal) => {
    const read = ++reads.current.sent;
    try {
      // The Slack panel's state and the cloud connection come with the list; either failing
      // leaves the list itself shown.
      const [next, slackNow, cloudNow] = await Promise.all([
        getConnectors(signal), getSlackStatus(signal).catch(() => null), getCloudConnected(signal),
      ]);
      if (signal.aborted || read < reads.current.shown) return;
      reads.current.shown = read;
      setList(next);
      setSlack(slackNow);
      setCloud(cloudNow);
      setError(null);
    } catch (e) {
      if (!signal.aborted && read >= reads.current.shown) setError({ reason: e });
      throw e;
    }
  }, []);

  // Reloaded every 5 s while the view is open; stops with it.
  useEffect(() => startPolling(load, CONNECTOR_POLL_MS), [load]);
  const reloadNow = () => load(new AbortController().signal).catch(() => undefined);

  const q = query.trim().toLowerCase();
  const shown = (list ?? []).filter((c) => q === '' || c.title.toLowerCase().includes(q) || serviceTextMatches(c.blurb, (blurb) => blurb.toLowerCase().includes(q)));
  const connected = shown.filter((c) => c.connected);
  const available = shown.filter((c) => !c.connected);
  const count = (list ?? []).filter((c) => c.connected || c.available).length;

  return (
    <div className="settings">
      <nav className="settings-nav" aria-label={t('Connectors')}>
        <h1>{t('Connectors')}</h1>
        <button role="tab" aria-selected={section === 'connectors'} className={section === 'connectors' ? 'on' : ''} onClick={() => setSection('connectors')}>
          {t('Connectors')} <span className="muted small">{count}</span>
        </button>
        <button role="tab" aria-selected={section === 'advanced'} className={section === 'advanced' ? 'on' : ''} onClick={() => setSection('advanced')}>
          {t('Advanced extensions')}
        </button>
      </nav>
      <div className="settings-body connectors-body">
        {section === 'connectors' ? (
          <>
            <h2 className="settings-title">{t('Connectors')}</h2>
            <p className="muted">{t('Connect company apps and tools that Kelvanto may use with your approval. Credentials stay on this computer.')}</p>
            <div className="vtoolbar" style={{ marginTop: 14 }}>
              <div className="vsearch">
                <input aria-label={t('Search connections')} placeholder={t('Search connections')} value={query} onChange={(e) => setQuery(e.target.value)} />
              </div>
            </div>
            {error ? <div className="notice error" role="alert" style={{ whiteSpace: 'pre-line' }}>{presentFailure(CONNECTORS_FAILED, error.reason, t)}</div> : null}
            {!cloud ? <div className="notice info">{t('Sign in to your Kelvanto account to connect apps with one click.')}</div> : null}
            {list === null && !error ? <div className="vempty">{t('Loading…')}</div> : null}
            {connected.length > 0 ? (
              <section className="vsection">
                <h2>{t('Connected')}</h2>
                <div className="vgrid">{connected.map((c) => <ConnectorCard key={c.name} connector={c} slack={slack} cloud={cloud} onChanged={reloadNow} />)}</div>
              </section>
            ) : null}
            {available.length > 0 ? (
              <section className="vsection">
                <h2>{t('Available connections')}</h2>
                <div className="vgrid">{available.map((c) => <ConnectorCard key={c.name} connector={c} slack={slack} cloud={cloud} onChanged={reloadNow} />)}</div>
              </section>
            ) : null}
            {list !== null && shown.length === 0 ? <div className="card vempty">{t('No matching connections.')}</div> : null}
          </>
        ) : (
          <McpPanel />
        )}
      </div>
    </div>
  );
}
