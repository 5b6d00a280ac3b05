// Knowledge Base: personal bases kept on this computer, enterprise bases assigned read-only,
// their documents, and mounting a base on a new task on request.
import { ServiceMessage } from '../../ui/ServiceText';
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { currentIdentity, mediaRead } from '../../api/client';
import { mayHaveActed, presentFailure } from '../../api/errors';
import { AccountChangedError, anyKeptOnItsWay, sendKept, settleListedAll, useKeptChanges } from '../../api/keptRequest';
import { useFrame } from '../../frame/FrameContext';
import { useAccountReload } from '../../frame/PageEventsContext';
import type { ViewProps } from '../../frame/viewTable';
import { useLocale } from '../../i18n/LocaleContext';
import { exportKnowledgeOriginal } from '../../native/projects';
import { canInvoke, rejectionText } from '../../platform/bridge';
import { Icon } from '../../ui/Icon';
import '../../ui/viewPage.css';
import '../projects/projects.css';
import './knowledge.css';
import {
  KnowledgeError, cancelDocument, createScope, deleteDocument, deleteScope, describeScope, getDocuments, getScopes, mountOnSession, previewDocument,
  renameScope, retryDocument, uploadDocument, type KnowledgeScope, type Scopes,
} from './knowledgeApi';
import {
  ACCEPTED_EXTENSIONS, DEFAULT_MAX_BYTES, classifyFailure, duplicateChoices, duplicateQuery, isProcessing, renameProblem, uploadProblem,
  type DuplicateChoice, type KnowledgeDocument, type TextWithVars,
} from './knowledgeRules';
import { shownFailure } from '../../api/errors';
import { usePageDialogs } from '../../ui/PageDialog';

const ORIGINAL_CAP = 50 * 1024 * 1024;
const POLL_MS = 1000;

type Shown = TextWithVars & { ok?: boolean; failure?: { reason: unknown } };

// What a notice reads: the view's sentence, or a service's own text by the error text rule.
function useShownText(): (shown: Shown) => string {
  const { t, serviceText } = useLocale();
  return (shown) => {
    if (shown.failure !== undefined) return shownFailure(t(shown.text, shown.vars), shown.failure.reason, t);
    return shown.service !== undefined ? serviceText(shown.service, t(shown.text, shown.vars)) : t(shown.text, shown.vars);
  };
}

