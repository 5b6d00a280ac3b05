// The Marketing center: operations, creation, data and assets of the company's brand, with its
// own local store per account. Nothing can be used until that store has loaded.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useFrame } from '../../frame/FrameContext';
import { usePageEvent, usePageEvents } from '../../frame/PageEventsContext';
import type { ViewProps } from '../../frame/viewTable';
import { useLocale } from '../../i18n/LocaleContext';
import { presentFailure } from '../../api/errors';
import { Icon } from '../../ui/Icon';
import '../../ui/viewPage.css';
import { ownValue } from '../../util/own';
import './marketing.css';
import { brandContext, CenterProvider, NAVIGATION, type CenterValue, type PageKey, type StartOptions } from './center';
import { getOperations, postReferences, saveOperations, type Operations } from './marketingApi';
import { PageBody } from './pages';
import { matchesQuery, monthOf, type OperationRecord } from './rules';
import { emptyUser, MarketingStore, STORAGE_ERROR, type MarketingTask, type MarketingUser } from './store';
import { projectForKey } from './works';

// The sources of a started task that the service has not received yet.
interface HandOver {
  references: unknown[];
  creationType: string;
  entry: string;
}
const HANDOVER_FAILED = 'The task started, but its sources could not be handed to the service.';
const handOverKey = (task: string) => `handover:${task}`;

function readHandOver(text: string): HandOver | null {
  try {
    const v = JSON.parse(text) as Partial<HandOver>;
    return Array.isArray(v.references) && typeof v.creationType === 'string' && typeof v.entry === 'string' ? { references: v.references, creationType: v.creationType, entry: v.entry } : null;
  } catch {
    return null;
  }
}

