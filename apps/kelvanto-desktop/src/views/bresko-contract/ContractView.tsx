// Contract Management: the company's contract system in a sandboxed frame, its window-message
// protocol, downloads saved through the desktop, and contract tasks.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { sessionSummary } from '../../api/endpoints';
import { mayHaveActed, presentFailure, shownFailure } from '../../api/errors';
import { useFrame } from '../../frame/FrameContext';
import type { ViewProps } from '../../frame/viewTable';
import { useLocale } from '../../i18n/LocaleContext';
import { invokeDesktop } from '../../platform/bridge';
import { readStored, writeStored } from '../../platform/storage';
import { Icon } from '../../ui/Icon';
import { ownValue } from '../../util/own';
import '../../ui/viewPage.css';
import './contract.css';
import { currentIdentity } from '../../api/client';
import { forgetKept, holdKept, keptId, keptInFlight, keptOnItsWay, readKeptRecord, sendKept, useKeptChanges, writeKeptRecord, type KeptScope } from '../../api/keptRequest';
import { CREATE_TIME_LIMIT_MS, createContractTask, getContractPage, getContractTasks, leaseConfigured, testLease, type ContractTask } from './contractApi';
import { DOWNLOAD_FAILED, TABS, TAB_LABELS, acceptedMessage, changeCreations, checkDownload, endCreation, fileContractTask, followFrame, frameUrl, lostCreationMade, markPageAlive, openCreation, PAGE_ALIVE_EVERY_MS, readTab, settleCreation, systemOrigin, tabKey, type ContractTab } from './contractRules';

const LEASE_SKILL = 'kelv-bresko-lease';
const LEASE_CONNECTOR = 'bresko-lease-approval';
const WORKSPACE_UNAVAILABLE = 'The contract workspace could not load. Check the connection to the contract service, then retry.';
const TASKS_UNAVAILABLE = 'The contract model is unavailable. Check settings or the connection.';
const SLOW_AFTER_S = 5;
// The contract system's roles by name; a role it adds later is shown as it names it.
const ROLE_NAMES: Readonly<Record<string, string>> = { business: 'Business staff', lawyer: 'Lawyer', admin: 'Administrator', owner: 'Owner' };

// "New contract task" orders a new task for the account: that is what it is known by, one at a time
// (the button waits while it is on its way, Entry opened again waits for it). The service matches
// no request id, so the kept id stands for the page's side: sent as that account, given up after
// its time limit, unsettled after a lost answer until the list tells what it made or the user
// creates another knowingly, and named in the creations record other windows read.
const CREATIONS_STORE = 'kelvanto:contract-tasks:v1';
// Followed across windows by the view's own alive marks: another window's creation on its way asks first here.
const creationScope = (account: string): KeptScope => ({ store: CREATIONS_STORE, kind: 'creation', key: 'new-task', account, acrossWindows: false });
// A creation whose answer was lost (see ContractEntry). `givenUp`: the request was still on its way
// when the page stopped waiting (the note says the service may still make the task).
type Lost = { id: string; before: ContractTask[] | null; since: number; made: ContractTask[] | null; failure: string; givenUp: boolean };
// What a creation whose answer was lost left open (what the list showed of it and the note said),
// for the Entry opened again, or the page reloaded, to show: kept beside its id, by account, for
// the creation kept now (one settled or replaced since is no longer asked about).
type LostOutcome = { lost: Lost; note: string };
const LOST_OWNER = 'lost-creation';
function lostOutcomeOf(account: string, id: string): LostOutcome | undefined {
  const kept = readKeptRecord(CREATIONS_STORE, LOST_OWNER, account);
  if (typeof kept !== 'object' || kept === null) return undefined;
  const { lost, note } = kept as Partial<LostOutcome>;
  return lost?.id === id && typeof note === 'string' ? { lost, note } : undefined;
}
function keepLostOutcome(account: string, outcome: LostOutcome | null): void {
  writeKeptRecord(CREATIONS_STORE, LOST_OWNER, outcome, account);
}
// The handling of each creation (its answer, or what the list shows of a lost one), by creation,
// for the Entry opened again while it runs to wait for its report.
const handling = new Map<string, Promise<void>>();
// The creations this page sent and still waits on, by id, with their account. A page that goes away
// (a reload, a closed window) takes their requests with it: each is marked ended with its outcome
// unknown, so that the page loaded next asks before another rather than taking it for another
// window's creation still at work. One shown again from the back cache is still waiting.
const sentHere = new Map<string, string>();
if (typeof window !== 'undefined') {
  window.addEventListener('pagehide', () => {
    const end = Date.now();
    for (const [id, account] of sentHere) endCreation(account, id, end);
  });
  window.addEventListener('pageshow', (event) => {
    if (event.persisted) for (const [id, account] of sentHere) endCreation(account, id, null);
  });
}

