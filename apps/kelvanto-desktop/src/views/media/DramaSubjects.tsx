// The subjects a short drama's story uses: made from an uploaded or drafted image (and an optional
// voice sample), registered in the cloud so clips keep them consistent, with the registrations'
// live snapshots followed while the drama is open.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ProductRequestError, shownFailure } from '../../api/errors';
import { sendUpload } from '../../api/keptRequest';
import { reconnectsAfter } from '../../api/sse';
import { useFrame } from '../../frame/FrameContext';
import { useLocale } from '../../i18n/LocaleContext';
import { useReportBusy } from './busy';
import { newRequestId } from './mediaApi';
import {
  adoptRegistration, createDraftView, createRegistration, currentSubjects, deleteDramaAsset, draftOptions, followRegistrationEvents, getDraftView,
  latestVersion, listRegistrations, listSubjects, mergeRegistrations, prepareSubjectAsset, queryRegistration, readDramaAsset, registrationSettled,
  saveSubject, subjectDocument, subjectFileProblem, subjectLifecycle, uploadDramaAsset, assetRef, SUBJECT_ROLES,
  type DraftOptions, type MediaRef, type Registration, type RegistrationState, type Subject, type SubjectRole,
} from './dramaSubjects';
import { readSubjectRequest, sameSubjectRequest, writeSubjectRequest } from './localState';
import { MEDIA_LOAD_FAILED } from './validate';
import './dramaSubjects.css';
import { useOpen } from '../../ui/useOpen';
import { FileChoice } from '../../ui/FileChoice';

const ROLE_TEXT: Record<SubjectRole, string> = { character: 'Character', scene: 'Scene', prop: 'Prop' };
const REGISTRATION_TEXT: Record<RegistrationState, string> = {
  queued: 'Waiting to register',
  reviewing: 'Under review',
  processing: 'Registering',
  ready: 'Registered',
  failed: 'Registration failed',
};
const REGISTRATION_FAILED = 'Registration failed';
const DRAFT_POLL_MS = 1000;
const STREAM_RETRY_MS = 5000;

function failureText(error: unknown): string {
  if (error instanceof ProductRequestError && error.code === 'drama_network') return 'The network request could not complete. Check the connection and retry.';
  return shownFailure('Short-drama request failed.', error);
}

// An image read back from the service and checked against its record before it is shown.
function SubjectImage({ image, alt }: { image: MediaRef; alt: string }) {
  const { t } = useLocale();
  const [url, setUrl] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const { assetId, mimeType, bytes, sha256 } = image;
  useEffect(() => {
    const abort = new AbortController();
    let made: string | null = null;
    setFailed(false);
    readDramaAsset({ assetId, mimeType, bytes, sha256 }, abort.signal)
      .then((blob) => {
        made = URL.createObjectURL(blob);
        setUrl(made);
      })
      .catch(() => {
        if (!abort.signal.aborted) setFailed(true);
      });
    return () => {
      abort.abort();
      if (made) URL.revokeObjectURL(made);
    };
  }, [assetId, mimeType, bytes, sha256]);
  if (failed) return <div className="subject-image missing" role="status">{t(MEDIA_LOAD_FAILED)}</div>;
  return <div className="subject-image">{url && <img src={url} alt={alt} />}</div>;
}

// One request at a time from a form: while it runs the form is busy, and its failure is the
// form's message.
function useAction(): { busy: boolean; message: string; setMessage(text: string | ((shown: string) => string)): void; act(run: () => Promise<void>): Promise<void> } {
  const [busy, setBusy] = useState(false);
  useReportBusy(busy);
  const [message, setMessage] = useState('');
  const act = useCallback(async (run: () => Promise<void>) => {
    setMessage('');
    setBusy(true);
    try {
      await run();
    } catch (e) {
      setMessage(failureText(e));
    } finally {
      setBusy(false);
    }
  }, []);
  return { busy, message, setMessage, act };
}

