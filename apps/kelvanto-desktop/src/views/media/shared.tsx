// Pieces the Media Studio's areas share: the credit confirmation and the actions on a result.
import { useEffect, useRef, useState, type DependencyList, type ReactNode } from 'react';
import { presentFailure, shownFailure } from '../../api/errors';
import { keptListedLate, keptMade, orderAgainKnowingly, useKeptChanges, verifyListed, type KeptScope } from '../../api/keptRequest';
import { useLocale } from '../../i18n/LocaleContext';
import { canInvoke, invokeDesktop } from '../../platform/bridge';
import { saveTranscript } from '../../native/transcript';
import { saveResult } from '../../native/videoExport';
import { DOWNLOAD_CANCELLED, isLocalMediaPath, saveVideoByAddress } from '../../native/videoDownload';
import { useStudioBusy } from './busy';
import { readMedia } from './mediaApi';
import { safeFileName, type MediaRecord } from './rules';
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

// A saved version differs from unsaved work here: the user keeps the edits on top of it, or
// takes the saved one. Nothing is replaced without this answer.
export function KeepOrTake({ text, take, onKeep, onTake }: { text: string; take: string; onKeep(): void; onTake(): void }) {
  const { t } = useLocale();
  return (
    <div className="notice warn" role="alert">
      {text}{' '}
      <button className="btn small" type="button" onClick={onKeep}>{t('Keep my edits')}</button>{' '}
      <button className="btn small" type="button" onClick={onTake}>{take}</button>
    </div>
  );
}

export function ConfirmCredits({ text, onCancel, onConfirm }: { text: string; onCancel(): void; onConfirm(): void }) {
  const { t } = useLocale();
  return <ConfirmDialog title={t('Credit confirmation')} text={text} confirm={t('Confirm and start')} onCancel={onCancel} onConfirm={onConfirm} />;
}

export const LATE_UNKNOWN = 'This order was answered but is still not listed a minute later, so its outcome is unknown.';
export const STILL_NOT_LISTED = 'The list still does not show it, so its outcome remains unknown.';
export const ORDER_AGAIN_ASK = 'The earlier order’s outcome is unknown: the service may still make it and charge for it. Ordering again is a new order, which may be charged twice. Order again?';
export const EARLIER_NOW_LISTED = 'The list now shows the earlier order, so it was made and nothing was ordered again.';
const VERIFY_FAILED = 'Could not read the list to verify the outcome.';
const AGAIN_UNREAD = 'Could not read the list to check the earlier order, so nothing was ordered again.';

// An order answered and not listed within a minute (its outcome unknown, see keptRequest):
// "Verify outcome" reads the list again and settles it only when the list shows it. "Order again"
// reads the list first too: shown there now, the earlier order is settled and nothing is ordered;
// still not shown, it asks and, confirmed, runs `onOrderAgain` (the view's own press, with its
// credit confirmation) as a new order. The earlier id is let go only as that new order is sent
// (`onLetGo` told then), so a press that finds it listed, or a confirmation cancelled, keeps it.
// `read`: the list read again, as the ids it shows. Both are told what the earlier order's answer
// made, still to be listed beside the new one.
export function LateOrder({ scope, read, onOrderAgain, onLetGo }: {
  scope: KeptScope; read: (signal: AbortSignal) => Promise<Iterable<string>>; onOrderAgain(earlier: readonly string[]): void; onLetGo?(earlier: readonly string[]): void;
}) {
  const { t } = useLocale();
  useKeptChanges();
  const [said, setSaid] = useState('');
  const [checking, setChecking] = useState(false);
  const [asking, setAsking] = useState(false);
  // Settled by the read of "Order again": said where the notice was.
  const [settled, setSettled] = useState(false);
  const late = keptListedLate(scope);
  // A later order of it late in turn: the note of the earlier one no longer holds.
  if (late && settled) setSettled(false);
  if (!late) return settled ? <div className="notice info" role="status" data-late-order-settled>{t(EARLIER_NOW_LISTED)}</div> : null;
  // The list read again: true when it settled the order, null when it could not be read.
  const readAgain = async (failure: string): Promise<boolean | null> => {
    setSaid('');
    setSettled(false);
    setChecking(true);
    try {
      return await verifyListed(scope, read);
    } catch (error) {
      setSaid(presentFailure(failure, error, t));
      return null;
    } finally {
      setChecking(false);
    }
  };
  const verify = async () => {
    if ((await readAgain(VERIFY_FAILED)) === false) setSaid(t(STILL_NOT_LISTED));
  };
  const askAgain = async () => {
    const found = await readAgain(AGAIN_UNREAD);
    if (found === true) setSettled(true);
    else if (found === false) setAsking(true);
  };
  const again = () => {
    setAsking(false);
    const earlier = keptMade(scope) ?? [];
    if (orderAgainKnowingly(scope, () => onLetGo?.(earlier))) onOrderAgain(earlier);
  };
  return (
    <div className="notice warn" role="status" data-late-order>
      {t(LATE_UNKNOWN)}{said !== '' ? ` ${said}` : ''}{' '}
      <button className="btn small" type="button" disabled={checking} onClick={() => void verify()}>{t('Verify outcome')}</button>{' '}
      <button className="btn small" type="button" disabled={checking} onClick={() => void askAgain()}>{t('Order again')}</button>
      {asking && <ConfirmDialog title={t('Order again')} text={t(ORDER_AGAIN_ASK)} confirm={t('Order again')} onCancel={() => setAsking(false)} onConfirm={again} />}
    </div>
  );
}