export function KnowledgeView(_props: ViewProps) {
  const { t } = useLocale();
  const say = useShownText();
  const { status, newTask, notify } = useFrame();
  const [scopes, setScopes] = useState<Scopes | null>(null);
  const [failure, setFailure] = useState<Shown | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  // A new base's form being filled in is open again when the user comes back to the view.
  const [creating, setCreating] = useState(() => createDrafts.has(currentIdentity()));
  // Another account sees other company knowledge bases: the list is read anew, a form being
  // filled in stays.
  const accountReload = useAccountReload();

  useEffect(() => {
    const abort = new AbortController();
    getScopes(abort.signal)
      .then((s) => { setScopes(s); setFailure(null); })
      .catch((error) => !abort.signal.aborted && setFailure(shownOf(error)));
    return () => abort.abort();
  }, [round, accountReload]);

  const all = scopes ? [...scopes.personal, ...scopes.enterprise] : [];
  const selected = all.find((s) => s.id === selectedId) ?? scopes?.personal[0] ?? scopes?.enterprise[0] ?? null;
  const reload = useCallback(() => setRound((r) => r + 1), []);

  return (
    <div className="vpage knowledge-view">
      <div className="vhead">
        <div className="vhead-text">
          <h1>{t('Knowledge Base')}</h1>
          <p>{t('Knowledge is attached to a single task only when you choose it; ordinary tasks never find, search or cite any knowledge on their own.')}</p>
        </div>
        <button className="btn primary" onClick={() => setCreating(true)}>
          <Icon name="FolderPlus" size={16} />
          {t('New personal knowledge base')}
        </button>
      </div>
      {failure ? (
        <div className="notice error project-note" role="alert">
          {say(failure)}{' '}
          <button className="btn small" onClick={reload}>{t('Retry')}</button>
        </div>
      ) : null}
      {creating ? <CreateScope personal={scopes?.personal ?? null} onDone={(made) => { setCreating(false); if (made) reload(); }} /> : null}

      <div className="projects-layout">
        <nav className="projects-list card" aria-label={t('Knowledge bases')}>
          <div className="projects-list-head">{t('Personal knowledge bases')}</div>
          <div className="muted scope-note">{t('Stored only on this computer.')}</div>
          {/* (a list that could not be read says so above, with Retry; it is not still loading) */}
          {scopes === null && !failure ? <div className="muted projects-empty">{t('Loading…')}</div> : null}
          {scopes?.personal.map((s) => <ScopeButton key={s.id} scope={s} on={selected?.id === s.id} onClick={() => setSelectedId(s.id)} />)}
          <div className="projects-list-head">{t('Enterprise knowledge bases')}</div>
          <div className="muted scope-note">{t('Assigned by your administrator · Read-only')}</div>
          {!status.signed_in ? (
            <div className="muted projects-empty">{t('Sign in with your employee account to use company knowledge.')}</div>
          ) : scopes && scopes.enterprise.length === 0 ? (
            <div className="muted projects-empty">{t('Your administrator has not assigned you a company knowledge base yet.')}</div>
          ) : (
            scopes?.enterprise.map((s) => <ScopeButton key={s.id} scope={s} on={selected?.id === s.id} onClick={() => setSelectedId(s.id)} />)
          )}
        </nav>
        <div className="projects-main">
          {selected ? (
            <ScopeDetails
              key={selected.id}
              scope={selected}
              maxBytes={scopes?.maxBytes ?? DEFAULT_MAX_BYTES}
              onChanged={reload}
              onDeleted={() => { setSelectedId(null); reload(); }}
              onMount={() => {
                // The new task is shown at once and this view leaves, so a failure is told there.
                const id = newTask();
                mountOnSession(id, selected).catch((error) => {
                  notify(say(shownOf(error)));
                });
              }}
            />
          ) : scopes ? (
            <div className="card vempty">
              <h2>{t('No knowledge bases yet')}</h2>
              {t('Create a personal knowledge base to collect documents for your tasks.')}
            </div>
          ) : null}
        </div>
      </div>
    </div>
  );
}

function shownOf(error: unknown): Shown {
  if (error instanceof KnowledgeError) return error.shown;
  return { text: '知识库请求失败（{status}）', vars: { status: 0 }, failure: { reason: error } };
}

function ScopeButton({ scope, on, onClick }: { scope: KnowledgeScope; on: boolean; onClick(): void }) {
  return (
    <button className={`project-item ${on ? 'on' : ''}`} aria-current={on ? 'true' : undefined} onClick={onClick} data-scope={scope.id}>
      <Icon name="BookOpen" size={15} />
      <span className="row-title">{scope.name}</span>
    </button>
  );
}

// The new base's name and description as typed, by account, until it is created or cancelled:
// leaving the view does not drop them.
const createDrafts = new Map<string, { name: string; description: string }>();
// A creation whose answer was lost, by account: the base's name and the personal bases there were
// before it. Create again first looks for a new base of that name, so none is made twice.
const unsureCreates = new Map<string, { name: string; known: string[] }>();

function mayHaveCreated(error: unknown): boolean {
  return error instanceof KnowledgeError ? error.status === 0 || error.status === 408 || error.status >= 500 : mayHaveActed(error);
}

