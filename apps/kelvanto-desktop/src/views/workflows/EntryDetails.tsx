// The details of a workflow or connector, with the connection panel of a configurable connector.
import { useEffect, useRef, useState } from 'react';
import { mayHaveActed, presentFailure } from '../../api/errors';
import { useLocale } from '../../i18n/LocaleContext';
import { Icon } from '../../ui/Icon';
import { CONNECTORS, SKILL_NAMES, findEntry, type CatalogEntry } from './catalog';
import { ownValue } from '../../util/own';
import type { Opened } from './CapabilityCenterView';
import {
  configureLease, connectDingTalk, getDingTalk, removeLease, signOutDingTalk, testLease, type DingTalkConnection, type LeaseFields,
} from './capabilityApi';
import { ComputerControls } from '../settings/ComputerControls';
import { connectorLabel, workflowLabel, type ConnState, type Judged } from './state';

// The connectors whose details hold a panel to set them up on this computer.
const CONNECTION_PANELS: ReadonlySet<string> = new Set(['computer', 'dingtalk-contract-approval', 'bresko-lease-approval']);

const STEPS = [
  'Check that the required capabilities and connections are ready.',
  'Describe the task and attach the material it needs.',
  'Follow the progress and confirm any external changes.',
  'Review the result and continue from it.',
];

export function EntryDetails(props: {
  opened: Opened;
  state: ConnState;
  judged: Judged[];
  // The skill catalog's name of a skill id, when the catalog lists it.
  skillTitle(id: string): string | undefined;
  related: CatalogEntry[];
  sessionId: string | null;
  onBack(): void;
  onOpen(opened: Opened): void;
  onUse(entry: CatalogEntry): void;
  onChanged(): void;
  // The lease connection's form as last typed, kept by the Capability Center across Back.
  lease: [LeaseFields, (next: LeaseFields) => void];
}) {
  const { t } = useLocale();
  const { entry, from } = props.opened;
  const isWorkflow = entry.kind === 'workflow';
  const label = isWorkflow ? workflowLabel(props.state, entry.status === 'planned') : connectorLabel(entry.id, props.state, entry.status === 'planned');
  return (
    <div className="vpage">
      <button className="vback" onClick={props.onBack}>
        <Icon name="ChevronRight" size={14} className="flip" />
        {from ? t('After setup, return to {name}.', { name: t(from.name) }) : t('Capability Center')}
      </button>
      <section className="card vdetail" data-details={entry.id}>
        <div className="vcard-head">
          <span className="glyph" style={{ background: `${entry.color}22`, color: entry.color }} aria-hidden>{t(entry.name).charAt(0)}</span>
          <div style={{ flex: 1 }}>
            <h2>{t(entry.name)}</h2>
            <div className="muted">{t(entry.description)}</div>
          </div>
          <span className={`label ${entry.status === 'planned' ? 'planned' : props.state}`}>{t(label)}</span>
        </div>
        <h3>{t('What you will get')}</h3>
        <div className="muted">{t(entry.uses)}</div>
        {isWorkflow ? (
          <>
            <h3>{t('Before you start')}</h3>
            <div className="muted">{t('Make sure every connection below is ready. Connections you set up stay on this computer.')}</div>
            <h3>{t('Required capabilities and connections')}</h3>
            <ul className="deps">
              {props.judged.map((dep) => {
                const connector = dep.kind === 'connector' ? findEntry(CONNECTORS, dep.id) : undefined;
                // Set up leads only where there is something the member can set up: an assigned
                // connection with a panel of its own; an unassigned one is the administrator's.
                const settable = connector !== undefined && dep.assigned && CONNECTION_PANELS.has(connector.id);
                const skill = dep.kind === 'skill' ? props.skillTitle(dep.id) ?? ownValue(SKILL_NAMES, dep.id) : undefined;
                return (
                  <li key={dep.id} data-dependency={dep.id}>
                    <span>
                      {connector ? t(connector.name) : skill ? t(skill) : t('Unnamed skill')}
                      {settable ? (
                        <button className="btn small" style={{ marginLeft: 10 }} onClick={() => props.onOpen({ entry: connector, from: entry })}>{t('Set up')}</button>
                      ) : null}
                    </span>
                    <span className={`label ${dep.state}`}>{t(dep.text)}</span>
                  </li>
                );
              })}
            </ul>
            <h3>{t('Execution steps')}</h3>
            <ol>{STEPS.map((step) => <li key={step}>{t(step)}</li>)}</ol>
            <h3>{t('Related workflows')}</h3>
            {props.related.length === 0 ? (
              <div className="muted">{t('No directly related workflows.')}</div>
            ) : (
              <div className="chips">
                {props.related.map((w) => <button key={w.id} className="chip" onClick={() => props.onOpen({ entry: w })}>{t(w.name)}</button>)}
              </div>
            )}
          </>
        ) : (
          <ConnectionPanel id={entry.id} state={props.state} sessionId={props.sessionId} onChanged={props.onChanged} lease={props.lease} />
        )}
        <div className="actions">
          <button className="btn primary" disabled={entry.status === 'planned'} onClick={() => props.onUse(entry)}>
            <Icon name="SquarePen" size={16} />
            {t('Use in a new task')}
          </button>
        </div>
      </section>
    </div>
  );
}