// A payable stage waits for the credit confirmation; what follows its run is the caller's.
export function useCreditConfirmation(onDone: () => void, onError: (error: unknown) => void): { ask(stage: { text: string; run: () => Promise<void> }): void; dialog: ReactNode } {
  const [pending, setPending] = useState<null | { text: string; run: () => Promise<void> }>(null);
  const studio = useStudioBusy();
  const confirmed = async () => {
    const stage = pending;
    setPending(null);
    if (!stage) return;
    const done = studio.begin();
    try {
      await stage.run();
      onDone();
    } catch (error) {
      onError(error);
    } finally {
      done();
    }
  };
  const dialog = pending ? <ConfirmCredits text={pending.text} onCancel={() => setPending(null)} onConfirm={() => void confirmed()} /> : null;
  return { ask: setPending, dialog };
}

export const SAVE_FAILED = 'Could not save this result.';

function MediaPreview({ url, type, alt }: { url: string; type: string; alt: string }) {
  if (type.startsWith('video/')) return <video className="preview" src={url} controls />;
  if (type.startsWith('audio/')) return <audio className="preview" src={url} controls />;
  return <img className="preview" src={url} alt={alt} />;
}
const OPEN_FAILED = 'Could not open the saved video. Check that the file still exists.';
const OPEN_FILE_FAILED = 'Could not open the saved file. Check that the file still exists.';

// The kinds of saved file the desktop opens again (the media a save of this run wrote).
const OPENABLE = /\.(mp4|png|jpe?g|webp|gif|wav|mp3)$/;

// "Open video" ("Open file" for other media) and "Open containing folder" for a saved copy, where
// the desktop opens it.
export function SavedActions({ path, onError }: { path: string; onError(message: string): void }) {
  const { t } = useLocale();
  const failed = /\.mp4$/i.test(path) ? OPEN_FAILED : OPEN_FILE_FAILED;
  const open = (folder: boolean) => invokeDesktop('open_saved_video', { path, folder }).catch((error: unknown) => onError(presentFailure(failed, error, t)));
  return (
    <>
      <button className="btn small" type="button" onClick={() => void open(false)}>{/\.mp4$/i.test(path) ? t('Open video') : t('Open file')}</button>
      <button className="btn small" type="button" onClick={() => void open(true)}>{t('Open containing folder')}</button>
    </>
  );
}

