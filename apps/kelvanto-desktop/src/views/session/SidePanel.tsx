// The side panel of a task: the files it produced, its task tree and to-dos, and token use.
import { useCallback, useEffect, useState } from 'react';
import { presentFailure } from '../../api/errors';
import { useLocale } from '../../i18n/LocaleContext';
import { Icon } from '../../ui/Icon';
import { READING_TOOLS } from './activity';
import type { ConversationState, Item } from './conversationState';
import { getArtifacts, revealArtifact, type Artifact } from './sessionApi';
import { ArtifactPreview } from './ArtifactPreview';

// A list that could not be read keeps its failure until a later reading succeeds, so that it is
// shown with a retry, never as "No files yet.".
export interface ArtifactList {
  list: Artifact[];
  failure: unknown;
  reload(): void;
}

// The files a task produced: loaded when it opens, when a step may have written one and when a
// round ends, whether or not the side panel is shown (the top bar counts them).
export function useArtifacts(sessionId: string, enabled: boolean, state: ConversationState): ArtifactList {
  const [artifacts, setArtifacts] = useState<Artifact[]>([]);
  const [failure, setFailure] = useState<unknown>(null);
  const [reads, setReads] = useState(0);
  const reload = useCallback(() => setReads((n) => n + 1), []);
  const finished = state.round !== 'running' && state.round !== 'waiting';
  useEffect(() => {
    if (!enabled) return;
    const controller = new AbortController();
    getArtifacts(sessionId, controller.signal).then(
      (list) => {
        setArtifacts(list);
        setFailure(null);
      },
      (error: unknown) => !controller.signal.aborted && setFailure(error ?? new Error('')),
    );
    return () => controller.abort();
  }, [sessionId, enabled, state.artifactsTick, finished, reads]);
  return { list: enabled ? artifacts : [], failure: enabled ? failure : null, reload };
}

const REVEAL_FAILED = 'Could not show this file in its folder.';
const ARTIFACTS_FAILED = 'Could not load the files of this task.';

// The project settings a task runs under: its default rules and linked materials.
export interface RoundProject {
  rules: string;
  materials: string[];
}

function inside(path: string, material: string): boolean {
  const root = material.replace(/[\\/]+$/, '');
  return root !== '' && (path === root || path.startsWith(`${root}/`) || path.startsWith(`${root}\\`));
}

// The linked materials this round's reading steps opened, each once, in the order read.
export function materialReads(items: Item[], materials: string[]): string[] {
  let start = 0;
  items.forEach((item, i) => {
    if (item.kind === 'user' && !item.steering && !item.clarification) start = i;
  });
  const read = items
    .slice(start)
    .filter((i): i is Extract<Item, { kind: 'tool' }> => i.kind === 'tool' && READING_TOOLS.includes(i.name) && i.target !== '')
    .map((i) => i.target)
    .filter((path) => materials.some((m) => inside(path, m)));
  return [...new Set(read)];
}

// `taskTokens` is the task's total as the service counts it (the usage meter's figure).
export function SidePanel({ sessionId, state, artifacts: files, project, taskTokens }: { sessionId: string; state: ConversationState; artifacts: ArtifactList; project?: RoundProject; taskTokens: number }) {
  const artifacts = files.list;
  const { t } = useLocale();
  const rules = (project?.rules ?? '').split('\n').map((r) => r.trim()).filter((r) => r !== '');
  const reads = materialReads(state.items, project?.materials ?? []);
  const [shown, setShown] = useState<string | null>(null);
  const [revealFailure, setRevealFailure] = useState('');
  const reveal = (path: string) => {
    setRevealFailure('');
    revealArtifact(sessionId, path).then(
      (ok) => !ok && setRevealFailure(presentFailure(REVEAL_FAILED, null, t)),
      (error: unknown) => setRevealFailure(presentFailure(REVEAL_FAILED, error, t)),
    );
  };

  return (
    <aside className="side-panel" aria-label={t('Side panel')} data-testid="side-panel">
      <section>
        <h3>{t('Artifacts')}</h3>
        {files.failure !== null ? (
          <div className="notice error" role="alert" data-testid="artifacts-failure">
            {presentFailure(ARTIFACTS_FAILED, files.failure, t)}{' '}
            <button className="btn small" onClick={files.reload}>{t('Retry')}</button>
          </div>
        ) : artifacts.length === 0 ? (
          <div className="muted">{t('No files yet.')}</div>
        ) : null}
        {artifacts.map((a) => (
          <div key={a.path}>
            <div className="artifact-line">
              <button className={`artifact-row ${shown === a.path ? 'on' : ''}`} title={a.path} aria-expanded={shown === a.path} onClick={() => setShown((p) => (p === a.path ? null : a.path))}>
                <Icon name="FileText" size={14} />
                <span>{a.name}</span>
              </button>
              <button className="icon-btn" aria-label={t('Show in folder')} title={t('Show in folder')} onClick={() => reveal(a.path)}>
                <Icon name="Folder" size={13} />
              </button>
            </div>
            {shown === a.path ? <ArtifactPreview sessionId={sessionId} artifact={a} /> : null}
          </div>
        ))}
        {revealFailure ? (
          <div className="notice error" role="alert">
            {revealFailure}
          </div>
        ) : null}
      </section>
      {state.tree && state.tree.nodes.length > 0 ? (
        <section>
          <h3>{t('Task tree')}</h3>
          <ul className="todo-list">
            {state.tree.nodes.map((n) => (
              <li key={n.id} data-status={n.status}>
                <Icon name={n.status === 'completed' || n.status === 'done' ? 'Check' : 'ChevronRight'} size={13} />
                {n.title || n.id}
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      <section>
        <h3>{t('To-dos')}</h3>
        {state.todos.length === 0 ? <div className="muted">{t('No to-dos in this round.')}</div> : null}
        <ul className="todo-list" data-testid="todo-list">
          {state.todos.map((todo) => (
            <li key={todo.content} data-status={todo.status} className={todo.status === 'completed' ? 'done' : ''}>
              <Icon name={todo.status === 'completed' ? 'Check' : 'Clock'} size={13} />
              {todo.content}
            </li>
          ))}
        </ul>
      </section>
      <section>
        <h3>{t('Project defaults for this round')}</h3>
        {rules.length === 0 ? <div className="muted">{t('No project default rules.')}</div> : null}
        <ul className="todo-list" data-testid="round-rules">
          {rules.map((rule) => (
            <li key={rule}>{rule}</li>
          ))}
        </ul>
      </section>
      <section>
        <h3>{t('Materials actually read this round')}</h3>
        {reads.length === 0 ? <div className="muted">{t('No recorded project material reads in this round.')}</div> : null}
        <ul className="todo-list" data-testid="round-materials">
          {reads.map((path) => (
            <li key={path} title={path}>
              <Icon name="FileText" size={13} />
              {path}
            </li>
          ))}
        </ul>
      </section>
      <section>
        <div className="muted">{t('This round: {tokens} tokens', { tokens: state.roundTokens.toLocaleString() })}</div>
        <div className="muted">{t('Task total: {tokens} tokens', { tokens: taskTokens.toLocaleString() })}</div>
      </section>
    </aside>
  );
}