// Whether a failed read may succeed when tried again: its answer was lost, timed out, or the
// service was busy or failing for the moment.
function readMayRecover(error: unknown): boolean {
  return error instanceof ProductRequestError && ((error.status === 0 && !error.refused) || error.status === 408 || error.status === 429 || error.status >= 500);
}

// Uploads no subject came to use are removed again; one that stays behind costs only space.
function discard(assetIds: string[]): void {
  for (const id of assetIds) deleteDramaAsset(id).catch(() => undefined);
}

type ImageChoice = { from: 'kept' | 'upload' | 'draft'; ref: MediaRef; prepared: boolean } | null;

// A subject form not saved or cancelled when its drama was closed, by drama: opening the drama again
// finds it as it was left, with its uploads, its drafted (paid) image and the id of its save.
interface KeptEditor {
  previous: Subject | null;
  name: string;
  role: SubjectRole;
  description: string;
  image: ImageChoice;
  voice: MediaRef | null;
  prompt: string;
  draft: { id: string; image: MediaRef | null; failed: boolean } | null;
  uploaded: string[];
  saveId: string;
}
const keptEditors = new Map<string, KeptEditor>();
// A subject whose save ended after its drama was closed, by drama: opening the drama again links it.
const savedAfterClosing = new Map<string, Subject>();

