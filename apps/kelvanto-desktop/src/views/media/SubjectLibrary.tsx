// The subject library: digital presenters with their framed images and default voice.
import { useCallback, useEffect, useState } from 'react';
import { ProductRequestError } from '../../api/errors';
import { useLocale } from '../../i18n/LocaleContext';
import { ConfirmDialog } from './shared';
import { deletePresenter, listPresenters, savePresenter, uploadTalkingFile, type Presenter } from './mediaApi';
import { IMAGE_RULES, PRESENTER_PENDING, presenterDeleteFailure, presenterImageFits } from './rules';
import type { TalkingConfig } from './validate';

type Scope = 'all' | 'personal' | 'organization';
const SCOPES: Array<{ key: Scope; label: string }> = [
  { key: 'all', label: 'All' },
  { key: 'personal', label: 'Personal' },
  { key: 'organization', label: 'Organization shared' },
];

// Where uploads of the presenter library go.
const LIBRARY_UPLOADS = 'presenter-library';

function saveFailure(error: unknown): string {
  const status = error instanceof ProductRequestError ? error.status : 0;
  if (status === 401) return 'Your session has expired. Sign in again.';
  if (status === 403) return 'The current account cannot access this resource. Check its permissions.';
  if (status === 409) return 'The presenter changed elsewhere. Close and reopen to load the latest settings.';
  if (status === 413) return 'The image or presenter data exceeds the size limit.';
  if (status === 400 || status === 415 || status === 422) return 'The image format or presenter data does not meet the requirements.';
  if (status === 408 || status === 504) return 'The request timed out. Check the connection and retry.';
  if (status === 429) return 'The service is busy. Try again shortly.';
  if (status === 502) return 'The media storage service could not complete the request. Try again shortly.';
  if (status === 503) return 'The service is unavailable. Try again later; contact your administrator if the problem persists.';
  if (status >= 400) return 'Presenter saving was rejected. Check the details and retry.';
  return 'The network request could not complete. Check the connection and retry.';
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

function NewPresenter({ config, onDone, onCancel }: { config: TalkingConfig | null; onDone(): void; onCancel(): void }) {
  const { t } = useLocale();
  const [name, setName] = useState('');
  const [voice, setVoice] = useState('');
  const [label, setLabel] = useState('Medium shot');
  const [file, setFile] = useState<File | null>(null);
  const [error, setError] = useState('');
  const [saving, setSaving] = useState(false);

  const save = async () => {
    setError('');
    if (name.trim() === '' || file === null) return setError('Enter a name and provide at least one image.');
    if (label.trim() === '') return setError('Give every image a name or framing label.');
    if (voice === '') return setError('Choose an official narration voice.');
    const size = await imageSize(file);
    if (size === null) return setError('The local image could not be read; presenter saving has not started. Select the image again before saving.');
    if (!presenterImageFits({ name: file.name, type: file.type, size: file.size, ...size })) return setError(IMAGE_RULES);
    setSaving(true);
    try {
      let assetId: string;
      try {
        assetId = (await uploadTalkingFile(LIBRARY_UPLOADS, file)).id;
      } catch {
        setError('Image upload failed; presenter saving has not started. Check or replace the image, then retry.');
        return;
      }
      await savePresenter({ name: name.trim(), voice, images: [{ assetId, label: label.trim(), default: true, name: file.name }] });
      onDone();
    } catch (e) {
      setError(saveFailure(e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="card vform" role="form" aria-label={t('Add digital presenter')}>
      <h2>{t('Add digital presenter')}</h2>
      <div className="vform-row">
        <label className="field">{t('Name')}<input value={name} onChange={(e) => setName(e.target.value)} /></label>
        <label className="field">
          {t('Default narration voice')}
          <select value={voice} onChange={(e) => setVoice(e.target.value)}>
            <option value="">{t('Choose an official narration voice.')}</option>
            {config?.voices.map((v) => <option key={v.id} value={v.id}>{v.name}</option>)}
          </select>
        </label>
      </div>
      <div className="vform-row">
        <label className="field">{t('Presenter image')}<input type="file" accept=".jpg,.jpeg,.png" onChange={(e) => setFile(e.target.files?.[0] ?? null)} /></label>
        <label className="field">{t('Framing label')}<input value={label} onChange={(e) => setLabel(e.target.value)} list="framing-labels" /></label>
        <datalist id="framing-labels">
          {['Medium shot', 'Wide shot', 'Close-up', 'Three-quarter view'].map((l) => <option key={l} value={l}>{t(l)}</option>)}
        </datalist>
      </div>
      <p className="muted">{t(IMAGE_RULES)}</p>
      {error !== '' && <div className="notice error" role="alert">{t(error)}</div>}
      <div className="actions">
        <button className="btn" type="button" onClick={onCancel}>{t('Cancel')}</button>
        <button className="btn primary" type="button" disabled={saving} onClick={() => void save()}>{t('Save')}</button>
      </div>
    </div>
  );
}

export function SubjectLibrary({ config, onUse }: { config: TalkingConfig | null; onUse(presenter: Presenter): void }) {
  const { t } = useLocale();
  const [presenters, setPresenters] = useState<Presenter[]>([]);
  const [scope, setScope] = useState<Scope>('all');
  const [query, setQuery] = useState('');
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState('');
  const [removing, setRemoving] = useState<Presenter | null>(null);
  const [pending, setPending] = useState<string | null>(null);

  const remove = async (p: Presenter) => {
    setRemoving(null);
    if (pending !== null) return setError(PRESENTER_PENDING);
    setPending(p.id);
    setError('');
    try {
      await deletePresenter(p.id, p.revision);
      setPresenters((list) => list.filter((x) => x.id !== p.id));
    } catch (e) {
      setError(presenterDeleteFailure(e));
    } finally {
      setPending(null);
    }
  };

  const load = useCallback(() => {
    listPresenters().then(setPresenters).catch(() => setError('Could not refresh. Showing saved records; retry to get the latest changes.'));
  }, []);
  useEffect(load, [load]);

  const shown = presenters.filter((p) => (scope === 'all' || p.scope === scope) && p.name.toLowerCase().includes(query.trim().toLowerCase()));

  return (
    <div>
      <div className="vhead">
        <div className="vhead-text">
          <h1>{t('Subject library')}</h1>
          <p>{t('Digital presenters keep separate images for talking productions.')}</p>
        </div>
        <button className="btn primary" type="button" onClick={() => setAdding(true)}>{t('Add digital presenter')}</button>
      </div>
      <div className="vtoolbar">
        <div className="chips">
          {SCOPES.map((s) => <button key={s.key} type="button" className={`chip${scope === s.key ? ' on' : ''}`} onClick={() => setScope(s.key)}>{t(s.label)}</button>)}
        </div>
        <label className="vsearch"><input aria-label={t('Search subject names / features')} placeholder={t('Search subject names / features')} value={query} onChange={(e) => setQuery(e.target.value)} /></label>
      </div>
      {adding && <NewPresenter config={config} onCancel={() => setAdding(false)} onDone={() => { setAdding(false); load(); }} />}
      {error !== '' && <div className="notice warn" role="alert">{t(error)}</div>}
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
              </div>
            </div>
            <div className="vcard-foot">
              <span className="label unknown">{p.scope === 'organization' ? t('Organization shared') : t('Personal')}</span>
              <button className="btn small" type="button" onClick={() => onUse(p)}>{t('Use for a talking production')}</button>
              <button className="btn small danger" type="button" disabled={pending === p.id} onClick={() => setRemoving(p)}>{t('Delete digital presenter')}</button>
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}
