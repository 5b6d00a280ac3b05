// The subject library: digital presenters with their framed images and default voice.
import { useCallback, useEffect, useState } from 'react';
import { mayHaveActed, presentFailure, ProductRequestError } from '../../api/errors';
import { useLocale } from '../../i18n/LocaleContext';
import { ConfirmDialog } from './shared';
import { sendUpload } from '../../api/keptRequest';
import { deletedAfterAll, deletePresenter, listPresenters, savePresenter, uploadTalkingFile, type Presenter, type PresenterSave } from './mediaApi';
import { useStudioBusy } from './busy';
import { InvalidAnswerError } from './validate';
import { IMAGE_RULES, PRESENTER_PENDING, presenterDeleteFailure, presenterImageFits } from './rules';
import type { TalkingConfig } from './validate';
import { FileChoice } from '../../ui/FileChoice';

type Scope = 'all' | 'personal' | 'organization';
const SCOPES: Array<{ key: Scope; label: string }> = [
  { key: 'all', label: 'All' },
  { key: 'personal', label: 'Personal' },
  { key: 'organization', label: 'Organization shared' },
];

// Where uploads of the presenter library go.
const LIBRARY_UPLOADS = 'presenter-library';

export const SAVE_UNCONFIRMED = 'The save result is unconfirmed. Keep this dialog open and retry the same save.';
export const IMAGE_IN_USE = 'This image is used by a segment or version.';

const SAVE_REJECTED = 'Presenter saving was rejected. Check the details and retry.';

function saveFailure(error: unknown): string {
  const status = error instanceof ProductRequestError ? error.status : 0;
  if (status === 401) return 'Your session has expired. Sign in again.';
  if (status === 403) return 'The current account cannot access this resource. Check its permissions.';
  if (status === 409) return error instanceof ProductRequestError && error.code === 'image_in_use' ? IMAGE_IN_USE : 'The presenter changed elsewhere. Close and reopen to load the latest settings.';
  if (status === 413) return 'The image or presenter data exceeds the size limit.';
  if (status === 400 || status === 415 || status === 422) return 'The image format or presenter data does not meet the requirements.';
  if (status === 408 || status === 504) return 'The request timed out. Check the connection and retry.';
  if (status === 429) return 'The service is busy. Try again shortly.';
  if (status === 502) return 'The media storage service could not complete the request. Try again shortly.';
  if (status === 503) return 'The service is unavailable. Try again later; contact your administrator if the problem persists.';
  if (status >= 400 || (error instanceof ProductRequestError && error.refused)) return SAVE_REJECTED;
  return 'The network request could not complete. Check the connection and retry.';
}

// A save whose answer never came, or came unverifiable, may have been applied: only the same
// request again is safe.
function unconfirmed(error: unknown): boolean {
  if (error instanceof InvalidAnswerError) return true;
  if (error instanceof ProductRequestError) return error.status === 0 && !error.refused;
  return !(error instanceof Error && error.name === 'AbortError');
}

// A timeout or a failure midway has its own words, but the save may have been applied all the
// same: its retry too is the same request, so no second presenter is made. A conflict saved nothing.
function mayHaveSaved(error: unknown): boolean {
  return unconfirmed(error) || (error instanceof ProductRequestError && error.status !== 409 && mayHaveActed(error));
}

async function imageSize(file: File): Promise<{ width: number; height: number } | null> {
  try {
    const bitmap = await createImageBitmap(file);
    const size = { width: bitmap.width, height: bitmap.height };
    bitmap.close();
    return size;
  } catch {
    return null;
  }
}

// One image in the editor: a stored one (its id) or a file chosen now, uploaded on save.
interface DraftImage {
  key: string;
  assetId: string;
  file: File | null;
  label: string;
  name: string;
  isDefault: boolean;
  inUse: boolean;
}

const FRAMINGS = ['Medium shot', 'Wide shot', 'Close-up', 'Three-quarter view'];