// Preview, download (the native save) and open a result; its bytes are checked before any use.
// `name` carries the extension of the result's own type, which picks the save command; null: a
// type the desktop does not save. A result given by address (https, or a local run's media) is
// saved as it downloads; only the local run's media, which has its record, is previewed.
// `record` may come from the service at the moment of reading (a function); `name` null offers no
// download.
export function ResultActions({ name: proposed, path, record, downloadLabel = 'Download', preview: canPreview = true }: { name: string | null; path: string; record: MediaRecord | (() => Promise<MediaRecord>); downloadLabel?: string; preview?: boolean }) {
  const { t } = useLocale();
  const name = proposed === null ? null : safeFileName(proposed);
  const [preview, setPreview] = useState<string | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  // The download of a result given by address, which the user may cancel while it runs.
  const downloading = useRef<AbortController | null>(null);
  const [cancellable, setCancellable] = useState(false);
  const byAddress = /^https:/i.test(path) || isLocalMediaPath(path);
  // A remote address has no record to check its bytes against, so it is not previewed.
  const remote = /^https:/i.test(path);
  const studio = useStudioBusy();

  useEffect(() => () => {
    if (preview) URL.revokeObjectURL(preview);
  }, [preview]);

  const load = async (): Promise<Blob | null> => {
    setMessage('');
    try {
      return await readMedia(path, typeof record === 'function' ? await record() : record);
    } catch {
      setMessage(MEDIA_LOAD_FAILED);
      return null;
    }
  };

  const [previewType, setPreviewType] = useState('');
  const show = async () => {
    setBusy(true);
    const blob = await load();
    setBusy(false);
    if (blob) {
      setPreviewType(blob.type);
      setPreview(URL.createObjectURL(blob));
    }
  };

  const download = async () => {
    if (name === null) return;
    setBusy(true);
    const done = studio.begin();
    try {
      let savedPath: string | null;
      if (byAddress) {
        setMessage('');
        downloading.current = new AbortController();
        setCancellable(true);
        savedPath = await saveVideoByAddress(path, name, {
          signal: downloading.current.signal,
          onProgress: (p) => setMessage('percent' in p ? t('Downloading video… {percent}%', { percent: p.percent }) : t('Downloading video… {size} MiB', { size: p.mebibytes })),
        });
      } else {
        const blob = await load();
        if (!blob) return;
        savedPath = await saveResult(name, new Uint8Array(await blob.arrayBuffer()));
      }
      if (savedPath !== null) {
        setSaved(savedPath);
        setMessage(t('Saved to {path}', { path: savedPath }));
      } else setMessage('');
    } catch (error) {
      // A download the user cancelled is no failure: it says so and nothing more.
      setMessage(downloading.current?.signal.aborted ? DOWNLOAD_CANCELLED : shownFailure(SAVE_FAILED, error, t));
    } finally {
      downloading.current = null;
      setCancellable(false);
      done();
      setBusy(false);
    }
  };

  return (
    <div className="result-actions">
      <div className="actions">
        {canPreview && !remote && <button className="btn small" type="button" disabled={busy} onClick={() => void show()}>{t('Preview')}</button>}
        {name !== null && <button className="btn small" type="button" disabled={busy || !canInvoke()} onClick={() => void download()}>{t(downloadLabel)}</button>}
        {cancellable && <button className="btn small" type="button" onClick={() => downloading.current?.abort()}>{t('Cancel')}</button>}
        {saved !== null && OPENABLE.test(saved) && <SavedActions path={saved} onError={setMessage} />}
      </div>
      {message !== '' && <div className={message === MEDIA_LOAD_FAILED ? 'notice error' : 'muted'} role="status">{t(message)}</div>}
      {preview && <MediaPreview url={preview} type={previewType} alt={name ?? ''} />}
    </div>
  );
}

// A text result is saved as a transcript, as text rather than bytes.
export function TextResultActions({ name: proposed, text }: { name: string; text: string }) {
  const { t } = useLocale();
  const name = safeFileName(proposed);
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const save = async () => {
    setBusy(true);
    setMessage('');
    try {
      setMessage(await saveTranscript(name, text));
    } catch (error) {
      setMessage(shownFailure(SAVE_FAILED, error, t));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="result-actions">
      <div className="actions">
        <button className="btn small" type="button" disabled={busy || !canInvoke()} onClick={() => void save()}>{t('Download')}</button>
      </div>
      {message !== '' && <div className="muted" role="status">{t(message)}</div>}
    </div>
  );
}
