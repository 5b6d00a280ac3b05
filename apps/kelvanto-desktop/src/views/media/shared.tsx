// Pieces the Media Studio's areas share: the credit confirmation and the actions on a result.
import { useEffect, useState, type DependencyList, type ReactNode } from 'react';
import { useLocale } from '../../i18n/LocaleContext';
import { canInvoke, invokeDesktop } from '../../platform/bridge';
import { saveResult } from '../../native/videoExport';
import { readMedia } from './mediaApi';
import type { MediaRecord } from './rules';
import { MEDIA_LOAD_FAILED } from './validate';

// Reads again and again while shown: soon while work is active, else after 15 s; a failed read
// is reported and tried again later.
export function usePolling(read: () => Promise<boolean>, activeMs: number, onError: (error: unknown) => void, deps: DependencyList): void {
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let stopped = false;
    const tick = () => {
      read()
        .then((active) => {
          if (!stopped) timer = setTimeout(tick, active ? activeMs : 15_000);
        })
        .catch((error: unknown) => {
          if (stopped) return;
          onError(error);
          timer = setTimeout(tick, 15_000);
        });
    };
    tick();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
    // The caller names what restarts the loop.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}

export function ConfirmDialog({ title, text, confirm, onCancel, onConfirm }: { title: string; text: string; confirm: string; onCancel(): void; onConfirm(): void }) {
  const { t } = useLocale();
  return (
    <div className="modal-backdrop">
      <div className="card modal" role="dialog" aria-label={title}>
        <h2>{title}</h2>
        <p>{text}</p>
        <div className="actions">
          <button className="btn" type="button" onClick={onCancel}>{t('Cancel')}</button>
          <button className="btn primary" type="button" onClick={onConfirm}>{confirm}</button>
        </div>
      </div>
    </div>
  );
}

export function ConfirmCredits({ text, onCancel, onConfirm }: { text: string; onCancel(): void; onConfirm(): void }) {
  const { t } = useLocale();
  return <ConfirmDialog title={t('Credit confirmation')} text={text} confirm={t('Confirm and start')} onCancel={onCancel} onConfirm={onConfirm} />;
}

// A payable stage waits for the credit confirmation; what follows its run is the caller's.
export function useCreditConfirmation(onDone: () => void, onError: (error: unknown) => void): { ask(stage: { text: string; run: () => Promise<void> }): void; dialog: ReactNode } {
  const [pending, setPending] = useState<null | { text: string; run: () => Promise<void> }>(null);
  const confirmed = async () => {
    const stage = pending;
    setPending(null);
    if (!stage) return;
    try {
      await stage.run();
      onDone();
    } catch (error) {
      onError(error);
    }
  };
  const dialog = pending ? <ConfirmCredits text={pending.text} onCancel={() => setPending(null)} onConfirm={() => void confirmed()} /> : null;
  return { ask: setPending, dialog };
}

// Preview, download (the native save) and open a result; its bytes are checked before any use.
export function ResultActions({ name, path, record, downloadLabel = 'Download', preview: canPreview = true }: { name: string; path: string; record: MediaRecord; downloadLabel?: string; preview?: boolean }) {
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
        {canPreview && <button className="btn small" type="button" disabled={busy} onClick={() => void show()}>{t('Preview')}</button>}
        <button className="btn small" type="button" disabled={busy || !canInvoke()} onClick={() => void download()}>{t(downloadLabel)}</button>
        {saved !== null && <button className="btn small" type="button" onClick={open}>{t('Open file')}</button>}
      </div>
      {message !== '' && <div className={message === MEDIA_LOAD_FAILED ? 'notice error' : 'muted'} role="status">{t(message)}</div>}
      {preview && (record.mimeType.startsWith('video/') ? <video className="preview" src={preview} controls /> : <img className="preview" src={preview} alt={name} />)}
    </div>
  );
}
