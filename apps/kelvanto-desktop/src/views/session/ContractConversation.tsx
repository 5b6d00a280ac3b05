// A contract task's conversation: the way back to the contract entry and the lease approval
// drafts its tools reported.
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { useFrame } from '../../frame/FrameContext';
import { hasContractAccess } from '../../frame/navigation';
import { useLocale } from '../../i18n/LocaleContext';
import { openExternalUrl } from '../../native/links';
import { Icon } from '../../ui/Icon';
import '../../ui/viewPage.css';
import { getContractPage, getContractTasks } from '../bresko-contract/contractApi';
import { fileContractTask, isContractTask, systemOrigin } from '../bresko-contract/contractRules';
import type { Item } from './conversationState';
import { DRAFT_STATE_TEXT, leaseDrafts } from './leaseDrafts';
import { ownValue } from '../../util/own';
import './contractConversation.css';
import { shownFailure } from '../../api/errors';

const TASKS_UNAVAILABLE = 'The contract model is unavailable. Check settings or the connection.';

type Tools = Extract<Item, { kind: 'tool' }>;

const DRAFT_LABEL = { verified: 'configured', review: 'attention', candidate: 'unknown' } as const;

// A contract task is one filed under the contract project, or one the contract system lists (a
// task opened from the task list or started in another window).
export function ContractConversation({ sessionId, items }: { sessionId: string; items: readonly Item[] }) {
  const { status, projects, saveProjects, navigate } = useFrame();
  const access = hasContractAccess(status);
  const filed = isContractTask(projects, sessionId);
  const [listed, setListed] = useState<string | null>(null);
  const store = useRef(projects);
  store.current = projects;

  useEffect(() => {
    if (!access || filed) return;
    const abort = new AbortController();
    getContractTasks(abort.signal)
      .then((tasks) => {
        if (abort.signal.aborted || !tasks.some((t) => t.taskId === sessionId)) return;
        setListed(sessionId);
        saveProjects(fileContractTask(store.current, sessionId));
      })
      // Not knowing shows a plain conversation; the contract view reports its own failures.
      .catch(() => undefined);
    return () => abort.abort();
  }, [access, filed, sessionId, saveProjects]);

  const contract = access && (filed || listed === sessionId);
  return contract ? <ContractHeader items={items} onBack={() => navigate({ view: 'bresko-contract', tab: 'entry' })} /> : null;
}

function ContractHeader({ items, onBack }: { items: readonly Item[]; onBack(): void }) {
  const { t } = useLocale();
  // The contract system's own origin: draft links are taken from there only.
  const [system, setSystem] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  const loaded = system !== null;
  const listId = useId();

  useEffect(() => {
    const abort = new AbortController();
    setSystem(null);
    setFailure(null);
    Promise.all([getContractTasks(abort.signal), getContractPage(abort.signal)])
      .then(([, page]) => setSystem(systemOrigin(page)))
      .catch((error) => !abort.signal.aborted && setFailure(shownFailure(TASKS_UNAVAILABLE, error, t)));
    return () => abort.abort();
  }, [round]);

  const drafts = useMemo(() => (system === null ? [] : leaseDrafts(items.filter((i): i is Tools => i.kind === 'tool'), system)), [items, system]);
  // In a short window the drafts start folded into their heading, so the messages keep their room.
  const roomy = useRoomyWindow();
  const [unfolded, setUnfolded] = useState<boolean | null>(null);
  const open = unfolded ?? roomy;

  return (
    <div className="contract-conversation" data-testid="contract-conversation">
      <div className="contract-conversation-head">
        <button className="btn small ghost" onClick={onBack}>
          <Icon name="ChevronRight" size={14} className="flip" />
          {t('Back to contract entry')}
        </button>
        {failure ? (
          <>
            <span className="notice error">{failure}</span>
            <button className="btn small" onClick={() => setRound((r) => r + 1)}>{t('Reload')}</button>
          </>
        ) : !loaded ? (
          <span className="muted">{t('Loading contract workspace…')}</span>
        ) : null}
        {loaded && drafts.length > 0 ? (
          <button className="btn small ghost lease-drafts-toggle" aria-expanded={open} aria-controls={listId} onClick={() => setUnfolded(!open)}>
            <Icon name="ChevronRight" size={14} className={open ? 'turn' : undefined} />
            {t('Bresko lease approval drafts')}
            <span className="count">{drafts.length}</span>
          </button>
        ) : null}
      </div>
      {loaded && drafts.length > 0 ? (
        // Kept while folded (hidden), so the toggle always names the list it controls.
        <section className="lease-drafts" id={listId} aria-label={t('Bresko lease approval drafts')} hidden={!open}>
          <ul>
            {drafts.map((draft) => (
              <li key={draft.url} data-draft-state={draft.state}>
                <span className={`label ${ownValue(DRAFT_LABEL, draft.state) ?? DRAFT_LABEL.candidate}`}>{t(ownValue(DRAFT_STATE_TEXT, draft.state) ?? DRAFT_STATE_TEXT.candidate)}</span>
                <a href={draft.url} onClick={(e) => { e.preventDefault(); void openExternalUrl(draft.url); }}>
                  {t('Open Bresko draft')}
                </a>
              </li>
            ))}
          </ul>
        </section>
      ) : null}
    </div>
  );
}

// Taller than this, the drafts fit beside the messages unfolded.
const ROOMY = '(min-height: 761px)';

function useRoomyWindow(): boolean {
  const query = () => (typeof window.matchMedia === 'function' ? window.matchMedia(ROOMY) : null);
  const [roomy, setRoomy] = useState(() => query()?.matches ?? true);
  useEffect(() => {
    const list = query();
    if (!list) return;
    const change = () => setRoomy(list.matches);
    list.addEventListener('change', change);
    return () => list.removeEventListener('change', change);
  }, []);
  return roomy;
}