// A task whose sources did not reach the service, with the way to hand them over again.
function HandOverRow({ task, title, handOver, onDone }: { task: string; title: string; handOver: HandOver; onDone(): void }) {
  const { t } = useLocale();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const retry = async () => {
    setBusy(true);
    setError('');
    try {
      await postReferences(task, handOver.references, handOver.creationType, handOver.entry);
      onDone();
    } catch (e) {
      setError(presentFailure(HANDOVER_FAILED, e, t));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="notice warn" role="status" data-handover={task}>
      <strong>{title}</strong> {error || t(HANDOVER_FAILED)}{' '}
      <button className="btn small" type="button" disabled={busy} onClick={() => void retry()}>{t('Retry')}</button>
    </div>
  );
}

// Per account, the end of what is still being read or written for it (its store closing, a late
// change to it while another account is shown): the next reader or writer of that account waits
// for it, so no change is written over by an older read of the record. Held beyond one center:
// the center is mounted anew for each account, while the one before may still be writing.
const turns = new Map<string, Promise<void>>();
function inTurn<T>(owner: string, step: () => Promise<T>): Promise<T> {
  const run = (turns.get(owner) ?? Promise.resolve()).then(step);
  turns.set(owner, run.then(() => undefined, () => undefined));
  return run;
}

// The record changer of each account whose store a center holds open now: a late change for that
// account made by an earlier center goes through it, so the one shown is not left on an older copy.
const openUsers = new Map<string, (change: (user: MarketingUser) => MarketingUser) => void>();

// Late changes for an account not shown whose store could not take them: kept until that account's
// store opens again, when they are applied before anything is shown. Only in memory (they are
// changes, not records): the notice says that closing the app loses them.
const unwritten = new Map<string, Array<(user: MarketingUser) => MarketingUser>>();
const NOT_WRITTEN = 'A change for another account could not be saved on this device yet. It is kept until that account is chosen again, but only while the app stays open.';

type StoreState = { state: 'loading' } | { state: 'failed' } | { state: 'ready'; store: MarketingStore; user: MarketingUser };

const KIND_PAGES: Readonly<Record<string, PageKey>> = {
  goal: 'goals', profile: 'profiles', competitor: 'research', research: 'research', plan: 'plans', review: 'reviews', publication: 'works', ad: 'paid', capture: 'history',
};

export function MarketingView(_props: ViewProps) {
  const { t } = useLocale();
  const { account, newTask, openSession, sessions, projects, notify } = useFrame();
  const events = usePageEvents();
  const [page, setPage] = useState<PageKey>('overview');
  const [store, setStore] = useState<StoreState>({ state: 'loading' });
  // The operating records with the account they were read for: another account's are never shown,
  // and an answer that arrives after the account changed is dropped.
  const [held, setHeld] = useState<{ account: string; operations: Operations | null; error: string }>({ account, operations: null, error: '' });
  const operations = held.account === account ? held.operations : null;
  const operationsError = held.account === account ? held.error : '';
  const accountRef = useRef(account);
  accountRef.current = account;
  const [query, setQuery] = useState('');
  const storeRef = useRef<MarketingStore | null>(null);
  const userRef = useRef<MarketingUser | null>(null);

  // Saves are queued by the store; the page shows the change at once.
  const updateUser = useCallback((change: (user: MarketingUser) => MarketingUser) => {
    const opened = storeRef.current;
    if (!opened || !userRef.current) return;
    const user = change(userRef.current);
    userRef.current = user;
    setStore({ state: 'ready', store: opened, user });
    void opened.save(user).then((saved) => {
      if (!saved && storeRef.current === opened) setStore({ state: 'failed' });
    });
  }, []);

  // The store of the current account; data read for another account is dropped.
  useEffect(() => {
    let live = true;
    setStore({ state: 'loading' });
    inTurn(account, async () => {
      const opened = await MarketingStore.open(account);
      const late = unwritten.get(account) ?? [];
      const user = late.reduce((u, change) => change(u), opened.user);
      if (late.length > 0 && (await opened.store.save(user))) unwritten.delete(account);
      if (!live) {
        await opened.store.close();
        return;
      }
      storeRef.current = opened.store;
      userRef.current = user;
      openUsers.set(account, updateUser);
      setStore(opened.store.failed ? { state: 'failed' } : { state: 'ready', store: opened.store, user });
    }).catch(() => live && setStore({ state: 'failed' }));
    return () => {
      live = false;
      if (openUsers.get(account) === updateUser) openUsers.delete(account);
      const closing = storeRef.current;
      storeRef.current = null;
      userRef.current = null;
      if (closing) void inTurn(account, () => closing.close());
    };
  }, [account, updateUser]);

  const loadOperations = useCallback((signal?: AbortSignal) => {
    const from = accountRef.current;
    const current = () => !signal?.aborted && accountRef.current === from;
    getOperations(signal)
      .then((ops) => current() && setHeld({ account: from, operations: ops, error: '' }))
      .catch((error: unknown) => {
        if (!current()) return;
        const text = presentFailure('The operating records could not be loaded.', error, t);
        setHeld((h) => ({ account: from, operations: h.account === from ? h.operations : null, error: text }));
      });
  }, []);

  useEffect(() => {
    const abort = new AbortController();
    loadOperations(abort.signal);
    return () => abort.abort();
  }, [account, loadOperations]);

  usePageEvent('kelvanto:marketing-reminders', () => loadOperations());
  usePageEvent('kelvanto:account-changed', () => loadOperations());
  const reloadOperations = useCallback(() => {
    setHeld((h) => ({ ...h, error: '' }));
    loadOperations();
  }, [loadOperations]);

  // A change that belongs to one account, made after an answer that may come once another account
  // is shown: it goes to that account's own record, never into the one shown now. What it says
  // goes to the frame on screen: the frame this center began in goes with its account.
  const updateAccount = useCallback((owner: string, change: (user: MarketingUser) => MarketingUser) => {
    if (storeRef.current?.account === owner) return updateUser(change);
    inTurn(owner, async () => {
      // Shown again meanwhile (here or in a center mounted since): its open store holds the record.
      const shown = openUsers.get(owner);
      if (shown) return shown(change);
      // Written after the ones still kept for the account, or kept with them.
      const changes = [...(unwritten.get(owner) ?? []), change];
      unwritten.set(owner, changes);
      let opened: MarketingStore;
      let user: MarketingUser;
      try {
        ({ store: opened, user } = await MarketingStore.open(owner));
      } catch {
        return events.emit('kelvanto:notice', t(NOT_WRITTEN));
      }
      if (await opened.save(changes.reduce((u, next) => next(u), user))) unwritten.delete(owner);
      else events.emit('kelvanto:notice', t(NOT_WRITTEN));
      await opened.close();
    }).catch(() => undefined);
  }, [updateUser, events, t]);

  const saveRecords = useCallback(
    async (changes: OperationRecord[], proposal: unknown = null) => {
      const from = accountRef.current;
      try {
        const ops = await saveOperations(changes, proposal);
        if (accountRef.current === from) setHeld({ account: from, operations: ops, error: '' });
        return true;
      } catch (error) {
        notify(presentFailure('The change was not saved.', error, t));
        return false;
      }
    },
    [notify, t],
  );

  // A task is started inside its project so that the project's rules and materials apply; the
  // brand's facts go with every task, and the service is told what the task creates.
  const startTask = useCallback(
    (options: StartOptions) => {
      const placed = projectForKey(projects, options.key, t(options.title), options.separate === true);
      const context = [...brandContext(userRef.current?.brand ?? emptyUser().brand, t), ...options.sources];
      const prompt = [options.instructions, ...(context.length > 0 ? ['', t('Sources:'), ...context.map((s) => `- ${s}`)] : [])].join('\n');
      const id = newTask({ projectId: placed.projectId, projects: placed.store, start: { prompt } });
      const task: MarketingTask = { id, key: options.key, title: t(options.title), group: options.group, projectId: placed.projectId, sources: options.sources, createdAt: new Date().toISOString(), adopted: [] };
      updateUser((user) => ({ ...user, tasks: [task, ...user.tasks] }));
      const references = [...context.map((text) => ({ kind: 'text', text })), ...(options.references ?? [])];
      const handOver: HandOver = { references, creationType: options.creationType ?? options.group, entry: options.key };
      const owner = accountRef.current;
      return postReferences(id, handOver.references, handOver.creationType, handOver.entry).then(() => undefined, (error: unknown) => {
        // Kept with the account until it is handed over: the center offers to try again.
        updateAccount(owner, (user) => ({ ...user, drafts: { ...user.drafts, [handOverKey(id)]: JSON.stringify(handOver) } }));
        notify(presentFailure(HANDOVER_FAILED, error, t));
      });
    },
    [newTask, notify, projects, t, updateUser, updateAccount],
  );

  const openTask = useCallback(
    (task: MarketingTask) => {
      const known = sessions.sessions.find((s) => s.session_id === task.id);
      openSession(known ?? { session_id: task.id, title: task.title, workspace: '', agent: 'cowork', conversation_mode: 'task', model: '', mode: '', archived: false, pinned: false, updated_at: task.createdAt, attention: 0, liveness: '', execution: null });
    },
    [openSession, sessions.sessions],
  );

  // The pages change the record of the account they were opened for: a form kept as its page goes
  // (another account chosen) or emptied after a save answered late lands there, not in the next
  // account's record.
  const owner = store.state === 'ready' ? store.store.account : null;
  const updateOwner = useMemo(() => (owner === null ? updateUser : (change: (user: MarketingUser) => MarketingUser) => updateAccount(owner, change)), [owner, updateUser, updateAccount]);

  const value: CenterValue | null = useMemo(
    () =>
      store.state === 'ready'
        ? { user: store.user, updateUser: updateOwner, operations, operationsError, reloadOperations, saveRecords, startTask, openTask, go: setPage, month: monthOf(new Date()) }
        : null,
    [store, updateOwner, operations, operationsError, reloadOperations, saveRecords, startTask, openTask],
  );

  const results = useMemo(() => {
    if (query.trim() === '' || store.state !== 'ready') return [];
    const records = (operations?.records ?? []).filter((r) => matchesQuery(query, String(r.title ?? ''), String(r.brand ?? ''), String(r.product ?? ''), String(r.platform ?? '')));
    return [
      ...records.map((r) => ({ key: `r:${r.id}`, title: String(r.title ?? r.id), kind: r.kind, page: ownValue(KIND_PAGES, r.kind) ?? 'overview' })),
      ...store.user.tasks.filter((task) => matchesQuery(query, task.title, ...task.sources)).map((task) => ({ key: `t:${task.id}`, title: task.title, kind: 'task', page: 'tasks' as PageKey })),
      ...store.user.products.filter((p) => !p.removed && matchesQuery(query, p.name, p.model, p.facts)).map((p) => ({ key: `p:${p.id}`, title: p.name, kind: p.kind, page: (p.kind === 'material' ? 'materials' : p.kind === 'person' ? 'roles' : 'enterpriseAssets') as PageKey })),
    ];
  }, [query, operations, store]);

  const disabled = store.state !== 'ready';
  return (
    <div className="mkt" aria-busy={store.state === 'loading'}>
      <nav className="mkt-nav" aria-label={t('Marketing center')}>
        <div className="mkt-nav-title">
          <Icon name="Megaphone" size={18} />
          <span>{t('Marketing center')}</span>
        </div>
        {NAVIGATION.map((section) => (
          <div key={section.group ?? 'main'} className="mkt-nav-group">
            {section.group ? <div className="mkt-nav-heading">{t(section.group)}</div> : null}
            {section.pages.map((item) => (
              <button key={item.key} className={`mkt-nav-item ${page === item.key ? 'on' : ''}`} aria-current={page === item.key ? 'page' : undefined} disabled={disabled} onClick={() => { setPage(item.key); setQuery(''); }}>
                {t(item.label)}
              </button>
            ))}
          </div>
        ))}
      </nav>
      <main className="mkt-main">
        <div className="mkt-search">
          <label className="vsearch">
            <Icon name="Search" size={16} />
            <input
              value={query}
              disabled={disabled}
              placeholder={t('Search a goal, plan, profile, competitor, review, material or task')}
              aria-label={t('Search a goal, plan, profile, competitor, review, material or task')}
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => e.key === 'Escape' && setQuery('')}
            />
          </label>
        </div>
        {store.state === 'failed' ? (
          <div className="notice error" role="alert">{t(STORAGE_ERROR)}</div>
        ) : store.state === 'loading' || !value ? (
          <div className="vempty">{t('Loading marketing data…')}</div>
        ) : query.trim() !== '' ? (
          <div className="vlist" aria-label={t('Search results')}>
            {results.length === 0 ? <div className="card vempty">{t('No matching records')}</div> : null}
            {results.map((r) => (
              <button key={r.key} className="card vrow mkt-result" onClick={() => { setPage(r.page); setQuery(''); }}>
                <span className="vrow-main"><span className="vrow-title">{r.title}</span></span>
                <span className="label unknown">{t(kindLabel(r.kind))}</span>
              </button>
            ))}
          </div>
        ) : (
          <CenterProvider value={value}>
            {Object.entries(store.user.drafts).flatMap(([key, text]) => {
              const handOver = key.startsWith('handover:') ? readHandOver(text) : null;
              if (!handOver) return [];
              const task = key.slice('handover:'.length);
              const forget = () => updateOwner((user) => ({ ...user, drafts: Object.fromEntries(Object.entries(user.drafts).filter(([k]) => k !== key)) }));
              return [<HandOverRow key={key} task={task} title={store.user.tasks.find((x) => x.id === task)?.title ?? task} handOver={handOver} onDone={forget} />];
            })}
            <PageBody page={page} />
          </CenterProvider>
        )}
      </main>
    </div>
  );
}

function kindLabel(kind: string): string {
  const labels: Record<string, string> = { goal: 'Goal', profile: 'Profile', competitor: 'Competitor', plan: 'Plan', review: 'Review', task: 'Task', material: 'Material', person: 'Presenter', product: 'Product', publication: 'Publication', capture: 'Capture', ad: 'Paid media' };
  return ownValue(labels, kind) ?? kind;
}