// Makes a subject, or a new version of one when `previous` is given.
function SubjectEditor({ previous, keepKey, onSaved, onCancel }: { previous: Subject | null; keepKey: string | null; onSaved(subject: Subject): void; onCancel(): void }) {
  const { t } = useLocale();
  const { account } = useFrame();
  const [kept] = useState(() => (keepKey === null ? undefined : keptEditors.get(keepKey)));
  const [name, setName] = useState(kept?.name ?? previous?.name ?? '');
  const [role, setRole] = useState<SubjectRole>(kept?.role ?? previous?.role ?? 'character');
  const [description, setDescription] = useState(kept?.description ?? previous?.description ?? '');
  const [image, setImage] = useState<ImageChoice>(kept ? kept.image : previous ? { from: 'kept', ref: previous.image, prepared: true } : null);
  const [voice, setVoice] = useState<MediaRef | null>(kept ? kept.voice : previous?.voice ?? null);
  const [prompt, setPrompt] = useState(kept?.prompt ?? '');
  const [options, setOptions] = useState<DraftOptions | null>(null);
  const [optionsError, setOptionsError] = useState('');
  const [draft, setDraft] = useState<{ id: string; image: MediaRef | null; failed: boolean } | null>(kept?.draft ?? null);
  const [uploaded, setUploaded] = useState<string[]>(kept?.uploaded ?? []);
  const { busy, message, setMessage, act } = useAction();
  // One id per subject being made, so a retried save cannot make two.
  const [saveId] = useState(() => kept?.saveId ?? newRequestId());
  // Kept as it changes, until the form is saved or cancelled.
  const closed = useRef(false);
  useEffect(() => {
    if (keepKey !== null && !closed.current) keptEditors.set(keepKey, { previous, name, role, description, image, voice, prompt, draft, uploaded, saveId });
  }, [keepKey, previous, name, role, description, image, voice, prompt, draft, uploaded, saveId]);
  const close = () => {
    closed.current = true;
    if (keepKey !== null) keptEditors.delete(keepKey);
  };
  const open = useOpen();

  useEffect(() => {
    const abort = new AbortController();
    draftOptions(abort.signal).then(setOptions).catch((e: unknown) => {
      if (!abort.signal.aborted) setOptionsError(failureText(e));
    });
    return () => abort.abort();
  }, []);

  // What a read of the draft lost on the way said, taken back once a read gets through.
  const draftReadLost = useRef('');

  // A draft is read again each second until it is ready or failed.
  useEffect(() => {
    if (!draft || draft.image || draft.failed) return;
    const abort = new AbortController();
    const timer = setTimeout(() => {
      getDraftView(draft.id, abort.signal)
        .then((d) => {
          const lost = draftReadLost.current;
          draftReadLost.current = '';
          if (lost !== '') setMessage((shown) => (shown === lost ? '' : shown));
          setDraft({ id: d.id, image: d.image, failed: d.state === 'failed' });
        })
        .catch((e: unknown) => {
          if (abort.signal.aborted) return;
          const text = failureText(e);
          setMessage(text);
          // A read lost to a dropped connection or a busy service says nothing of the draft, which
          // is still being made (and paid for): it is read again, and no second one is offered.
          if (readMayRecover(e)) {
            draftReadLost.current = text;
            setDraft({ ...draft });
          } else setDraft({ ...draft, failed: true });
        });
    }, DRAFT_POLL_MS);
    return () => {
      clearTimeout(timer);
      abort.abort();
    };
  }, [draft]);

  const upload = (file: File, use: 'image' | 'voice') => {
    const problem = subjectFileProblem(file, use);
    if (problem) return setMessage(problem);
    void act(async () => {
      const purpose = use === 'image' ? 'subject-image' : 'subject-voice';
      const asset = await sendUpload(`drama:${purpose}`, file, () => uploadDramaAsset(file, purpose));
      setUploaded((list) => [...list, asset.id]);
      if (use === 'image') setImage({ from: 'upload', ref: assetRef(asset), prepared: false });
      else setVoice(assetRef(asset));
    });
  };

  const startDraft = () => {
    if (!options) return;
    if (prompt.trim() === '') return setMessage('Describe the subject to draft an image.');
    if (prompt.trim().length > 4000) return setMessage('Describe the subject in at most 4,000 characters.');
    const key = JSON.stringify([account, prompt.trim(), options]);
    void act(async () => {
      const d = await sameSubjectRequest('draft', key, (id) => createDraftView(prompt.trim(), options, id));
      // The form was closed before the answer came: to the form kept, it never came, and asking
      // again there gets this draft rather than making (and charging) a second one.
      if (!open.current) writeSubjectRequest('draft', key, d.id);
      setDraft({ id: d.id, image: d.image, failed: d.state === 'failed' });
    });
  };

  const save = () => {
    if (name.trim() === '' || name.trim().length > 100) return setMessage('Enter a subject name of at most 100 characters.');
    if (description.length > 2000) return setMessage('The description may hold at most 2,000 characters.');
    if (!image) return setMessage('Upload an image or use a drafted one for this subject.');
    void act(async () => {
      if (!image.prepared) {
        await prepareSubjectAsset(image.ref.assetId);
        setImage({ ...image, prepared: true });
      }
      const subject = await saveSubject({
        id: saveId, name: name.trim(), role, description, imageAssetId: image.ref.assetId, voiceAssetId: voice?.assetId ?? null, previousId: previous?.id ?? null,
      });
      discard(uploaded.filter((id) => id !== subject.image.assetId && id !== subject.voice?.assetId));
      close();
      if (!open.current && keepKey !== null) savedAfterClosing.set(keepKey, subject);
      onSaved(subject);
    });
  };

  const cancel = () => {
    discard(uploaded);
    close();
    onCancel();
  };

  return (
    <div className="card vform subject-editor" role="group" aria-label={t(previous ? 'New version of {name}' : 'New subject', { name: previous?.name ?? '' })}>
      <h3>{previous ? t('New version of {name}', { name: previous.name }) : t('New subject')}</h3>
      {message !== '' && <div className="notice error" role="alert">{t(message)}</div>}
      <div className="vform-row">
        <label className="field grow">{t('Subject name')}<input value={name} maxLength={100} onChange={(e) => setName(e.target.value)} /></label>
        <label className="field">{t('Subject type')}
          <select value={role} onChange={(e) => setRole(SUBJECT_ROLES.find((r) => r === e.target.value) ?? 'character')}>
            {SUBJECT_ROLES.map((r) => <option key={r} value={r}>{t(ROLE_TEXT[r])}</option>)}
          </select>
        </label>
      </div>
      <label className="field">{t('Appearance and traits')}<textarea rows={2} value={description} onChange={(e) => setDescription(e.target.value)} /></label>
      <div className="subject-sources">
        <div className="subject-source">
          <strong>{t('Reference image')}</strong>
          {image ? <SubjectImage image={image.ref} alt={name} /> : <div className="subject-image empty">{t('No image yet')}</div>}
          <div className="field">{t('Upload image')}
            <FileChoice label={t('Upload image')} accept="image/png,image/jpeg,image/webp" disabled={busy} onFiles={([f]) => { if (f) upload(f, 'image'); }} />
          </div>
          <span className="muted">{t('PNG, JPEG or WebP · Up to 10 MB')}</span>
        </div>
        <div className="subject-source">
          <strong>{t('Draft an image')}</strong>
          {optionsError !== '' ? <div className="notice warn" role="status">{t(optionsError)}</div> : (
            <>
              <label className="field">{t('Image prompt')}<textarea rows={2} value={prompt} onChange={(e) => setPrompt(e.target.value)} /></label>
              <div className="actions">
                <button className="btn small" type="button" disabled={busy || !options || (draft !== null && !draft.image && !draft.failed)} onClick={startDraft}>
                  {t('Generate draft image')}
                </button>
              </div>
              {draft && !draft.image && !draft.failed && <span className="muted" role="status">{t('Generating draft image…')}</span>}
              {draft?.failed && <span className="notice error" role="status">{t('The draft image could not be made. Try again.')}</span>}
              {draft?.image && (
                <div className="subject-draft">
                  <SubjectImage image={draft.image} alt={t('Draft image')} />
                  <button className="btn small" type="button" disabled={busy || image?.ref.assetId === draft.image.assetId}
                    onClick={() => setImage({ from: 'draft', ref: draft.image!, prepared: false })}>
                    {image?.ref.assetId === draft.image.assetId ? t('Using this draft') : t('Use this draft')}
                  </button>
                </div>
              )}
            </>
          )}
        </div>
        <div className="subject-source">
          <strong>{t('Voice sample (optional)')}</strong>
          <span className="muted">{voice ? t('Voice sample ready') : t('No voice sample')}</span>
          <div className="field">{t('Upload voice sample')}
            <FileChoice label={t('Upload voice sample')} accept=".mp3,.wav,audio/mpeg,audio/wav" disabled={busy} onFiles={([f]) => { if (f) upload(f, 'voice'); }} />
          </div>
          {voice && <button className="btn small" type="button" disabled={busy} onClick={() => setVoice(null)}>{t('Remove voice sample')}</button>}
        </div>
      </div>
      <div className="actions">
        <button className="btn" type="button" disabled={busy} onClick={cancel}>{t('Cancel')}</button>
        <button className="btn primary" type="button" disabled={busy} onClick={save}>{t('Save subject')}</button>
      </div>
    </div>
  );
}