// This page is alive while it shows the contract view (which stays mounted once opened), and while
// a creation it sent is on its way, shown or not (an account switch takes the view away for a
// moment): other windows go by its mark to tell its creations at work from those of a page that
// is gone.
let shownViews = 0;
let aliveTimer: ReturnType<typeof setInterval> | undefined;
function keepPageAlive(markNow = false): void {
  const alive = shownViews > 0 || sentHere.size > 0;
  if (alive && (markNow || aliveTimer === undefined)) markPageAlive(true);
  if (alive && aliveTimer === undefined) {
    aliveTimer = setInterval(() => markPageAlive(true), PAGE_ALIVE_EVERY_MS);
  } else if (!alive && aliveTimer !== undefined) {
    clearInterval(aliveTimer);
    aliveTimer = undefined;
    markPageAlive(false);
  }
}
function usePageAlive(): void {
  useEffect(() => {
    shownViews += 1;
    keepPageAlive(true);
    return () => {
      shownViews -= 1;
      keepPageAlive();
    };
  }, []);
}

export function ContractView(props: ViewProps) {
  const { t } = useLocale();
  usePageAlive();
  const frame = useFrame();
  const { account, status } = frame;
  const [tab, setTabState] = useState<ContractTab>(() => readTab(readStored(tabKey(account))));
  const [pageUrl, setPageUrl] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  const [role, setRole] = useState<string | null>(null);
  const [confirmReconnect, setConfirmReconnect] = useState(false);
  const iframe = useRef<HTMLIFrameElement>(null);
  const reported = useRef(false);
  const saving = useRef(false);
  const tabRef = useRef(tab);
  // The frame loads on the tab last shown in it and follows later tab changes by message, so a
  // tab change does not reload it; a reconnect loads it again on that tab.
  const shownInFrame = useRef<ContractTab>(tab === 'entry' ? 'drafting' : tab);
  const [frameTab, setFrameTab] = useState(shownInFrame.current);

  const setTab = useCallback((next: ContractTab) => {
    tabRef.current = next;
    if (next !== 'entry') shownInFrame.current = next;
    setTabState(next);
    writeStored(tabKey(account), next);
  }, [account]);

  const reconnect = useCallback(() => {
    setFrameTab(shownInFrame.current);
    setRound((r) => r + 1);
  }, []);

  useEffect(() => {
    const abort = new AbortController();
    setPageUrl(null);
    setFailure(null);
    reported.current = false;
    getContractPage(abort.signal)
      .then(setPageUrl)
      .catch((error) => !abort.signal.aborted && setFailure(shownFailure(WORKSPACE_UNAVAILABLE, error, t)));
    return () => abort.abort();
  }, [round]);

  // The frame keeps the contract system's own origin (its sign-in needs its cookies), so both
  // directions name it: a frame that a link took to another site neither hears the page nor is
  // heard by it.
  const origin = useMemo(() => (pageUrl ? systemOrigin(pageUrl) : null), [pageUrl]);
  const post = useCallback((message: Record<string, unknown>) => {
    if (origin) iframe.current?.contentWindow?.postMessage(message, origin);
  }, [origin]);

  const navigateFrame = useCallback((next: ContractTab) => {
    if (next !== 'entry') post({ type: 'bresko-contract:navigate', tab: next, downloads: true });
  }, [post]);

  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      const message = acceptedMessage(event, origin, iframe.current?.contentWindow ?? null);
      if (!message) return;
      if (message.type === 'bresko-contract:tab') {
        const frameTab = readTab(message.data.tab);
        const frameRole = typeof message.data.role === 'string' ? message.data.role : '';
        setRole(frameRole || null);
        const first = !reported.current;
        reported.current = true;
        const shown = tabRef.current === 'entry' ? 'entry' : followFrame(frameTab, frameRole);
        if (shown !== tabRef.current) setTab(shown);
        if (first || shown !== frameTab) navigateFrame(shown === 'entry' ? frameTab : shown);
      } else if (message.type === 'bresko-contract:download') {
        const check = checkDownload(message.data);
        const answer = (requestId: string | null, state: string, error?: string) =>
          post({ type: 'bresko-contract:download-result', requestId, state, ...(error ? { error } : {}) });
        if (!check.ok || saving.current) return answer(check.ok ? check.request.requestId : check.requestId, 'failed', DOWNLOAD_FAILED);
        saving.current = true;
        answer(check.request.requestId, 'accepted');
        invokeDesktop<boolean>('save_contract_file', { name: check.request.fileName, bytes: new Uint8Array(check.request.bytes) })
          .then((saved) => answer(check.request.requestId, saved ? 'saved' : 'cancelled'))
          .catch(() => answer(check.request.requestId, 'failed', DOWNLOAD_FAILED))
          .finally(() => { saving.current = false; });
      }
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
  }, [navigateFrame, origin, post, setTab]);

  const choose = useCallback((next: ContractTab) => {
    setTab(next);
    navigateFrame(next);
  }, [navigateFrame, setTab]);

  // A view that sends the user here may name the tab to show: once, when it sends them. A later
  // reconnect (which renews `choose`) leaves the tab the user has chosen since.
  const wanted = props.route.tab;
  const followed = useRef<ViewProps['route'] | null>(null);
  useEffect(() => {
    if (followed.current === props.route) return;
    followed.current = props.route;
    if (wanted !== undefined && (TABS as readonly string[]).includes(wanted)) choose(wanted as ContractTab);
  }, [props.route, wanted, choose]);

  const src = useMemo(() => (pageUrl ? frameUrl(pageUrl, frameTab) : null), [pageUrl, frameTab]);

  // Entry stays mounted once shown: a creation on its way, or one whose answer was lost, is still
  // known there when the user comes back from another tab, so it is not made a second time.
  const [entryKept, setEntryKept] = useState(tab === 'entry');
  if (tab === 'entry' && !entryKept) setEntryKept(true);

  return (
    <div className="contract-view">
      <div className="contract-head">
        <div>
          <h1>{t('Bresko Contracts')}</h1>
          {role ? <div className="muted">{t('Current role: {role}', { role: t(ownValue(ROLE_NAMES, role) ?? role) })}</div> : null}
        </div>
        <div className="chips" role="tablist">
          {TABS.map((key) => (
            <button key={key} role="tab" aria-selected={tab === key} className={`chip ${tab === key ? 'on' : ''}`} onClick={() => choose(key)}>
              {t(TAB_LABELS[key])}
            </button>
          ))}
        </div>
        <span className="spacer" />
        <button className="btn small" onClick={() => setConfirmReconnect(true)}>
          <Icon name="RefreshCw" size={14} />
          {t('Reconnect contract page')}
        </button>
      </div>
      {entryKept ? (
        <ContractEntry
          shown={tab === 'entry'}
          route={props.route}
          leaseAllowed={status.member_policy?.connectors.includes('bresko-lease-approval') === true && !status.policy_error}
          onTask={(task) => {
            setTab('entry');
            // The lease-approval connector, with its skill, is what a contract task works with.
            frame.openSession(sessionSummary(task.taskId, { agent: 'cowork', workspace: task.workspace, title: task.title }), {
              prompt: '',
              capability: { skill: LEASE_SKILL, source: 'connector', connectorId: LEASE_CONNECTOR },
            });
          }}
          onOpen={(task) => {
            // A task from this list is a contract task, wherever it was started.
            frame.saveProjects(fileContractTask(frame.projects, task.taskId));
            frame.openSession(sessionSummary(task.taskId, { agent: 'cowork', title: task.title }));
          }}
        />
      ) : null}
      <div className="contract-frame-area" hidden={tab === 'entry'}>
        {failure ? (
          <div className="vempty">
            <div className="notice error">{failure}</div>
            <button className="btn" onClick={reconnect}>{t('Reload')}</button>
          </div>
        ) : src ? (
          <iframe
            key={round}
            ref={iframe}
            title={t('Bresko Contracts')}
            className="contract-frame"
            src={src}
            sandbox="allow-scripts allow-same-origin allow-forms allow-popups allow-downloads"
            referrerPolicy="no-referrer"
          />
        ) : (
          <div className="vempty">{t('Loading contract workspace…')}</div>
        )}
      </div>
      {confirmReconnect ? (
        <div className="overlay">
          <div className="card confirm" role="alertdialog" aria-modal="true">
            <p>{t('Reconnecting refreshes the contract page and discards unsaved page changes. Running tasks will continue. Reconnect?')}</p>
            <div className="actions">
              <button className="btn" onClick={() => setConfirmReconnect(false)}>{t('Cancel')}</button>
              <button className="btn primary" onClick={() => { setConfirmReconnect(false); reconnect(); }}>{t('Reconnect contract page')}</button>
            </div>
          </div>
        </div>
      ) : null}
    </div>
  );
}