function ConnectionPanel({ id, state, sessionId, onChanged, lease }: { id: string; state: ConnState; sessionId: string | null; onChanged(): void; lease: [LeaseFields, (next: LeaseFields) => void] }) {
  if (!CONNECTION_PANELS.has(id)) return null;
  if (id === 'computer') return <ComputerPanel onChanged={onChanged} />;
  if (id === 'dingtalk-contract-approval') return <DingTalkPanel sessionId={sessionId} />;
  if (id === 'bresko-lease-approval') return <LeasePanel onChanged={onChanged} draft={lease} stored={state !== 'addable'} />;
  return null;
}

function ComputerPanel({ onChanged }: { onChanged(): void }) {
  const { t } = useLocale();
  return (
    <>
      <h3>{t('Computer Use')}</h3>
      <ComputerControls onChanged={onChanged} localSettings />
    </>
  );
}

function DingTalkPanel({ sessionId }: { sessionId: string | null }) {
  const { t } = useLocale();
  // The account as read for a conversation: another conversation's is never shown for this one.
  const [read, setRead] = useState<{ session: string; connection: DingTalkConnection } | null>(null);
  const connection = read !== null && read.session === sessionId ? read.connection : null;
  const [error, setError] = useState('');
  const [generation, setGeneration] = useState(0);
  // An account that could not be read is unknown, not "not connected": it says so, with a retry.
  const [loadFailure, setLoadFailure] = useState('');
  const [busy, setBusy] = useState(false);
  const acting = useRef(false);
  useEffect(() => {
    if (!sessionId) return;
    const abort = new AbortController();
    setLoadFailure('');
    getDingTalk(sessionId, abort.signal).then((next) => !abort.signal.aborted && setRead({ session: sessionId, connection: next })).catch((e: unknown) => {
      if (abort.signal.aborted) return;
      setRead(null);
      setLoadFailure(presentFailure('Could not load the DingTalk account.', e, t));
    });
    return () => abort.abort();
  }, [sessionId, generation, t]);
  if (!sessionId) return <div className="muted" style={{ marginTop: 16 }}>{t('Open a conversation to connect a DingTalk account for it.')}</div>;
  // One action at a time: a second click while the first is under way would open a second
  // sign-in or sign out of an account already gone.
  // `done`: whether the account as read again shows the action made, after an answer lost once
  // the service may have acted; the account is then shown as it is, and a failure only when it is not.
  const act = (work: () => Promise<void>, failure: string, done: (now: DingTalkConnection) => boolean) => {
    if (acting.current) return;
    acting.current = true;
    setBusy(true);
    setError('');
    work()
      .then(() => setGeneration((g) => g + 1), async (e: unknown) => {
        if (!mayHaveActed(e)) return setError(presentFailure(failure, e, t));
        if (!(await getDingTalk(sessionId).then(done, () => false))) setError(presentFailure(failure, e, t));
        setGeneration((g) => g + 1);
      })
      .finally(() => {
        acting.current = false;
        setBusy(false);
      });
  };
  const before = connection?.id ?? '';
  const connect = (fresh: boolean) =>
    act(() => connectDingTalk(sessionId, fresh), 'Could not connect DingTalk.', (now) => now.connected && (!fresh || now.id !== before));
  const signOut = () =>
    act(() => signOutDingTalk(sessionId, before), 'DingTalk sign-out failed. Retry signing out.', (now) => !now.connected || now.id !== before);
  return (
    <>
      <h3>{t('DingTalk account')}</h3>
      {loadFailure ? (
        <div className="notice error" role="alert">
          {loadFailure}{' '}
          <button className="btn small" onClick={() => setGeneration((g) => g + 1)}>{t('Retry')}</button>
        </div>
      ) : connection === null ? (
        <div className="muted" role="status">{t('Loading…')}</div>
      ) : (
        <div className="muted">{connection.connected ? connection.account : t('No DingTalk account is connected for this conversation.')}</div>
      )}
      {loadFailure || connection === null ? null : <div className="actions">
        {connection?.connected ? (
          <>
            <button className="btn" disabled={busy} onClick={() => connect(true)}>{t('Switch DingTalk account')}</button>
            <button className="btn danger" disabled={busy} onClick={signOut}>{t('Sign out')}</button>
          </>
        ) : (
          <button className="btn primary" disabled={busy} onClick={() => connect(false)}>{t('Connect DingTalk')}</button>
        )}
      </div>}
      {error ? <div className="notice error" role="status">{error}</div> : null}
    </>
  );
}