// `personal`: the bases listed, null when the list could not be read (a lost answer then cannot be
// told from a base of the same name made before).
function CreateScope({ personal, onDone }: { personal: KnowledgeScope[] | null; onDone(made: boolean): void }) {
  const { t } = useLocale();
  const say = useShownText();
  const [identity] = useState(currentIdentity);
  const [draft, setDraft] = useState(() => createDrafts.get(identity) ?? { name: '', description: '' });
  const { name, description } = draft;
  const type = (change: Partial<typeof draft>) => {
    const next = { ...draft, ...change };
    createDrafts.set(identity, next);
    setDraft(next);
  };
  const setName = (value: string) => type({ name: value });
  const setDescription = (value: string) => type({ description: value });
  const done = (made: boolean) => {
    createDrafts.delete(identity);
    unsureCreates.delete(identity);
    onDone(made);
  };
  const [problem, setProblem] = useState<Shown | null>(null);
  // One creation at a time: a second click while the first is on its way would make a second base.
  const [sending, setSending] = useState(false);
  const inFlight = useRef(false);
  const submit = async () => {
    if (inFlight.current) return;
    const local = renameProblem(name);
    if (local) return setProblem({ text: local });
    inFlight.current = true;
    setSending(true);
    const wanted = name.trim();
    try {
      const unsure = unsureCreates.get(identity);
      const made = unsure?.name === wanted ? (await getScopes()).personal.find((s) => s.name === wanted && !unsure.known.includes(s.id)) : undefined;
      if (made) {
        // The description may have been changed since the lost request: the base gets the one typed.
        if (made.description !== description) await describeScope(made.id, description);
        return done(true);
      }
      const known = unsure?.name === wanted ? unsure.known : personal?.map((s) => s.id);
      try {
        await createScope(name, description);
      } catch (error) {
        if (known && mayHaveCreated(error)) unsureCreates.set(identity, { name: wanted, known });
        throw error;
      }
      done(true);
    } catch (error) {
      setProblem(shownOf(error));
    } finally {
      inFlight.current = false;
      setSending(false);
    }
  };
  return (
    <form className="card vform project-note" onSubmit={(e) => { e.preventDefault(); void submit(); }}>
      <h3 style={{ margin: 0 }}>{t('New personal knowledge base')}</h3>
      <label className="field">
        {t('Name')}
        <input value={name} onChange={(e) => setName(e.target.value)} autoFocus />
      </label>
      <label className="field">
        {t('Description')}
        <input value={description} onChange={(e) => setDescription(e.target.value)} />
      </label>
      {problem ? <div className="notice error">{say(problem)}</div> : null}
      <div className="vtoolbar">
        <button className="btn primary" type="submit" disabled={sending}>{t('Create')}</button>
        <button className="btn" type="button" onClick={() => done(false)}>{t('Cancel')}</button>
      </div>
    </form>
  );
}

interface Refused {
  name: string;
  reason: string;
}

const UPLOAD_FAILED = 'The upload did not complete.';
const UPLOADS_STORE = 'kelvanto:knowledge-uploads:v1';
// The base a kept upload goes into: the first part of its key.
const keyOfBase = (key: string): unknown => {
  try {
    return (JSON.parse(key) as unknown[])[0];
  } catch {
    return null;
  }
};
const STOPPED = Symbol('stopped');
const UPLOAD_STOPPED = 'The upload stopped because another account signed in. The files not yet sent were not uploaded.';
const NOT_SENT = 'Not uploaded: another account signed in before this file was sent.';
const REPLACE_WAITS = 'An upload to this knowledge base is still going in. Replace the document once it has finished.';

interface Pending {
  file: File;
  conflicts: KnowledgeDocument[];
}

// Upload batches by knowledge base, kept outside the view: a batch runs on while the user looks at
// another base or another view, its duplicate question waits for their return, and the files it
// could not add stay listed until the user closes that list.
interface ScopeBatch {
  uploading: boolean;
  refused: Refused[];
  pending: Pending | null;
}
const IDLE_BATCH: ScopeBatch = { uploading: false, refused: [], pending: null };
const scopeBatches = new Map<string, ScopeBatch>();
const batchAnswers = new Map<string, (choice: DuplicateChoice) => void>();
const batchListeners = new Set<() => void>();

