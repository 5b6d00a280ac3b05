// The files the project's tasks delivered, with a preview.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { SessionSummary } from '../../api/endpoints';
import { presentFailure } from '../../api/errors';
import type { SessionList } from '../../frame/useSessionList';
import { useLocale } from '../../i18n/LocaleContext';
import { Icon } from '../../ui/Icon';
import { getArtifacts, readArtifact, type Artifact } from './projectApi';

const ARTIFACTS_FAILED = 'Could not load the delivered files.';

// `taskList` is the list the tasks come from: until it is read, the project's files are not known.
export function ProjectArtifacts({ tasks, taskList }: { tasks: SessionSummary[]; taskList: Pick<SessionList, 'state' | 'failure' | 'reload'> }) {
  const { t } = useLocale();
  const [list, setList] = useState<Artifact[] | null>(null);
  // A task whose files could not be read: its failure is shown, never an empty list.
  const [failure, setFailure] = useState<unknown>(null);
  const [round, setRound] = useState(0);
  const [preview, setPreview] = useState<{ artifact: Artifact; text: string | null; failed: boolean } | null>(null);
  const ids = tasks.map((s) => s.session_id).join(' ');

  const listed = taskList.state === 'ready' || tasks.length > 0;
  useEffect(() => {
    const abort = new AbortController();
    setList(null);
    setFailure(null);
    if (!listed) return;
    void Promise.allSettled(ids === '' ? [] : ids.split(' ').map((id) => getArtifacts(id, abort.signal))).then((results) => {
      if (abort.signal.aborted) return;
      const refused = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
      if (refused) setFailure(refused.reason ?? new Error(''));
      const lists = results.flatMap((r) => (r.status === 'fulfilled' ? [r.value] : []));
      setList(lists.flat().filter((a) => a.role === '' || a.role === 'deliverable'));
    });
    return () => abort.abort();
  }, [ids, round, listed]);

  // The file clicked last: the answer for one clicked before it comes too late to be shown.
  const shown = useRef<Artifact | null>(null);
  const show = useCallback((artifact: Artifact) => {
    shown.current = artifact;
    setPreview({ artifact, text: null, failed: false });
    const answer = (text: string | null) => shown.current === artifact && setPreview({ artifact, text, failed: text === null });
    readArtifact(artifact).then(answer, () => answer(null));
  }, []);

  return (
    <section className="card project-section">
      <div className="project-title-row">
        <h3>{t('Artifacts')}</h3>
        <span className="spacer" />
        <button className="btn small" onClick={() => (listed ? setRound((r) => r + 1) : taskList.reload())}>
          <Icon name="RefreshCw" size={14} />
          {t('Refresh artifacts')}
        </button>
      </div>
      {!listed && taskList.state === 'error' ? (
        <div className="notice error" role="alert">
          {presentFailure(ARTIFACTS_FAILED, taskList.failure, t)}{' '}
          <button className="btn small" onClick={taskList.reload}>{t('Retry')}</button>
        </div>
      ) : failure !== null ? (
        <div className="notice error" role="alert">
          {presentFailure(ARTIFACTS_FAILED, failure, t)}{' '}
          <button className="btn small" onClick={() => setRound((r) => r + 1)}>{t('Retry')}</button>
        </div>
      ) : null}
      {!listed && taskList.state === 'error' ? null : list === null ? (
        <div className="muted">{t('Loading artifacts…')}</div>
      ) : list.length === 0 ? (
        failure !== null ? null :
        <div className="vempty">{t('No delivered files yet. Start a task to create an output.')}</div>
      ) : (
        <div className="artifact-split">
          <ul className="artifact-list">
            {list.map((a) => (
              <li key={`${a.sessionId}/${a.path}`}>
                <button className={`project-item ${preview?.artifact === a ? 'on' : ''}`} onClick={() => show(a)}>
                  <Icon name="FileText" size={15} />
                  <span className="row-title">{a.name}</span>
                </button>
              </li>
            ))}
          </ul>
          <div className="artifact-preview">
            {preview === null ? null : preview.failed ? (
              <div className="notice error">{t('Could not load this preview.')}</div>
            ) : preview.text === null ? (
              <div className="muted">{t('Loading…')}</div>
            ) : (
              <pre>{preview.text}</pre>
            )}
          </div>
        </div>
      )}
    </section>
  );
}