function ContractEntry({ shown, route, leaseAllowed, onTask, onOpen }: { shown: boolean; route: ViewProps['route']; leaseAllowed: boolean; onTask(task: { taskId: string; workspace: string; title: string }): void; onOpen(task: ContractTask): void }) {
  const { t } = useLocale();
  const { projects, saveProjects, account } = useFrame();
  const [configured, setConfigured] = useState<boolean | null>(null);
  const [tasks, setTasks] = useState<ContractTask[] | null>(null);
  const [creating, setCreating] = useState<number | null>(null);
  const [note, setNote] = useState<string | null>(null);
  // The store as it is now: a slow request must not write back the one it started with.
  const current = useRef(projects);
  current.current = projects;

  // The task list is read again on "Reload" and on coming back to Entry.
  const [listRound, setListRound] = useState(0);

  // So is the lease connection's state: one that could not be read (the service was restarting)
  // is not left as "Connection needed" for good.
  useEffect(() => {
    const abort = new AbortController();
    leaseConfigured(abort.signal).then(setConfigured).catch(() => !abort.signal.aborted && setConfigured(false));
    return () => abort.abort();
  }, [listRound]);
  const [listFailed, setListFailed] = useState(false);
  const tasksRef = useRef(tasks);
  tasksRef.current = tasks;
  // When the list shown was asked for.
  const listAt = useRef(0);
  // A creation whose answer was lost may still have made its task. The request carries no id the
  // service could match a retry with, so the list is compared with the one from before (read at
  // `since`): a task that appeared is the one it made, unless another window of this device made
  // it; with no list to compare, or another window's creation at work meanwhile, the outcome stays
  // open. Either way another creation then needs the user's word, so a retry never makes a second
  // task unasked.
  const [lost, setLost] = useState<Lost | null>(null);
  const creations = (change?: Parameters<typeof changeCreations>[1]) => changeCreations(account, change);
  const [askAgain, setAskAgain] = useState(false);
  useKeptChanges();
  const scope = creationScope(currentIdentity());

  useEffect(() => {
    const abort = new AbortController();
    setListFailed(false);
    const at = Date.now();
    getContractTasks(abort.signal).then((list) => {
      listAt.current = at;
      setTasks(list);
    }).catch((error) => {
      if (abort.signal.aborted) return;
      setListFailed(true);
      // A creation's own failure, said first, stays.
      setNote((said) => said ?? shownFailure(TASKS_UNAVAILABLE, error, t));
    });
    return () => abort.abort();
  }, [listRound, t]);

  // Coming back to Entry reads the list again, as a task may have been made elsewhere meanwhile:
  // from another tab, or to the view opened again on Entry (from a contract task) by a new route.
  const wasShown = useRef(shown);
  const cameBy = useRef(route);
  useEffect(() => {
    if (shown && (!wasShown.current || route !== cameBy.current)) setListRound((r) => r + 1);
    wasShown.current = shown;
    cameBy.current = route;
  }, [shown, route]);

  useEffect(() => {
    if (creating === null) return;
    const timer = setTimeout(() => setCreating((s) => (s === null ? null : s + 1)), 1000);
    return () => clearTimeout(timer);
  }, [creating]);

  // Reads the list after a lost answer and says what it shows of the task that request made:
  // the tasks it made, or null when that cannot be told.
  const findLost = async ({ id, before, since, failure, givenUp }: Omit<Lost, 'made'>): Promise<ContractTask[] | null> => {
    let unread: string | null = null;
    const until = Date.now();
    const after = await getContractTasks().catch((error: unknown) => {
      unread = shownFailure(TASKS_UNAVAILABLE, error, t);
      return null;
    });
    if (after !== null) {
      listAt.current = until;
      setTasks(after);
      setListFailed(false);
    }
    const madeIds = lostCreationMade(before, after, creations(), id, since, until);
    const found = madeIds === null || after === null ? null : after.filter((task) => madeIds.includes(task.taskId));
    // A list without the task is no word that nothing was made: the service may list it later, or
    // still make it after a time limit. Only the task listed, the user's word or a plain refusal
    // settles a lost creation.
    const made = found?.length === 0 ? null : found;
    // Settled, the creation no longer leaves other windows' lost creations open.
    if (made !== null) {
      creations((now) => settleCreation(now, id, made.map((task) => task.taskId)));
      if (keptId(scope) === id) forgetKept(scope);
      saveProjects(made.reduce((store, task) => fileContractTask(store, task.taskId), current.current));
    }
    const open = { id, before, since, made, failure, givenUp };
    setLost(open);
    // The list's own failure is said too, so that a check that could not read it is not silent.
    const outcome = made !== null
      ? t('The service made the task before its answer was lost. Open it from the list below.')
      : givenUp
        ? t('The service did not answer in time and may still make the task. Check the list before you create another.')
        : t('The task may have been made before the answer was lost. Check the list before you create another.');
    const said = [failure, unread, outcome].filter((line) => line !== null).join('\n');
    setNote(said);
    keepLostOutcome(account, { lost: open, note: said });
    return made;
  };

  // `again`: the user chose to create another task although the last one's outcome is unknown.
  const create = (again = false) => {
    if (keptInFlight(scope)) return;
    const earlier = keptId(scope);
    if (earlier !== null) {
      const record = creations().open.find((c) => c.id === earlier);
      const known = lostOutcomeOf(account, earlier);
      if (!again && (known !== undefined || record?.end !== null)) {
        // A creation whose answer was lost (in an Entry since closed, or a page since reloaded) is
        // not ordered past: its outcome is asked about first.
        setLost(known?.lost ?? { id: earlier, before: null, since: record?.at ?? 0, made: null, failure: '', givenUp: true });
        setNote(known?.note ?? t('The service did not answer in time and may still make the task. Check the list before you create another.'));
        setAskAgain(true);
        return;
      }
      // Settled by the user's word, or another window's creation still at work: that window has
      // it in hand, and the service would take the same id for a second task anyway.
      forgetKept(scope);
      if (known !== undefined) keepLostOutcome(account, null);
    }
    const work = createAs(scope);
    // The kept function has run up to its first wait: the id is the creation's now.
    const id = keptId(scope);
    if (id !== null) {
      handling.set(id, work);
      const done = () => { if (handling.get(id) === work) handling.delete(id); };
      work.then(done, done);
    }
    return work;
  };

  // Opened again while a creation started before is on its way: that one is waited for (its window
  // opens its task), the list is read after it, and one whose answer was lost makes another
  // creation ask first.
  const [joined] = useState(() => {
    const id = keptId(scope);
    const work = id === null ? undefined : handling.get(id);
    return id === null || work === undefined ? null : { id, work };
  });
  useEffect(() => {
    if (!joined) return;
    setCreating(0);
    const after = () => {
      setCreating(null);
      setListRound((r) => r + 1);
      const outcome = lostOutcomeOf(account, joined.id);
      if (outcome) {
        setLost(outcome.lost);
        setNote(outcome.note);
      }
    };
    joined.work.then(after, after);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once, for the creation found on its way
  }, [joined]);

  const createAs = async (asking: KeptScope) => {
    setAskAgain(false);
    setLost(null);
    setCreating(0);
    setNote(null);
    // What the creation was sent as: its id (none when nothing was sent), and the tasks there were
    // before it, read at `since`, to know after a lost answer what it made.
    const asked = { id: '', before: null as ContractTask[] | null, since: 0 };
    try {
      try {
        const task = await sendKept(asking, async (id, signal) => {
          asked.id = id;
          // Other windows know of this creation from now on, until it is settled.
          asked.since = openCreation(account, id).at;
          sentHere.set(id, account);
          keepPageAlive();
          // Read now: the list shown may be older than a task another window made since.
          asked.before = await getContractTasks(signal).catch(() => {
            asked.since = listAt.current;
            return tasksRef.current;
          });
          return createContractTask(signal).finally(() => {
            sentHere.delete(id);
            keepPageAlive();
          });
        }, { timeoutMs: CREATE_TIME_LIMIT_MS });
        creations((now) => settleCreation(now, asked.id, [task.taskId]));
        // Contract tasks are filed under their own project, made the first time.
        saveProjects(fileContractTask(current.current, task.taskId));
        // The list stays on screen behind the conversation: it shows the new task on the way back.
        setTasks((list) => (list === null ? list : [...list.filter((t) => t.taskId !== task.taskId), { taskId: task.taskId, title: task.title }]));
        onTask(task);
      } catch (error) {
        const failure = presentFailure('Could not create a contract task.', error, t);
        const { id, before, since } = asked;
        // A plain refusal made nothing, nor did a creation never sent: only a lost or broken answer
        // leaves the outcome open.
        if (id !== '' && mayHaveActed(error)) {
          endCreation(account, id, Date.now());
          // Lost while another window's creation took the kept id over: it is this one's again, so
          // a press here, or after a reload, asks before another (that window's answer settles its own).
          if (keptId(asking) !== id) holdKept(asking, id);
          await findLost({ id, before, since, failure, givenUp: error instanceof Error && error.name === 'TimeoutError' });
        } else {
          if (id !== '') creations((now) => settleCreation(now, id, []));
          setNote(failure);
        }
      }
    } finally {
      setCreating(null);
    }
  };

  // The question stays up while the list is read: it then offers the task found, or goes when
  // none was made; a check that still cannot tell closes it, so the reason beside "Check the
  // list" is seen.
  const checkAgain = async (open: Lost) => {
    setCreating(0);
    try {
      if ((await findLost(open)) === null) setAskAgain(false);
    } finally {
      setCreating(null);
    }
  };

  // With no list from before the creation, reading the list again cannot tell what it made: the
  // list shown is for the user to check.
  const checkable = lost !== null && lost.made === null && (lost.before !== null || tasks === null);

  const test = async () => {
    try {
      const answer = await testLease();
      setNote(answer.ok ? t('Connection test passed.') : answer.error === '' ? t('Connection test failed.') : shownFailure('Connection test failed.', answer.error, t));
    } catch (error) {
      setNote(presentFailure('Connection test failed.', error, t));
    }
  };

  return (
    <div className="vpage contract-entry" hidden={!shown}>
      <p className="muted">{t('Choose a workflow to check a contract and prepare its approval draft in one task.')}</p>
      {note ? <div className="notice info" role="status" style={{ whiteSpace: 'pre-line' }}>{note}</div> : null}
      {checkable && !askAgain ? (
        <button className="btn small" disabled={creating !== null} onClick={() => void checkAgain(lost)}>{t('Check the list')}</button>
      ) : null}
      <div className="vgrid">
        <div className="card vcard">
          <h3>{t('Enter a multi-tenant lease approval')}</h3>
          <ol>
            <li>{t('Upload the contract and attachments for text recognition.')}</li>
            <li>{t('Check parties, leased resources, dates and charges; complete missing information.')}</li>
            <li>{t('Confirm and save a Bresko lease approval draft without submitting it for approval.')}</li>
          </ol>
          {leaseAllowed ? (
            <div className="vcard-foot">
              <span className={`label ${configured ? 'configured' : 'attention'}`}>{configured ? t('Configured; ready to create a task') : t('Connection needed')}</span>
              <button className="btn small" onClick={() => void test()}>{t('Test connection')}</button>
            </div>
          ) : (
            <div className="notice warn">{t('Ask your administrator for Bresko lease approval access.')}</div>
          )}
        </div>
        <div className="card vcard">
          <h3>{t('Enter a lease approval')}</h3>
          <p>{t('Check one lease contract and save its approval draft.')}</p>
        </div>
        <div className="card vcard">
          <h3>{t('More workflows')}</h3>
          <span className="label planned">{t('Planned')}</span>
        </div>
      </div>
      <div className="vtoolbar" style={{ marginTop: 18 }}>
        <button className="btn primary" disabled={creating !== null || keptOnItsWay(scope)} onClick={() => (lost ? setAskAgain(true) : void create())}>
          <Icon name="SquarePen" size={15} />
          {t('New contract task')}
        </button>
        {creating !== null ? (
          <span className="muted">
            {creating < SLOW_AFTER_S ? t('Creating a contract task…') : `${t('Waiting for {seconds} seconds', { seconds: creating })} · ${t('The connection is taking longer than usual. Please wait without starting another task.')}`}
          </span>
        ) : null}
      </div>
      <section className="vsection">
        <h2>{t('Contract tasks')}</h2>
        <p className="muted">{t('Each launch creates a task in the Bresko Contracts project and retains earlier tasks.')}</p>
        {tasks === null ? (
          listFailed ? (
            <button className="btn small" onClick={() => { setNote(null); setListRound((r) => r + 1); }}>{t('Reload')}</button>
          ) : <div className="muted">{t('Loading…')}</div>
        ) : (
          <div className="vlist">
            {tasks.map((task) => (
              // A task a lost creation made opens as that creation's answer would have opened it.
              <button key={task.taskId} type="button" className="card vrow" data-contract-task={task.taskId}
                onClick={() => (lost?.made?.some((made) => made.taskId === task.taskId) ? onTask({ taskId: task.taskId, workspace: '', title: task.title }) : onOpen(task))}>
                <Icon name="Scale" size={16} />
                <div className="vrow-main"><div className="vrow-title">{task.title || t('Untitled task')}</div></div>
              </button>
            ))}
          </div>
        )}
      </section>
      {askAgain && lost ? (
        <div className="overlay">
          <div className="card confirm" role="alertdialog" aria-modal="true">
            <p>
              {lost.made !== null
                ? t('Your last attempt made a contract task although its answer was lost. Open it, or create another task?')
                : t('Your last attempt may have made a contract task. Check the list first, or create another task?')}
            </p>
            <div className="actions">
              <button className="btn" onClick={() => setAskAgain(false)}>{t('Cancel')}</button>
              {lost.made !== null ? (
                lost.made.map((task) => (
                  <button key={task.taskId} className="btn primary" onClick={() => { setAskAgain(false); onTask({ taskId: task.taskId, workspace: '', title: task.title }); }}>
                    {t('Open “{title}”', { title: task.title || t('Untitled task') })}
                  </button>
                ))
              ) : checkable ? (
                <button className="btn primary" disabled={creating !== null} onClick={() => void checkAgain(lost)}>{t('Check the list')}</button>
              ) : null}
              <button className="btn" disabled={creating !== null || keptOnItsWay(scope)} onClick={() => void create(true)}>{t('Create another task')}</button>
            </div>
          </div>
        </div>
      ) : null}
    </div>
  );
}
