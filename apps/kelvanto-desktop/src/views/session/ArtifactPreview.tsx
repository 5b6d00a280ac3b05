// One produced file in the side panel: its preview and, for a video, saving it through the
// native save dialog and opening the saved copy.
import { useEffect, useState } from 'react';
import { useLocale } from '../../i18n/LocaleContext';
import { canInvoke, invokeDesktop } from '../../platform/bridge';
import { saveResult } from '../../native/videoExport';
import { Icon } from '../../ui/Icon';
import { readArtifactPreview, readArtifactVideo, type Preview } from './artifactPreview';
import type { Artifact } from './sessionApi';
import { shownFailure } from '../../api/errors';

const LOAD_FAILED = 'Could not load this preview.';
const SAVE_FAILED = 'Could not save this result.';
const OPEN_FAILED = 'Could not open the saved video. Check that the file still exists.';

export function ArtifactPreview({ sessionId, artifact }: { sessionId: string; artifact: Artifact }) {
  const { t } = useLocale();
  const [preview, setPreview] = useState<Preview | null>(null);
  const [video, setVideo] = useState<Blob | null>(null);
  const [videoUrl, setVideoUrl] = useState('');
  const [message, setMessage] = useState('');
  const [saved, setSaved] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    const controller = new AbortController();
    setPreview(null);
    setVideo(null);
    setMessage('');
    setSaved(null);
    readArtifactPreview(sessionId, artifact.path, controller.signal)
      .then(async (p) => {
        setPreview(p);
        if (p.kind === 'video' && p.url) setVideo(await readArtifactVideo(p.url, controller.signal));
      })
      .catch(() => !controller.signal.aborted && setMessage(LOAD_FAILED));
    return () => controller.abort();
  }, [sessionId, artifact.path]);

  useEffect(() => {
    if (!video) return;
    const url = URL.createObjectURL(video);
    setVideoUrl(url);
    return () => URL.revokeObjectURL(url);
  }, [video]);

  const save = async () => {
    if (!video) return;
    setBusy(true);
    setMessage('');
    try {
      const path = await saveResult(artifact.name, new Uint8Array(await video.arrayBuffer()));
      if (path !== null) {
        setSaved(path);
        setMessage(t('Saved to {path}', { path }));
      }
    } catch (error) {
      setMessage(shownFailure(SAVE_FAILED, error, t));
    } finally {
      setBusy(false);
    }
  };

  const open = (folder: boolean) => {
    if (saved === null) return;
    invokeDesktop('open_saved_video', { path: saved, folder }).catch(() => setMessage(OPEN_FAILED));
  };

  return (
    <div className="artifact-preview-box" data-testid="artifact-preview">
      {preview === null && message === '' ? <div className="muted">{t('Loading…')}</div> : null}
      {preview?.kind === 'text' ? <pre>{preview.text}</pre> : null}
      {preview?.kind === 'archive' ? <div className="muted">{t('Archive file')}</div> : null}
      {preview?.kind === 'none' ? <div className="muted">{t('No preview for this file.')}</div> : null}
      {preview?.kind === 'video' && !preview.url ? <div className="muted">{t('Video file')}</div> : null}
      {preview?.kind === 'video' && preview.url && !videoUrl && message === '' ? <div className="muted">{t('Loading…')}</div> : null}
      {videoUrl ? <video src={videoUrl} controls preload="metadata" aria-label={artifact.name} /> : null}
      {video ? (
        <div className="actions">
          <button className="btn small" disabled={busy || !canInvoke()} onClick={() => void save()}>
            <Icon name="Download" size={13} />
            {t('Save')}
          </button>
          {saved !== null ? (
            <>
              <button className="btn small" onClick={() => open(false)}>
                {t('Open video')}
              </button>
              <button className="btn small" onClick={() => open(true)}>
                {t('Open containing folder')}
              </button>
            </>
          ) : null}
        </div>
      ) : null}
      {message ? (
        <div className={message === LOAD_FAILED ? 'notice error' : 'muted'} role="status">
          {t(message)}
        </div>
      ) : null}
    </div>
  );
}