function SubjectCard({ subject, registration, inherited, onRegister, onQuery, onAdopt, onEdit, onUnlink, onLifecycle, busy }: {
  subject: Subject;
  registration: Registration | undefined;
  inherited: Registration | undefined;
  busy: boolean;
  onRegister(): void;
  onQuery(id: string): void;
  onAdopt(id: string): void;
  onEdit(): void;
  onUnlink(): void;
  onLifecycle(action: 'archive' | 'restore'): void;
}) {
  const { t } = useLocale();
  const archived = subject.lifecycle === 'archived';
  const state = registration?.state;
  return (
    <li className="card subject-card" data-subject={subject.name}>
      <SubjectImage image={subject.image} alt={subject.name} />
      <div className="subject-body">
        <div className="subject-head">
          <strong>{subject.name}</strong>
          <span className="label unknown">{t(ROLE_TEXT[subject.role])}</span>
        </div>
        {subject.description !== '' && <p className="muted">{subject.description}</p>}
        <div className="subject-head">
          {archived ? <span className="label planned">{t('Archived')}</span> : (
            <span className={`label ${state === 'ready' ? 'configured' : state === 'failed' ? 'attention' : 'unknown'}`} data-registration={state ?? 'none'}>
              {t(state ? REGISTRATION_TEXT[state] : 'Not registered')}
            </span>
          )}
          {subject.voice && <span className="label addable">{t('Voice sample')}</span>}
        </div>
        {registration?.error && <span className="notice error">{shownFailure(REGISTRATION_FAILED, registration.error, t)}</span>}
        <div className="actions">
          {!archived && !registration && inherited && (
            <button className="btn small primary" type="button" disabled={busy} onClick={() => onAdopt(inherited.id)}>{t('Keep the earlier registration')}</button>
          )}
          {!archived && (!registration || registration.state === 'failed') && !inherited && (
            <button className="btn small primary" type="button" disabled={busy} onClick={onRegister}>{t('Register subject')}</button>
          )}
          {registration && !registrationSettled(registration.state) && (
            <button className="btn small" type="button" disabled={busy} onClick={() => onQuery(registration.id)}>{t('Check status')}</button>
          )}
          {!archived && <button className="btn small" type="button" disabled={busy} onClick={onEdit}>{t('New version')}</button>}
          <button className="btn small" type="button" disabled={busy} onClick={() => onLifecycle(archived ? 'restore' : 'archive')}>{t(archived ? 'Restore' : 'Archive')}</button>
          <button className="btn small danger" type="button" disabled={busy} onClick={onUnlink}>{t('Remove from story')}</button>
        </div>
      </div>
    </li>
  );
}