export const EMPTY_LEASE: LeaseFields = { address: '', account: '', password: '', browser: 'chromium' };

// `stored`: a connection was set up before; one never set up has nothing to remove.
function LeasePanel({ onChanged, draft, stored }: { onChanged(): void; draft: [LeaseFields, (next: LeaseFields) => void]; stored: boolean }) {
  const { t } = useLocale();
  const [fields, setDraft] = draft;
  // The latest form, for changes made after an await.
  const latest = useRef(fields);
  latest.current = fields;
  const setFields = (change: (f: LeaseFields) => LeaseFields) => {
    latest.current = change(latest.current);
    setDraft(latest.current);
  };
  const [message, setMessage] = useState<{ ok: boolean; text: string; error?: { reason: unknown } } | null>(null);
  const [busy, setBusy] = useState(false);
  const set = (key: keyof LeaseFields) => (e: { target: { value: string } }) => setFields((f) => ({ ...f, [key]: e.target.value }));
  const run = async (work: () => Promise<boolean>) => {
    setBusy(true);
    try {
      const ok = await work();
      setMessage({ ok, text: ok ? 'Connection verified.' : 'Connection failed. Check the account and form permissions.' });
    } catch (error) {
      // A request that failed says why (the service may be down), not only "check the account".
      setMessage({ ok: false, text: 'Connection failed. Check the account and form permissions.', error: { reason: error } });
    } finally {
      setBusy(false);
      onChanged();
    }
  };
  const remove = async () => {
    setBusy(true);
    try {
      await removeLease();
      setMessage(null);
    } catch (error) {
      setMessage({ ok: false, text: 'Could not remove the connection. Try again.', error: { reason: error } });
    } finally {
      setBusy(false);
      onChanged();
    }
  };
  const complete = fields.address.trim() !== '' && fields.account.trim() !== '' && fields.password !== '';
  return (
    <>
      <h3>{t('Lease approval system connection')}</h3>
      <div className="muted">{t('Stored only on this computer in the local credential store and never given to the model.')}</div>
      <div className="vform" style={{ padding: '12px 0' }}>
        <label className="field">{t('Company system address')}<input value={fields.address} onChange={set('address')} placeholder="https://" /></label>
        <div className="vform-row">
          <label className="field">{t('Account')}<input value={fields.account} onChange={set('account')} autoComplete="off" /></label>
          <label className="field">{t('Password')}<input type="password" value={fields.password} onChange={set('password')} autoComplete="new-password" /></label>
          <label className="field">{t('Browser')}
            <select value={fields.browser} onChange={set('browser')}>
              <option value="chromium">Chromium</option>
              <option value="edge">Edge</option>
              <option value="chrome">Chrome</option>
            </select>
          </label>
        </div>
      </div>
      <div className="actions">
        <button className="btn primary" disabled={busy || !complete} onClick={() => run(async () => { await configureLease(fields); setFields((f) => ({ ...f, password: '' })); return testLease(); })}>
          {t('Test connection')}
        </button>
        {stored ? <button className="btn danger" disabled={busy} onClick={() => void remove()}>{t('Remove')}</button> : null}
      </div>
      {message ? (
        <div className={`notice ${message.ok ? 'info' : 'error'}`} role="status" style={{ marginTop: 12, whiteSpace: 'pre-line' }}>
          {message.error ? presentFailure(message.text, message.error.reason, t) : t(message.text)}
        </div>
      ) : null}
    </>
  );
}