function draftsOf(p: Presenter | null): DraftImage[] {
  return (p?.images ?? []).map((i) => ({ key: i.id, assetId: i.id, file: null, label: i.label, name: i.name, isDefault: i.default, inUse: i.inUse }));
}

// Adding a presenter and managing one's images and voice share this dialog. A save whose result
// is unconfirmed keeps the dialog and its request, so a retry cannot make a second presenter.
export function PresenterEditor({ config, presenter, onSaved, onClose }: { config: TalkingConfig | null; presenter: Presenter | null; onSaved(p: Presenter): void; onClose(): void }) {
  const { t } = useLocale();
  const studio = useStudioBusy();
  const title = presenter ? t('Manage images and voice') : t('Add digital presenter');
  const [name, setName] = useState(presenter?.name ?? '');
  const [features, setFeatures] = useState(presenter?.features ?? '');
  const [voice, setVoice] = useState(presenter?.voice ?? '');
  const [images, setImages] = useState<DraftImage[]>(() => draftsOf(presenter));
  const [error, setError] = useState('');
  const [saving, setSaving] = useState(false);
  const [pending, setPending] = useState<PresenterSave | null>(null);

  const change = (key: string, edit: Partial<DraftImage>) => setImages((list) => list.map((i) => (i.key === key ? { ...i, ...edit } : i)));
  const makeDefault = (key: string) => setImages((list) => list.map((i) => ({ ...i, isDefault: i.key === key })));
  const add = (chosen: File[]) => {
    setImages((list) => {
      const next = [...list, ...chosen.map((file) => ({ key: crypto.randomUUID(), assetId: '', file, label: 'Medium shot', name: file.name, isDefault: false, inUse: false }))];
      return next.some((i) => i.isDefault) || next.length === 0 ? next : next.map((i, n) => ({ ...i, isDefault: n === 0 }));
    });
  };
  const remove = (image: DraftImage) => {
    if (image.inUse) return setError(IMAGE_IN_USE);
    setError('');
    setImages((list) => {
      const next = list.filter((i) => i.key !== image.key);
      return next.some((i) => i.isDefault) || next.length === 0 ? next : next.map((i, n) => ({ ...i, isDefault: n === 0 }));
    });
  };

  const send = async (request: PresenterSave) => {
    try {
      const saved = await savePresenter(request);
      setPending(null);
      onSaved(saved);
    } catch (e) {
      const kept = mayHaveSaved(e);
      setPending(kept ? request : null);
      // A failure whose only way on is the same save again is not told as a refusal to correct.
      const said = saveFailure(e);
      setError(unconfirmed(e) || (kept && said === SAVE_REJECTED) ? SAVE_UNCONFIRMED : said);
    }
  };

  const save = async () => {
    setError('');
    if (name.trim() === '' || images.length === 0) return setError('Enter a name and provide at least one image.');
    if (images.some((i) => i.label.trim() === '')) return setError('Give every image a name or framing label.');
    if (voice === '') return setError('Choose an official narration voice.');
    const fresh = images.filter((i) => i.file !== null);
    for (const image of fresh) {
      const size = await imageSize(image.file!);
      if (size === null) return setError('The local image could not be read; presenter saving has not started. Select the image again before saving.');
      if (!presenterImageFits({ name: image.file!.name, type: image.file!.type, size: image.file!.size, ...size })) return setError(IMAGE_RULES);
    }
    setSaving(true);
    const done = studio.begin();
    try {
      const uploaded = new Map<string, string>();
      try {
        for (const image of fresh) uploaded.set(image.key, (await sendUpload(`talking:${LIBRARY_UPLOADS}`, image.file!, () => uploadTalkingFile(LIBRARY_UPLOADS, image.file!))).id);
      } catch {
        return setError('Image upload failed; presenter saving has not started. Check or replace the image, then retry.');
      }
      setImages((list) => list.map((i) => (uploaded.has(i.key) ? { ...i, assetId: uploaded.get(i.key)!, file: null } : i)));
      await send({
        requestId: crypto.randomUUID(), ...(presenter ? { id: presenter.id, expectedRevision: presenter.revision } : {}), name: name.trim(), features: features.trim(), voice,
        images: images.map((i) => ({ assetId: uploaded.get(i.key) ?? i.assetId, label: i.label.trim(), default: i.isDefault, name: i.name })),
      });
    } finally {
      done();
      setSaving(false);
    }
  };

  const retry = async () => {
    if (!pending) return;
    setSaving(true);
    setError('');
    const done = studio.begin();
    try {
      await send(pending);
    } finally {
      done();
      setSaving(false);
    }
  };

  return (
    <div className="modal-backdrop">
      <div className="card modal presenter-editor" role="dialog" aria-label={title}>
        <h2>{title}</h2>
        <div className="vform-row">
          <label className="field">{t('Name')}<input value={name} disabled={pending !== null} onChange={(e) => setName(e.target.value)} /></label>
          <label className="field">
            {t('Default narration voice')}
            <select value={voice} disabled={pending !== null} onChange={(e) => setVoice(e.target.value)}>
              <option value="">{t('Choose an official narration voice.')}</option>
              {config?.voices.map((v) => <option key={v.id} value={v.id}>{v.name}</option>)}
            </select>
          </label>
        </div>
        <label className="field">{t('Features')}<input value={features} disabled={pending !== null} onChange={(e) => setFeatures(e.target.value)} /></label>
        <div className="image-list" role="list" aria-label={t('Presenter images')}>
          {images.map((image, n) => (
            <div key={image.key} className="image-row" role="listitem" data-image={image.name}>
              <span>{image.name}</span>
              <input aria-label={t('Framing label')} list="framing-labels" value={image.label} disabled={pending !== null} onChange={(e) => change(image.key, { label: e.target.value })} />
              <label className="field check">
                <input type="radio" name="default-image" checked={image.isDefault} disabled={pending !== null} onChange={() => makeDefault(image.key)} />
                {t('Default image')}
              </label>
              <button className="btn small" type="button" disabled={pending !== null} aria-label={t('Remove image {number}', { number: n + 1 })} onClick={() => remove(image)}>{t('Remove')}</button>
            </div>
          ))}
        </div>
        <datalist id="framing-labels">{FRAMINGS.map((l) => <option key={l} value={l}>{t(l)}</option>)}</datalist>
        <div className="field">{t('Presenter image')}<FileChoice label={t('Presenter image')} multiple accept=".jpg,.jpeg,.png" disabled={pending !== null} onFiles={add} /></div>
        <p className="muted">{t(IMAGE_RULES)}</p>
        {error !== '' && <div className="notice error" role="alert">{t(error)}</div>}
        <div className="actions">
          <button className="btn" type="button" disabled={saving} onClick={onClose}>{t('Cancel')}</button>
          {pending
            ? <button className="btn primary" type="button" disabled={saving} onClick={() => void retry()}>{t('Retry the same save')}</button>
            : <button className="btn primary" type="button" disabled={saving} onClick={() => void save()}>{t('Save')}</button>}
        </div>
      </div>
    </div>
  );
}

