// The Inbox: approvals and questions of tasks, including unattended ones, and where they are routed.
import { leadingIdentifier, ServiceMessage } from '../../ui/ServiceText';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { sessionSummary } from '../../api/endpoints';
import { mayHaveActed, presentFailure, ProductRequestError } from '../../api/errors';
import { visibleSessions } from '../../frame/navigation';
import { useFrame } from '../../frame/FrameContext';
import type { ViewProps } from '../../frame/viewTable';
import { useLocale } from '../../i18n/LocaleContext';
import { Icon } from '../../ui/Icon';
import { toolName } from '../persona/names';
import '../../ui/viewPage.css';
import {
  changeSubscription, formatRoute, getInbox, getInboxConfig, parseRouteTarget, resolveItem, setDmRoute, setRoute,
  type InboxConfig, type InboxItem,
} from './inboxApi';

const CONFIG_POLL_MS = 5000;

// Resolutions on their way, by account and item, kept while the page lives.
const resolutions = new Map<string, Promise<unknown>>();

export function InboxView(_props: ViewProps) {
  const { t } = useLocale();
  const { sessions, openSession, account, personas } = useFrame();
  // Assistants and tools by the names the rest of the page gives them; ids only where none is known.
  const assistantName = (id: string) => (id === 'cowork' ? t('Coworker') : personas.find((p) => p.id === id)?.name ?? id);
  const itemTitle = (title: string) => {
    // A tool step reads "tool_id → target": the tool by its name.
    const step = /^([a-z][a-z0-9_]*) → (.*)$/s.exec(title);
    return step && toolName(step[1]!) !== step[1] ? `${t(toolName(step[1]!))} → ${step[2]}` : title;
  };
  // The same for a detail, whose target stays the service's words.
  const itemDetail = (detail: InboxItem['detail']) => {
    const step = leadingIdentifier(detail, ' → ');
    return step && toolName(step.id) !== step.id ? <>{t(toolName(step.id))} → <ServiceMessage text={step.rest} /></> : <ServiceMessage text={detail} />;
  };
  const [items, setItems] = useState<InboxItem[] | null>(null);
  // A list that could not be read says so with a retry, never "Loading…" for ever.
  const [loadFailure, setLoadFailure] = useState('');
  // A resolution the service refused; a later reading of the list does not hide it.
  const [error, setError] = useState('');
  // An item resolved while the answer to this page's resolution was lost: another answer (another
  // window, a phone) may be the one that resolved it, so it is not reported as done.
  const [unconfirmed, setUnconfirmed] = useState<InboxItem | null>(null);
  const [assistant, setAssistant] = useState('');
  const [generation, setGeneration] = useState(0);
  // Items whose resolution is on its way: a second click, even in the Inbox shown again before
  // the answer, must not send another one.
  const onTheirWay = useCallback(() => new Set([...resolutions.keys()].filter((k) => k.startsWith(`${account}\n`)).map((k) => k.slice(account.length + 1))), [account]);
  const [resolving, setResolving] = useState<ReadonlySet<string>>(onTheirWay);
  useEffect(() => {
    // The answer of one sent before the Inbox was last left is this Inbox's to show.
    let live = true;
    for (const request of resolutions.values()) {
      void request.then(() => {
        if (!live) return;
        setResolving(onTheirWay());
        setGeneration((g) => g + 1);
      });
    }
    return () => {
      live = false;
    };
  }, [onTheirWay]);

  useEffect(() => {
    const abort = new AbortController();
    getInbox(abort.signal)
      .then((list) => { setItems(list); setLoadFailure(''); })
      .catch((e: unknown) => !abort.signal.aborted && setLoadFailure(presentFailure('Could not load the Inbox.', e, t)));
    return () => abort.abort();
  }, [generation, t]);

  const known = useMemo(() => visibleSessions(sessions.sessions), [sessions.sessions]);
  const open = useCallback((sessionId: string) => {
    openSession(known.find((s) => s.session_id === sessionId) ?? sessionSummary(sessionId));
  }, [known, openSession]);

  const assistants = [...new Set((items ?? []).map((i) => i.agent).filter((a) => a !== ''))].sort();
  const shown = (items ?? []).filter((i) => assistant === '' || i.agent === assistant);

  const resolve = (item: InboxItem, resolution: string) => {
    const key = `${account}\n${item.id}`;
    if (resolutions.has(key)) return;
    setError('');
    setUnconfirmed(null);
    const request = resolveItem(item.id, resolution)
      .catch(async (e: unknown) => {
        // An answer lost after the service resolved it: the item no longer pending is resolved,
        // not a failure. A conflict says another answer won, and stays shown.
        const unsure = mayHaveActed(e) && !(e instanceof ProductRequestError && e.status === 409);
        if (unsure && !(await getInbox().then((list) => list.some((i) => i.id === item.id), () => true))) {
          setUnconfirmed(item);
          return;
        }
        setError(presentFailure('Could not resolve this item.', e, t));
      })
      .finally(() => {
        resolutions.delete(key);
        setResolving(onTheirWay());
        // Read again either way: a refused item may have been resolved elsewhere meanwhile.
        setGeneration((g) => g + 1);
      });
    resolutions.set(key, request);
    setResolving(onTheirWay());
  };

  return (
    <div className="vpage inbox">
      <div className="vhead">
        <div className="vhead-text">
          <h1>{t('Inbox')}</h1>
          <p>{t('Review approvals and answer questions from Kelvanto tasks, including work running unattended.')}</p>
        </div>
        <label className="field" style={{ minWidth: 180 }}>
          <select aria-label={t('Assistant')} value={assistant} onChange={(e) => setAssistant(e.target.value)}>
            <option value="">{t('All assistants')}</option>
            {assistants.map((a) => <option key={a} value={a}>{assistantName(a)}</option>)}
          </select>
        </label>
      </div>
      <section className="vsection">
        {error ? <div className="notice error" role="alert" style={{ marginBottom: 10 }}>{error}</div> : null}
        {unconfirmed ? (
          <div className="notice warn" role="status" style={{ marginBottom: 10 }}>
            {t('“{title}” is no longer waiting, but whether your answer was the one recorded could not be confirmed. Check its task.', { title: unconfirmed.title })}{' '}
            {unconfirmed.sessionId ? <button className="btn small" onClick={() => open(unconfirmed.sessionId)}>{t('Open conversation')}</button> : null}
          </div>
        ) : null}
        {loadFailure ? (
          <div className="notice error" role="alert" style={{ marginBottom: 10 }}>
            {loadFailure}{' '}
            <button className="btn small" onClick={() => setGeneration((g) => g + 1)}>{t('Retry')}</button>
          </div>
        ) : null}
        {items === null ? (
          loadFailure ? null : <div className="vempty">{t('Loading…')}</div>
        ) : shown.length === 0 ? (
          <div className="card vempty">{t(items.length === 0 ? 'Nothing pending.' : 'Nothing pending for this filter.')}</div>
        ) : (
          <div className="vlist">
            {shown.map((item) => (
              <div key={item.id} className="card vrow" data-inbox-item={item.id}>
                <Icon name={item.kind === 'question' ? 'MessageSquare' : 'ShieldCheck'} size={18} />
                <div className="vrow-main">
                  <div className="vrow-title">{itemTitle(item.title) || t(item.kind === 'question' ? 'Question' : 'Approval')}</div>
                  {item.detail ? <div className="vrow-sub">{itemDetail(item.detail)}</div> : null}
                  <div className="vrow-sub">
                    {item.agent === '' ? null : assistantName(item.agent)}
                    {item.sessionId ? (
                      <button className="more-btn" onClick={() => open(item.sessionId)}>
                        {t('Open conversation: {name}', { name: item.sessionTitle || item.sessionId })}
                      </button>
                    ) : null}
                  </div>
                </div>
                {(item.options.length > 0 ? item.options : ['approve', 'deny']).map((option, index) => (
                  <button key={option} className={`btn small ${index === 0 ? 'primary' : ''}`} disabled={resolving.has(item.id)} onClick={() => resolve(item, option)}>
                    {t(option.charAt(0).toUpperCase() + option.slice(1))}
                  </button>
                ))}
              </div>
            ))}
          </div>
        )}
      </section>
      <InboxRouting onOpen={open} />
    </div>
  );
}