function setScopeBatch(scope: string, change: Partial<ScopeBatch>): void {
  const next = { ...(scopeBatches.get(scope) ?? IDLE_BATCH), ...change };
  // A base with nothing going in and nothing to report keeps no entry.
  if (!next.uploading && next.refused.length === 0 && next.pending === null) scopeBatches.delete(scope);
  else scopeBatches.set(scope, next);
  for (const listener of batchListeners) listener();
}

// A fresh page: no batch, no report (a signed-out or replaced page state starts from nothing).
export function forgetUploadBatches(): void {
  scopeBatches.clear();
  batchAnswers.clear();
  createDrafts.clear();
  unsureCreates.clear();
  for (const listener of batchListeners) listener();
}

const batchKey = (scope: string) => `${currentIdentity()}\n${scope}`;

function subscribeBatches(listener: () => void): () => void {
  batchListeners.add(listener);
  return () => batchListeners.delete(listener);
}

function useScopeBatch(scope: string): ScopeBatch {
  return useSyncExternalStore(subscribeBatches, () => scopeBatches.get(scope) ?? IDLE_BATCH);
}

function ScopeDetails(props: { scope: KnowledgeScope; maxBytes: number; onChanged(): void; onDeleted(): void; onMount(): void }) {
  const { t } = useLocale();
  const { notify } = useFrame();
  const say = useShownText();
  const dialogs = usePageDialogs();
  const { scope } = props;
  const personal = scope.kind === 'personal';
  const [docs, setDocs] = useState<KnowledgeDocument[] | null>(null);
  const [note, setNote] = useState<Shown | null>(null);
  // The files of the last upload that did not go in, each with its reason.
  // The batches of the account signed in when this view was made: the next account's view starts
  // from none, and a batch of the previous one finishing late does not reach it.
  const batch = batchKey(scope.id);
  const { refused, pending, uploading: batchUploading } = useScopeBatch(batch);
  // An upload into this base on its way, from this view or one left since, keeps Upload waiting.
  useKeptChanges();
  // (an upload stays on its way until the list shows the document its answer named)
  const keptUploading = anyKeptOnItsWay(UPLOADS_STORE, 'upload', currentIdentity(), (key) => keyOfBase(key) === scope.id);
  const uploading = batchUploading || keptUploading;
  const setRefused = (list: Refused[]) => setScopeBatch(batch, { refused: list });
  const [round, setRound] = useState(0);
  const [preview, setPreview] = useState<{ doc: KnowledgeDocument; text: string | null; failed: boolean } | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [deleting, setDeleting] = useState<KnowledgeDocument | null>(null);
  const uploadInput = useRef<HTMLInputElement>(null);
  const replaceInput = useRef<HTMLInputElement>(null);
  const replaceTarget = useRef<string | null>(null);

  // Set while the last read of the list failed, so the list offers to read it again.
  const [listFailed, setListFailed] = useState(false);
  useEffect(() => {
    const abort = new AbortController();
    getDocuments(scope, abort.signal)
      .then((list) => {
        settleListedAll(UPLOADS_STORE, 'upload', list.map((d) => d.id));
        setDocs(list);
        if (listFailed) {
          setListFailed(false);
          setNote(null);
        }
      })
      .catch((error) => {
        if (abort.signal.aborted) return;
        setListFailed(true);
        setNote(shownOf(error));
      });
    return () => abort.abort();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [scope, round]);
  // One batch at a time per base: a second one would race the first for the list of files not added.

  // Read again while a document is processing, or an upload answered is not listed yet; a read
  // that failed meanwhile (the service away) is tried again on the same beat, so the list does not
  // stop on the last answer it had.
  const processing = (docs?.some(isProcessing) ?? false) || (keptUploading && !batchUploading);
  useEffect(() => {
    if (!processing) return;
    const timer = setTimeout(() => setRound((r) => r + 1), POLL_MS);
    return () => clearTimeout(timer);
  }, [processing, docs, round]);

  const refresh = () => {
    setRound((r) => r + 1);
    props.onChanged();
  };

  const run = async (action: () => Promise<unknown>, done?: string) => {
    try {
      await action();
      setNote(done ? { text: done, ok: true } : null);
    } catch (error) {
      setNote(shownOf(error));
    }
    refresh();
  };

  // Resolves with the user's answer about one duplicate; files of one upload are asked about in turn.
  const ask = (file: File, conflicts: KnowledgeDocument[]) =>
    new Promise<DuplicateChoice>((resolve) => {
      batchAnswers.set(batch, resolve);
      setScopeBatch(batch, { pending: { file, conflicts } });
    });

  // Uploads one file for `account`; what kept it out is returned, so a batch can name every such
  // file at its end. Null: it went in; `stopped`: another account signed in before it was sent.
  const uploadOne = async (file: File, account: string, query = ''): Promise<string | null | typeof STOPPED> => {
    const problem = uploadProblem(file.name, file.size, props.maxBytes);
    if (problem) return say(problem);
    // Each upload is sent as the account that chose the file (the duplicate question may have
    // waited while another signed in), once however often it is asked while on its way, and given
    // up after the time its size needs; the list read after the batch shows what went in.
    const send = (to: string) =>
      sendKept({ store: UPLOADS_STORE, kind: 'upload', key: JSON.stringify([scope.id, file.name, file.size, file.lastModified, to]), account },
        (_id, signal) => uploadDocument(scope.id, file, to, signal), { bytes: file.size, listedAs: (a) => (a.kind === 'stored' ? a.document : null) });
    try {
      let answer = await send(query);
      while (answer.kind === 'duplicate') {
        const conflicts = answer.conflicts;
        const again = duplicateQuery(await ask(file, conflicts), conflicts);
        if (again === null) break;
        answer = await send(again);
      }
      return null;
    } catch (error) {
      if (error instanceof AccountChangedError) return STOPPED;
      return error instanceof KnowledgeError ? say(error.shown) : presentFailure(UPLOAD_FAILED, error, t);
    }
  };

  const upload = async (files: File[], query = '') => {
    if (files.length === 0 || scopeBatches.get(batch)?.uploading) return;
    setNote(null);
    setScopeBatch(batch, { uploading: true, refused: [] });
    const failed: Refused[] = [];
    // Every file goes as the account that chose it, or not at all: the batch stops at the first one
    // whose turn comes after another account signed in, and names the files it did not send.
    const account = currentIdentity();
    try {
      for (const [i, file] of files.entries()) {
        const reason = await uploadOne(file, account, query);
        if (reason === STOPPED) {
          failed.push(...files.slice(i).map((f) => ({ name: f.name, reason: t(NOT_SENT) })));
          notify(t(UPLOAD_STOPPED));
          break;
        }
        if (reason !== null) failed.push({ name: file.name, reason });
      }
    } finally {
      setScopeBatch(batch, { uploading: false, refused: failed });
      refresh();
    }
  };

  const answerDuplicate = (choice: DuplicateChoice) => {
    const resolve = batchAnswers.get(batch);
    batchAnswers.delete(batch);
    setScopeBatch(batch, { pending: null });
    resolve?.(choice);
  };

  // The document previewed last, null once the preview is closed: an answer for another comes too
  // late to be shown.
  const previewing = useRef<KnowledgeDocument | null>(null);
  const closePreview = () => {
    previewing.current = null;
    setPreview(null);
  };
  const showPreview = async (doc: KnowledgeDocument) => {
    previewing.current = doc;
    setPreview({ doc, text: null, failed: false });
    const text = await previewDocument(scope.kind, doc.id).catch(() => null);
    if (previewing.current === doc) setPreview({ doc, text, failed: text === null });
  };

  // Inside the desktop the native side saves or opens the original; in a browser the page reads it.
  const original = async (doc: KnowledgeDocument, open: boolean) => {
    try {
      if (canInvoke()) {
        await exportKnowledgeOriginal({ kind: scope.kind, id: doc.id, name: doc.filename, identity: currentIdentity(), open });
        return;
      }
      const path = `/v1/knowledge/${scope.kind}/documents/${encodeURIComponent(doc.id)}/${open ? 'original' : 'download'}`;
      const blob = await mediaRead(path, { cap: ORIGINAL_CAP });
      if (open && !blob.type.startsWith('application/pdf')) throw new Error('Could not load this preview.');
      const url = URL.createObjectURL(blob);
      const link = document.createElement('a');
      link.href = url;
      if (open) link.target = '_blank';
      else link.download = doc.filename;
      link.click();
      setTimeout(() => URL.revokeObjectURL(url), 60_000);
    } catch (error) {
      // The desktop says why it could not save the file (no space, a folder it may not write,
      // the account changed, the file too large); only the page's own read falls back to access or size.
      if (open) setNote({ text: 'Could not load this preview.', service: rejectionText(error) ?? '' });
      else if (canInvoke()) setNote({ text: 'Could not download this file.', service: rejectionText(error) ?? '' });
      else setNote({ text: '资料访问权限已变化或文件超过 50 MiB 上限。' });
    }
  };

  const rename = async () => {
    const next = await dialogs.prompt(t('Rename'), scope.name);
    if (next === null) return;
    const problem = renameProblem(next);
    if (problem) return setNote({ text: problem });
    void run(() => renameScope(scope.id, next), 'Knowledge base renamed.');
  };

  const ready = (docs ?? []).some((d) => d.status === 'ready');
  const choices = pending ? duplicateChoices(pending.conflicts) : null;

  return (
    <>
      <div className="project-title-row">
        <h2>{scope.name}</h2>
        {personal ? null : <span className="badge">{t('Assigned by your administrator · Read-only')}</span>}
        <span className="spacer" />
        <button className="btn small primary" disabled={!ready} title={ready ? undefined : t('Process at least one document before referencing this knowledge base.')}
          onClick={props.onMount}>
          <Icon name="SquarePen" size={15} />
          {t('Reference in a new task')}
        </button>
        {personal ? (
          <>
            <button className="btn small" onClick={() => void rename()}>
              <Icon name="Pencil" size={15} />
              {t('Rename')}
            </button>
            <button className="btn small danger" onClick={() => setConfirmDelete(true)}>
              <Icon name="Trash" size={15} />
              {t('Delete')}
            </button>
          </>
        ) : null}
      </div>
      {scope.description ? <p className="muted" style={{ margin: 0 }}><ServiceMessage text={scope.description} /></p> : null}
      {note ? (
        <div className={`notice ${note.ok ? 'info' : 'error'}`} role="status">
          {say(note)}
        </div>
      ) : null}
      {refused.length > 0 ? (
        <div className="notice error" role="alert" aria-label={t('Files not added')}>
          <div>{t('{count} of the chosen files were not added:', { count: refused.length })}</div>
          <ul className="refused-files">
            {refused.map((r, i) => <li key={i}><strong>{r.name}</strong>: {r.reason}</li>)}
          </ul>
          <button className="btn small" onClick={() => setRefused([])}>{t('Close')}</button>
        </div>
      ) : null}

      <section className="card project-section">
        <div className="project-title-row">
          <h3>{t('Documents')}</h3>
          <span className="spacer" />
          {personal ? (
            <>
              <button className="btn small primary" disabled={uploading} onClick={() => uploadInput.current?.click()}>
                <Icon name="ArrowUp" size={15} />
                {t(uploading ? 'Uploading…' : 'Upload documents')}
              </button>
              <input ref={uploadInput} type="file" multiple hidden accept={ACCEPTED_EXTENSIONS.join(',')} aria-label={t('Upload documents')}
                onChange={async (e) => {
                  const files = [...(e.target.files ?? [])];
                  e.target.value = '';
                  await upload(files);
                }} />
              <input ref={replaceInput} type="file" hidden accept={ACCEPTED_EXTENSIONS.join(',')} aria-label={t('Replace document')}
                onChange={async (e) => {
                  const file = e.target.files?.[0];
                  e.target.value = '';
                  if (!file || !replaceTarget.current) return;
                  // The picker was open while another upload began: nothing is sent, and it says why.
                  if (scopeBatches.get(batch)?.uploading) return setNote({ text: REPLACE_WAITS });
                  await upload([file], `?replaces=${encodeURIComponent(replaceTarget.current)}`);
                }} />
            </>
          ) : null}
        </div>
        {docs !== null && listFailed ? <button className="btn small" onClick={() => setRound((r) => r + 1)}>{t('Retry')}</button> : null}
        {docs === null ? (
          listFailed ? <button className="btn small" onClick={() => setRound((r) => r + 1)}>{t('Retry')}</button> : <div className="muted">{t('Loading…')}</div>
        ) : docs.length === 0 ? (
          <div className="vempty">{t('No documents yet.')}</div>
        ) : (
          <div className="vlist">
            {docs.map((doc) => (
              <DocumentRow key={doc.id} doc={doc} personal={personal}
                onPreview={() => void showPreview(doc)}
                onOriginal={() => void original(doc, true)}
                onDownload={() => void original(doc, false)}
                onRetry={() => void run(() => retryDocument(doc.id))}
                onCancel={() => void run(() => cancelDocument(doc.id))}
                onDelete={() => setDeleting(doc)}
                onReplace={() => {
                  // One batch at a time per base: a replacement waits until the upload going in ends.
                  if (uploading) return setNote({ text: REPLACE_WAITS });
                  replaceTarget.current = doc.id;
                  replaceInput.current?.click();
                }} />
            ))}
          </div>
        )}
      </section>

      {preview ? (
        <section className="card project-section">
          <div className="project-title-row">
            <h3>{preview.doc.filename}</h3>
            <span className="spacer" />
            <button className="icon-btn" aria-label={t('Close')} onClick={closePreview}><Icon name="X" size={15} /></button>
          </div>
          {preview.failed ? <div className="notice error">{t('Could not load this preview.')}</div>
            : preview.text === null ? <div className="muted">{t('Loading…')}</div>
              : <div className="artifact-preview"><pre>{preview.text || t('No text preview is available. Open the original instead.')}</pre></div>}
        </section>
      ) : null}

      {pending && choices ? (
        <div className="overlay">
          <div className="card confirm" role="alertdialog" aria-modal="true" aria-label={t('Duplicate document')}>
            <h2>{pending.file.name}</h2>
            <p>该知识库中存在同名文件或相同内容，请选择替换、保留两份或取消。</p>
            <ul className="path-list">
              {pending.conflicts.map((d) => (
                <li key={d.id}>
                  <span className="path-text">{d.filename} · v{d.version}</span>
                  {isProcessing(d) ? <span className="path-state">{t('Processing…')}</span> : null}
                  {choices.replaceable.includes(d) ? (
                    <button className="btn small" onClick={() => answerDuplicate({ kind: 'replace', id: d.id })}>{t('Replace')}</button>
                  ) : null}
                </li>
              ))}
            </ul>
            <div className="actions">
              <button className="btn" onClick={() => answerDuplicate({ kind: 'cancel' })}>{t('Cancel')}</button>
              <button className="btn primary" onClick={() => answerDuplicate({ kind: 'keep' })}>{t('Keep both')}</button>
            </div>
          </div>
        </div>
      ) : null}

      {deleting ? (
        <div className="overlay">
          <div className="card confirm" role="alertdialog" aria-modal="true" aria-label={t('Delete {name}', { name: deleting.filename })}>
            <h2>{t('Delete “{title}”? This cannot be undone.', { title: deleting.filename })}</h2>
            <div className="actions">
              <button className="btn" onClick={() => setDeleting(null)}>{t('Cancel')}</button>
              <button className="btn primary" onClick={() => {
                const doc = deleting;
                setDeleting(null);
                void run(() => deleteDocument(doc.id));
              }}>{t('Delete')}</button>
            </div>
          </div>
        </div>
      ) : null}

      {confirmDelete ? (
        <div className="overlay">
          <div className="card confirm" role="alertdialog" aria-modal="true">
            <h2>{t('Delete knowledge base “{name}” and all its documents and indexes? This cannot be undone.', { name: scope.name })}</h2>
            <div className="actions">
              <button className="btn" onClick={() => setConfirmDelete(false)}>{t('Cancel')}</button>
              <button className="btn primary" onClick={async () => {
                setConfirmDelete(false);
                try {
                  await deleteScope(scope.id);
                  props.onDeleted();
                } catch (error) {
                  setNote(shownOf(error));
                  // A lost answer may hide a deletion that was done: the list says which.
                  props.onChanged();
                }
              }}>{t('Delete')}</button>
            </div>
          </div>
        </div>
      ) : null}
      {dialogs.element}
    </>
  );
}

const STATUS_TEXT: Record<string, string> = { processing: 'Processing…', ready: 'Ready', cancelled: 'Cancelled' };

function DocumentRow(props: {
  doc: KnowledgeDocument; personal: boolean; onPreview(): void; onOriginal(): void; onDownload(): void; onRetry(): void; onCancel(): void; onDelete(): void; onReplace(): void;
}) {
  const { t } = useLocale();
  const { doc } = props;
  const failure = doc.status === 'failed' ? classifyFailure(doc.error) : null;
  const pdf = doc.filename.toLowerCase().endsWith('.pdf');
  return (
    <div className="card vrow knowledge-doc" data-document={doc.id} data-status={doc.status}>
      <Icon name="FileText" size={16} />
      <div className="vrow-main">
        <div className="vrow-title">{doc.filename} <span className="muted">v{doc.version}</span></div>
        {failure ? (
          <div className="vrow-sub"><span className="path-state failed">{t(failure.label)}</span> {t(failure.message)}</div>
        ) : (
          <div className="vrow-sub"><span className={`path-state ${doc.status === 'ready' ? 'available' : ''}`}>{t((Object.hasOwn(STATUS_TEXT, doc.status) ? STATUS_TEXT[doc.status] : undefined) ?? doc.status)}</span></div>
        )}
      </div>
      <div className="doc-actions">
        <button className="btn small" onClick={props.onPreview}>{t('Preview')}</button>
        {pdf ? <button className="btn small" onClick={props.onOriginal}>{t('Open original')}</button> : null}
        <button className="btn small" aria-label={t('Download {name}', { name: doc.filename })} onClick={props.onDownload}><Icon name="Download" size={14} /></button>
        {props.personal && isProcessing(doc) ? <button className="btn small" onClick={props.onCancel}>{t('Cancel')}</button> : null}
        {props.personal && ((failure && failure.retry) || doc.status === 'cancelled') ? <button className="btn small" onClick={props.onRetry}>{t('Retry')}</button> : null}
        {props.personal && !isProcessing(doc) ? <button className="btn small" onClick={props.onReplace}>{t('Replace')}</button> : null}
        {props.personal ? <button className="btn small danger" aria-label={t('Delete {name}', { name: doc.filename })} onClick={props.onDelete}><Icon name="Trash" size={14} /></button> : null}
      </div>
    </div>
  );
}