export function SubjectLibrary({ config, onUse }: { config: TalkingConfig | null; onUse(presenter: Presenter): void }) {
  const { t } = useLocale();
  const [presenters, setPresenters] = useState<Presenter[]>([]);
  const [scope, setScope] = useState<Scope>('all');
  const [query, setQuery] = useState('');
  // The presenter being edited; null: a new one.
  const [editing, setEditing] = useState<Presenter | null | undefined>(undefined);
  const [error, setError] = useState('');
  const [removing, setRemoving] = useState<Presenter | null>(null);
  const [pending, setPending] = useState<string | null>(null);
  const [loadFailed, setLoadFailed] = useState('');
  const studio = useStudioBusy();

  const remove = async (p: Presenter) => {
    setRemoving(null);
    if (pending !== null) return setError(PRESENTER_PENDING);
    setPending(p.id);
    setError('');
    const done = studio.begin();
    try {
      await deletePresenter(p.id, p.revision);
      setPresenters((list) => list.filter((x) => x.id !== p.id));
    } catch (e) {
      if (await deletedAfterAll(e, p.id, listPresenters)) setPresenters((list) => list.filter((x) => x.id !== p.id));
      else setError(presenterDeleteFailure(e));
    } finally {
      done();
      setPending(null);
    }
  };

  const load = useCallback(() => {
    setLoadFailed('');
    listPresenters()
      .then(setPresenters)
      .catch((e: unknown) => setLoadFailed(presentFailure('Could not load the presenter list.', e, t)));
    // The translation follows the locale; a change of it does not read the list again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(load, [load]);

  const needle = query.trim().toLowerCase();
  const shown = presenters.filter((p) => (scope === 'all' || p.scope === scope) && [p.name, p.features, ...p.images.map((i) => i.label)].some((x) => x.toLowerCase().includes(needle)));

  return (
    <div>
      <div className="vhead">
        <div className="vhead-text">
          <h1>{t('Subject library')}</h1>
          <p>{t('Digital presenters keep separate images for talking productions.')}</p>
        </div>
        <button className="btn primary" type="button" onClick={() => setEditing(null)}>{t('Add digital presenter')}</button>
      </div>
      <div className="vtoolbar">
        <div className="chips">
          {SCOPES.map((s) => <button key={s.key} type="button" className={`chip${scope === s.key ? ' on' : ''}`} onClick={() => setScope(s.key)}>{t(s.label)}</button>)}
        </div>
        <label className="vsearch"><input aria-label={t('Search subject names / features')} placeholder={t('Search subject names / features')} value={query} onChange={(e) => setQuery(e.target.value)} /></label>
      </div>
      {editing !== undefined && (
        // Closed after a save whose answer was lost, the list read again shows a presenter the
        // service made, so it is not added a second time.
        <PresenterEditor config={config} presenter={editing} onClose={() => { setEditing(undefined); load(); }} onSaved={() => { setEditing(undefined); load(); }} />
      )}
      {error !== '' && <div className="notice warn" role="alert">{t(error)}</div>}
      {loadFailed !== '' && (
        <div className="notice error" role="alert">
          {loadFailed} <button className="btn small" type="button" onClick={load}>{t('Retry')}</button>
        </div>
      )}
      {removing && (
        <ConfirmDialog title={t('Delete digital presenter')} confirm={t('Delete')} onCancel={() => setRemoving(null)} onConfirm={() => void remove(removing)}
          text={t('Delete “{name}” from the presenter library? Saved productions and historical results will remain.', { name: removing.name })} />
      )}
      <div className="vgrid">
        {shown.map((p) => (
          <div key={p.id} className="card vcard" data-presenter={p.name}>
            <div className="vcard-head">
              <span className="glyph media-glyph">{p.name.slice(0, 1)}</span>
              <div>
                <h3>{p.name}</h3>
                <p>{p.images.map((i) => t(i.label)).join(' · ')}</p>
                {p.features !== '' && <p className="muted">{p.features}</p>}
              </div>
            </div>
            <div className="vcard-foot">
              <span className="label unknown">{p.scope === 'organization' ? t('Organization shared') : t('Personal')}</span>
              <button className="btn small" type="button" onClick={() => setEditing(p)}>{t('Manage images and voice')}</button>
              <button className="btn small" type="button" onClick={() => onUse(p)}>{t('Use for a talking production')}</button>
              <button className="btn small danger" type="button" disabled={pending === p.id} onClick={() => setRemoving(p)}>{t('Delete digital presenter')}</button>
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}