// What was typed into the routing form and not saved yet, kept while the page lives for the
// account that typed it: leaving the Inbox and coming back finds it.
interface TypedRouting {
  target: string | null;
  subSession: string;
  subChannel: string;
}
const NOTHING_TYPED: TypedRouting = { target: null, subSession: '', subChannel: '' };
let typedRouting = { account: '', typed: NOTHING_TYPED };

export function forgetTypedRouting(): void {
  typedRouting = { account: '', typed: NOTHING_TYPED };
}

function useTypedRouting<K extends keyof TypedRouting>(key: K): [TypedRouting[K], (value: TypedRouting[K]) => void] {
  const { account } = useFrame();
  const [value, setValue] = useState(() => (typedRouting.account === account ? typedRouting.typed : NOTHING_TYPED)[key]);
  return [value, (next) => {
    const typed = typedRouting.account === account ? typedRouting.typed : NOTHING_TYPED;
    typedRouting = { account, typed: { ...typed, [key]: next } };
    setValue(next);
  }];
}

function InboxRouting({ onOpen }: { onOpen(sessionId: string): void }) {
  const { t } = useLocale();
  const { sessions } = useFrame();
  const [config, setConfig] = useState<InboxConfig | null>(null);
  const [target, setTarget] = useTypedRouting('target');
  const [error, setError] = useState('');
  const [generation, setGeneration] = useState(0);
  const [subSession, setSubSession] = useTypedRouting('subSession');
  const [subChannel, setSubChannel] = useTypedRouting('subChannel');

  // A routing that could not be read is a failure with a retry, never an empty list.
  const [loadFailure, setLoadFailure] = useState('');
  useEffect(() => {
    const abort = new AbortController();
    const load = () =>
      getInboxConfig(abort.signal).then(
        (next) => { setConfig(next); setLoadFailure(''); },
        (e: unknown) => { if (!abort.signal.aborted) setLoadFailure(presentFailure('Could not load Inbox routing.', e, t)); },
      );
    void load();
    const timer = setInterval(load, CONFIG_POLL_MS);
    return () => {
      clearInterval(timer);
      abort.abort();
    };
  }, [generation, t]);

  const list = visibleSessions(sessions.sessions);
  const title = (id: string) => list.find((s) => s.session_id === id)?.title || id;
  const act = (work: Promise<void>, failure: string) =>
    work.then(() => { setError(''); setGeneration((g) => g + 1); }).catch((e: unknown) => setError(presentFailure(failure, e, t)));
  const typed = target ?? formatRoute(config?.route ?? null);

  return (
    <section className="vsection">
      <h2>{t('Routing')}</h2>
      {loadFailure ? (
        <div className="notice error" role="alert">
          {loadFailure}{' '}
          <button className="btn small" onClick={() => setGeneration((g) => g + 1)}>{t('Retry')}</button>
        </div>
      ) : null}
      <div className="card vform">
        <label className="field">
          {t('Unattended approvals')}
          <div className="vform-row">
            <input className="vinput" style={{ flex: 1 }} value={typed} placeholder="slack:#channel" onChange={(e) => setTarget(e.target.value)} aria-label={t('Unattended approvals')} />
            <button className="btn" onClick={() => act(setRoute(parseRouteTarget(typed)).then(() => setTarget(null)), 'Could not update Inbox routing.')} disabled={typed.trim() === ''}>
              {t('Save')}
            </button>
            <button className="btn" disabled={!config?.route} onClick={() => act(setRoute({ channel: null, target: '' }).then(() => setTarget(null)), 'Could not clear Inbox routing.')}>
              {t('Clear')}
            </button>
          </div>
        </label>
        <label className="field">
          {t('Direct messages')}
          <select value={config?.dmSession ?? ''} onChange={(e) => act(setDmRoute(e.target.value), 'Could not update Inbox routing.')}>
            <option value="">{t('No session — park DMs')}</option>
            {list.map((s) => <option key={s.session_id} value={s.session_id}>{s.title || s.session_id}</option>)}
          </select>
        </label>
        <div className="field">
          {t('Channel subscriptions')}
          {(config?.subscriptions ?? []).map((sub) => (
            <div key={`${sub.sessionId}-${sub.channel}`} className="vform-row" style={{ alignItems: 'center' }}>
              <span style={{ flex: 1, color: 'var(--theme-text)' }}>{sub.channel} → {title(sub.sessionId)}</span>
              <button className="btn small" onClick={() => onOpen(sub.sessionId)}>{t('Open conversation: {name}', { name: title(sub.sessionId) })}</button>
              <button className="btn small danger" onClick={() => act(changeSubscription(false, sub), 'Could not update Inbox routing.')}>{t('Remove')}</button>
            </div>
          ))}
          <div className="vform-row">
            <input className="vinput" style={{ flex: 1 }} value={subChannel} placeholder="slack:#channel" onChange={(e) => setSubChannel(e.target.value)} aria-label={t('Channel')} />
            <select value={subSession} onChange={(e) => setSubSession(e.target.value)} aria-label={t('Conversation')}>
              <option value="">{t('Conversation')}</option>
              {list.map((s) => <option key={s.session_id} value={s.session_id}>{s.title || s.session_id}</option>)}
            </select>
            <button className="btn" disabled={subChannel.trim() === '' || subSession === ''}
              onClick={() => act(changeSubscription(true, { sessionId: subSession, channel: subChannel.trim() }).then(() => setSubChannel('')), 'Could not update Inbox routing.')}>
              {t('Add')}
            </button>
          </div>
        </div>
        {error ? <div className="notice error" role="alert">{error}</div> : null}
      </div>
      <h2 style={{ marginTop: 22 }}>{t('Unrouted')}</h2>
      <div className="muted" style={{ marginBottom: 8 }}>{t('Inbound messages and background-turn failures nothing claimed — nothing vanishes silently.')}</div>
      {config === null ? null : config.unrouted.length === 0 ? (
        <div className="card vempty">{t('Nothing here — no dropped messages or failed turns.')}</div>
      ) : (
        <div className="vlist">
          {config.unrouted.map((u) => (
            <div key={u.id} className="card vrow">
              <div className="vrow-main">
                <div className="vrow-title"><ServiceMessage text={u.text} /></div>
                <div className="vrow-sub">{u.channel}</div>
              </div>
              {u.sessionId ? <button className="btn small" onClick={() => onOpen(u.sessionId)}>{t('Open conversation: {name}', { name: u.sessionTitle || title(u.sessionId) })}</button> : null}
            </div>
          ))}
        </div>
      )}
    </section>
  );
}
