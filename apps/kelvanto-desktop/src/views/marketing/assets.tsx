// Assets pages: the brand and its products, presenters and materials, kept in the local store.
// Removing an item hides it and keeps its history.
import { useState } from 'react';
import { useLocale } from '../../i18n/LocaleContext';
import { usePageDialogs } from '../../ui/PageDialog';
import { Icon } from '../../ui/Icon';
import { useCenter, useKeptForm } from './center';
import { PageHead } from './pages';
import { FileChoice } from '../../ui/FileChoice';
import type { Product } from './store';
import { shownFailure } from '../../api/errors';

const TITLES: Record<Product['kind'], { title: string; text: string; add: string }> = {
  product: { title: 'Brand and products', text: 'The brand’s voice and the facts of each product, used by every task.', add: 'Add product' },
  person: { title: 'Presenters', text: 'The people who appear in the brand’s videos.', add: 'Add presenter' },
  material: { title: 'Materials', text: 'Materials kept with the brand’s assets.', add: 'Add material' },
};

// Product images live in the account's local record, so each is kept small.
export const IMAGE_LIMIT = 2 * 1024 * 1024;
export const IMAGE_COUNT = 8;
export const IMAGE_REFUSED = 'Choose PNG, JPEG, WebP or GIF images of up to 2 MiB, at most 8 per item.';
// All images together stay well inside the browser's storage quota: a record that cannot be
// stored would fail every later save.
export const IMAGES_TOTAL_LIMIT = 16 * 1024 * 1024;
export const IMAGES_FULL = 'Product images may take up to 16 MiB in all. Remove some images first.';

// The bytes the images of a record's items hold (a data address is about 4/3 of its bytes).
export function heldImageBytes(products: Product[]): number {
  return products.reduce((sum, p) => sum + p.images.reduce((n, src) => n + Math.ceil((src.length * 3) / 4), 0), 0);
}
const IMAGE_TYPES = new Set(['image/png', 'image/jpeg', 'image/webp', 'image/gif']);

function dataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error(IMAGE_REFUSED)));
    reader.onerror = () => reject(new Error(IMAGE_REFUSED));
    reader.readAsDataURL(file);
  });
}

// The images as data addresses; any file that is not a small image refuses the whole choice.
export async function readImages(files: File[], held: number, heldBytes = 0): Promise<string[]> {
  if (held + files.length > IMAGE_COUNT || files.some((f) => !IMAGE_TYPES.has(f.type) || f.size === 0 || f.size > IMAGE_LIMIT)) throw new Error(IMAGE_REFUSED);
  if (heldBytes + files.reduce((n, f) => n + f.size, 0) > IMAGES_TOTAL_LIMIT) throw new Error(IMAGES_FULL);
  return Promise.all(files.map(dataUrl));
}

// `editing`: the item whose name, model and facts the form changes (none: a new item).
const EMPTY_ASSET = { name: '', model: '', facts: '', editing: '' };