// `keepKey`: what a subject form left open is kept under (the drama's id); none keeps nothing.
export function DramaSubjects({ linked, onLinkedChange, keepKey = null }: { linked: string[]; onLinkedChange(ids: string[]): void; keepKey?: string | null }) {
  const { t } = useLocale();
  const { account } = useFrame();
  // A form is kept for its account: another signed in here does not find it.
  const keptKey = keepKey === null ? null : JSON.stringify([account, keepKey]);
  const [subjects, setSubjects] = useState<Subject[]>([]);
  const [registrations, setRegistrations] = useState<Registration[]>([]);
  const [editing, setEditing] = useState<{ previous: Subject | null } | null>(() => {
    const kept = keptKey === null ? undefined : keptEditors.get(keptKey);
    return kept ? { previous: kept.previous } : null;
  });
  const [pick, setPick] = useState('');
  const { busy, message, setMessage, act } = useAction();

  const merge = useCallback((incoming: Registration[]) => {
    // A registration heard of is what its request did: registering that subject again is a new request.
    for (const r of incoming) {
      const key = JSON.stringify([account, r.subjectId]);
      if (readSubjectRequest('registration', key) === r.id) writeSubjectRequest('registration', key, null);
    }
    setRegistrations((known) => mergeRegistrations(known, incoming));
  }, [account]);

  useEffect(() => {
    const abort = new AbortController();
    Promise.all([listSubjects(abort.signal), listRegistrations(abort.signal)])
      .then(async ([s, r]) => {
        // A linked subject this computer does not hold yet is read from its cloud document.
        const missing = linked.filter((id) => !s.some((x) => x.id === id));
        const fetched = await Promise.allSettled(missing.map((id) => subjectDocument(id, abort.signal)));
        setSubjects([...s, ...fetched.flatMap((f) => (f.status === 'fulfilled' ? [f.value] : []))]);
        merge(r);
        const failed = fetched.find((f) => f.status === 'rejected');
        if (failed && !abort.signal.aborted) setMessage(failureText(failed.reason));
      })
      .catch((e: unknown) => {
        if (!abort.signal.aborted) setMessage(failureText(e));
      });
    return () => abort.abort();
    // Read once when the drama opens; later links come from subjects already held.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [merge]);

  // The live snapshots: the stream is reopened when it ends or fails in a way a retry can mend.
  useEffect(() => {
    const abort = new AbortController();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const follow = () => {
      followRegistrationEvents(merge, abort.signal)
        .then(() => {
          if (!abort.signal.aborted) timer = setTimeout(follow, 1000);
        })
        .catch((e: unknown) => {
          if (abort.signal.aborted) return;
          setMessage(failureText(e));
          if (reconnectsAfter(e)) timer = setTimeout(follow, STREAM_RETRY_MS);
        });
    };
    follow();
    return () => {
      abort.abort();
      clearTimeout(timer);
    };
  }, [merge]);

  const shown = useMemo(
    () => linked.map((id) => latestVersion(subjects, id)).filter((s): s is Subject => s !== undefined),
    [linked, subjects],
  );
  const library = useMemo(() => currentSubjects(subjects).filter((s) => s.lifecycle === 'active' && !shown.some((x) => x.id === s.id)), [subjects, shown]);

  const registrationOf = (subjectId: string) =>
    registrations.filter((r) => r.subjectId === subjectId).sort((a, b) => b.sequence - a.sequence)[0];

  // A ready registration of an earlier version, which a new version can keep.
  const inheritedOf = (subject: Subject): Registration | undefined => {
    for (let id = subject.previousId, hops = 0; id !== null && hops < subjects.length; hops += 1) {
      const r = registrationOf(id);
      if (r) return r.state === 'ready' ? r : undefined;
      id = subjects.find((s) => s.id === id)?.previousId ?? null;
    }
    return undefined;
  };

  const saved = (subject: Subject) => {
    setSubjects((list) => [...list.filter((s) => s.id !== subject.id), subject]);
    const previous = subject.previousId;
    const next = previous !== null && linked.includes(previous) ? linked.map((id) => (id === previous ? subject.id : id)) : [...linked.filter((id) => id !== subject.id), subject.id];
    onLinkedChange(next);
    setEditing(null);
  };

  useEffect(() => {
    const subject = keptKey === null ? undefined : savedAfterClosing.get(keptKey);
    if (keptKey === null || subject === undefined) return;
    savedAfterClosing.delete(keptKey);
    saved(subject);
    // Once, as the drama opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const replace = (subject: Subject) => setSubjects((list) => list.map((s) => (s.id === subject.id ? subject : s)));

  return (
    <section className="drama-subjects">
      <div className="section-head">
        <div>
          <h2>{t('Story subjects')}</h2>
          <p className="muted">{t('Register the characters, scenes and props of the story so every clip keeps them consistent.')}</p>
        </div>
        <button className="btn small" type="button" disabled={editing !== null || linked.length >= 100} onClick={() => setEditing({ previous: null })}>{t('New subject')}</button>
      </div>
      {message !== '' && <div className="notice error" role="alert">{t(message)}</div>}
      {editing && <SubjectEditor key={editing.previous?.id ?? 'new'} previous={editing.previous} keepKey={keptKey} onSaved={saved} onCancel={() => setEditing(null)} />}
      {shown.length === 0 && !editing && <p className="muted">{t('No subjects in this story yet.')}</p>}
      <ul className="subject-grid">
        {shown.map((s) => (
          <SubjectCard
            key={s.id}
            subject={s}
            registration={registrationOf(s.id)}
            inherited={inheritedOf(s)}
            busy={busy}
            onRegister={() => void act(async () => {
              merge([await sameSubjectRequest('registration', JSON.stringify([account, s.id]), (id) => createRegistration(s.id, id))]);
            })}
            onQuery={(id) => void act(async () => merge([await queryRegistration(id)]))}
            onAdopt={(id) => void act(async () => merge([await adoptRegistration(id, s.id)]))}
            onEdit={() => setEditing({ previous: s })}
            onUnlink={() => onLinkedChange(linked.filter((id) => latestVersion(subjects, id)?.id !== s.id))}
            onLifecycle={(action) => void act(async () => replace(await subjectLifecycle(s.id, action)))}
          />
        ))}
      </ul>
      {library.length > 0 && (
        <div className="vform-row subject-pick">
          <label className="field grow">{t('Subject library')}
            <select value={pick} onChange={(e) => setPick(e.target.value)}>
              <option value="">{t('Choose a subject')}</option>
              {library.map((s) => <option key={s.id} value={s.id}>{s.name} · {t(ROLE_TEXT[s.role])}</option>)}
            </select>
          </label>
          <button className="btn small" type="button" disabled={pick === '' || linked.length >= 100} onClick={() => { onLinkedChange([...linked, pick]); setPick(''); }}>{t('Add to story')}</button>
        </div>
      )}
    </section>
  );
}
