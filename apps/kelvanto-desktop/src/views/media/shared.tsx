// Pieces the Media Studio's areas share: the credit confirmation and the actions on a result.
import { useEffect, useState } from 'react';
import { useLocale } from '../../i18n/LocaleContext';
import { canInvoke, invokeDesktop } from '../../platform/bridge';
import { saveResult } from '../../native/videoExport';
import { readMedia } from './mediaApi';
import type { MediaRecord } from './rules';
import { MEDIA_LOAD_FAILED } from './validate';

export function ConfirmCredits({ text, onCancel, onConfirm }: { text: string; onCancel(): void; onConfirm(): void }) {
  const { t } = useLocale();
  return (
    <div className="modal-backdrop">
      <div className="card modal" role="dialog" aria-label={t('Credit confirmation')}>
        <h2>{t('Credit confirmation')}</h2>
        <p>{text}</p>
        <div className="actions">
          <button className="btn" type="button" onClick={onCancel}>{t('Cancel')}</button>
          <button className="btn primary" type="button" onClick={onConfirm}>{t('Confirm and start')}</button>
        </div>
      </div>
    </div>
  );
}

// Preview, download (the native save) and open a result; its bytes are checked before any use.
export function ResultActions({ name, path, record, downloadLabel = 'Download' }: { name: string; path: string; record: MediaRecord; downloadLabel?: string }) {
  const { t } = useLocale();
  const [preview, setPreview] = useState<string | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);

  useEffect(() => () => {
    if (preview) URL.revokeObjectURL(preview);
  }, [preview]);

  const load = async (): Promise<Blob | null> => {
    setMessage('');
    try {
      return await readMedia(path, record);
    } catch {
      setMessage(MEDIA_LOAD_FAILED);
      return null;
    }
  };

  const show = async () => {
    setBusy(true);
    const blob = await load();
    setBusy(false);
    if (blob) setPreview(URL.createObjectURL(blob));
  };

  const download = async () => {
    setBusy(true);
    try {
      const blob = await load();
      if (!blob) return;
      const path = await saveResult(name, new Uint8Array(await blob.arrayBuffer()));
      if (path !== null) {
        setSaved(path);
        setMessage(t('Saved to {path}', { path }));
      }
    } catch (error) {
      setMessage(error instanceof Error ? error.message : 'The save failed.');
    } finally {
      setBusy(false);
    }
  };

  const open = () => {
    if (saved === null) return;
    invokeDesktop('open_saved_video', { path: saved, folder: false }).catch(() => setMessage('Could not open the saved video. Check that the file still exists.'));
  };

  return (
    <div className="result-actions">
      <div className="actions">
        <button className="btn small" type="button" disabled={busy} onClick={() => void show()}>{t('Preview')}</button>
        <button className="btn small" type="button" disabled={busy || !canInvoke()} onClick={() => void download()}>{t(downloadLabel)}</button>
        {saved !== null && <button className="btn small" type="button" onClick={open}>{t('Open file')}</button>}
      </div>
      {message !== '' && <div className={message === MEDIA_LOAD_FAILED ? 'notice error' : 'muted'} role="status">{t(message)}</div>}
      {preview && (record.mimeType.startsWith('video/') ? <video className="preview" src={preview} controls /> : <img className="preview" src={preview} alt={name} />)}
    </div>
  );
}