export function AssetsPage({ kind }: { kind: Product['kind'] }) {
  const { t } = useLocale();
  const dialogs = usePageDialogs();
  const { user, updateUser } = useCenter();
  // Typed brand facts and a new item's fields stay when the page is left; chosen images are
  // chosen again (they are too large to keep as a draft).
  const [brand, setBrand] = useKeptForm('brand-form', { name: user.brand.name, business: user.brand.business, tone: user.brand.tone });
  const [form, setForm] = useKeptForm(`asset-form:${kind}`, EMPTY_ASSET);
  const [images, setImages] = useState<string[]>([]);
  const [error, setError] = useState('');
  const items = user.products.filter((p) => p.kind === kind && !p.removed);
  const copy = TITLES[kind];

  // The item being edited; one removed meanwhile leaves the form a new item.
  const editing = form.editing === '' ? null : items.find((p) => p.id === form.editing) ?? null;
  const edit = (item: Product) => setForm({ name: item.name, model: item.model, facts: item.facts, editing: item.id }, true);

  const add = () => {
    if (form.name.trim() === '') return;
    if (editing) {
      // The history keeps the name and facts the item had before the change; its images stay.
      const time = new Date().toISOString();
      const change = { name: form.name.trim(), model: form.model.trim(), facts: form.facts.trim() };
      updateUser((u) => ({ ...u, products: u.products.map((p) => (p.id === editing.id ? { ...p, ...change, history: [...p.history, { time, name: p.name, facts: p.facts }] } : p)) }));
      setForm(EMPTY_ASSET, true);
      return;
    }
    const item: Product = { id: crypto.randomUUID(), kind, name: form.name.trim(), model: form.model.trim(), facts: form.facts.trim(), images, history: [] };
    updateUser((u) => ({ ...u, products: [...u.products, item] }));
    setForm(EMPTY_ASSET, true);
    setImages([]);
  };

  const pick = async (files: File[], held: number, done: (added: string[]) => void) => {
    setError('');
    try {
      done(await readImages(files, held, heldImageBytes(user.products) + images.reduce((n, src) => n + Math.ceil((src.length * 3) / 4), 0)));
    } catch (e) {
      setError(shownFailure('Could not add these images.', e, t));
    }
  };
  const addImages = (item: Product, files: File[]) =>
    pick(files, item.images.length, (added) => updateUser((u) => ({ ...u, products: u.products.map((p) => (p.id === item.id ? { ...p, images: [...p.images, ...added] } : p)) })));

  const remove = async (item: Product) => {
    if (!(await dialogs.confirm(t('Remove this item? Its history will be retained.'), 'Remove'))) return;
    const time = new Date().toISOString();
    // The history keeps the item's name and facts; its images are let go to free the storage.
    updateUser((u) => ({ ...u, products: u.products.map((p) => (p.id === item.id ? { ...p, removed: true, images: [], history: [...p.history, { time, name: p.name, facts: p.facts }] } : p)) }));
  };

  const removeImage = (item: Product, index: number) =>
    updateUser((u) => ({ ...u, products: u.products.map((p) => (p.id === item.id ? { ...p, images: p.images.filter((_, i) => i !== index) } : p)) }));

  return (
    <div>
      <PageHead title={copy.title} text={copy.text} />
      {kind === 'product' ? (
        <div className="card vform">
          <h2>{t('Brand')}</h2>
          <div className="vform-row">
            <label className="field">{t('Brand name')}<input className="vinput" value={brand.name} onChange={(e) => setBrand({ ...brand, name: e.target.value })} /></label>
            <label className="field">{t('Main business')}<input className="vinput" value={brand.business} onChange={(e) => setBrand({ ...brand, business: e.target.value })} /></label>
            <label className="field">{t('Tone of voice')}<input className="vinput" value={brand.tone} onChange={(e) => setBrand({ ...brand, tone: e.target.value })} /></label>
          </div>
          <div><button className="btn primary" onClick={() => { updateUser((u) => ({ ...u, brand })); setBrand(brand, true); }}>{t('Save brand')}</button></div>
        </div>
      ) : null}
      <div className="vgrid vsection">
        {items.length === 0 ? <div className="card vempty">{t('Nothing here yet.')}</div> : null}
        {items.map((item) => (
          <div key={item.id} className="card vcard" data-asset={item.name}>
            <div className="vcard-head">
              <span className="glyph mkt-glyph"><Icon name={kind === 'person' ? 'User' : kind === 'material' ? 'FileText' : 'Package'} size={18} /></span>
              <h3>{item.name}</h3>
            </div>
            <p>{item.facts}</p>
            {item.images.length > 0 ? (
              <div className="mkt-images">
                {item.images.map((src, i) => (
                  <span key={i} className="mkt-image">
                    <img src={src} alt={t('{name} image {n}', { name: item.name, n: i + 1 })} />
                    <button className="btn small" aria-label={t('Remove image {n} of {name}', { name: item.name, n: i + 1 })} onClick={() => removeImage(item, i)}><Icon name="X" size={12} /></button>
                  </span>
                ))}
              </div>
            ) : null}
            <div className="vcard-foot">
              <span className="muted">{item.model}</span>
              {kind === 'product' ? (
                <label className="btn small">{t('Add images')}
                  <input type="file" className="file-choice-input" multiple accept="image/png,image/jpeg,image/webp,image/gif" aria-label={t('Add images to {name}', { name: item.name })} onChange={(e) => void addImages(item, [...(e.target.files ?? [])])} />
                </label>
              ) : null}
              <button className="btn small" aria-label={t('Edit {name}', { name: item.name })} onClick={() => edit(item)}>{t('Edit')}</button>
              <button className="btn small" onClick={() => remove(item)}>{t('Remove')}</button>
            </div>
          </div>
        ))}
      </div>
      <div className="card vform vsection">
        <h2>{editing ? t('Edit {name}', { name: editing.name }) : t(copy.add)}</h2>
        <div className="vform-row">
          <label className="field">{t('Name')}<input className="vinput" value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} /></label>
          {kind === 'product' ? <label className="field">{t('Model')}<input className="vinput" value={form.model} onChange={(e) => setForm({ ...form, model: e.target.value })} /></label> : null}
        </div>
        <label className="field">{t('Facts')}<textarea value={form.facts} onChange={(e) => setForm({ ...form, facts: e.target.value })} /></label>
        {kind === 'product' && !editing ? (
          <div className="field">{t('Product images')}
            <FileChoice label={t('Product images')} multiple accept="image/png,image/jpeg,image/webp,image/gif" onFiles={(files) => void pick(files, images.length, (added) => setImages([...images, ...added]))} />
            {images.length > 0 ? <span className="muted">{t('{count} images chosen', { count: images.length })}</span> : null}
          </div>
        ) : null}
        {error ? <div className="notice error" role="alert">{error}</div> : null}
        <div className="vrow">
          <button className="btn primary" onClick={add}>{editing ? t('Save changes') : t(copy.add)}</button>
          {editing ? <button className="btn" onClick={() => setForm(EMPTY_ASSET, true)}>{t('Cancel')}</button> : null}
        </div>
      </div>
      {dialogs.element}
    </div>
  );
}
