// One production in "My productions": its cover (the latest film, checked like every media read)
// and its clip count.
import { useCallback, useEffect, useState } from 'react';
import { useLocale } from '../../i18n/LocaleContext';
import { dramaPlayback, dramaPlaybackPath, getVersions, readMedia, talkingContentPath } from './mediaApi';
import type { TalkingProject } from './validate';
import { readCoverThumbnail, writeCoverThumbnail } from './localState';

const THUMBNAIL_WIDTH = 320;

// A small still of the cover's first frame, kept so the card shows it at once next time.
function thumbnailOf(video: HTMLVideoElement): string | null {
  if (video.videoWidth <= 0 || video.videoHeight <= 0) return null;
  const width = Math.min(THUMBNAIL_WIDTH, video.videoWidth);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = Math.max(1, Math.round((video.videoHeight * width) / video.videoWidth));
  try {
    const context = canvas.getContext('2d');
    if (!context) return null;
    context.drawImage(video, 0, 0, canvas.width, canvas.height);
    return canvas.toDataURL('image/jpeg', 0.7);
  } catch {
    return null;
  }
}

type CoverState = { state: 'none' } | { state: 'loading' } | { state: 'failed' } | { state: 'shown'; url: string };

export function ProductionCard({ production, onOpen, onDelete, onClipsFailed }: { production: TalkingProject; onOpen(): void; onDelete?(): void; onClipsFailed?(): void }) {
  const { t } = useLocale();
  const [cover, setCover] = useState<CoverState>({ state: production.cover ? 'loading' : 'none' });
  const [clips, setClips] = useState<number | null | 'failed'>(null);
  const coverAsset = production.cover?.assetId ?? '';
  const [thumbnail, setThumbnail] = useState(() => (coverAsset === '' ? null : readCoverThumbnail(production.id, coverAsset)));
  useEffect(() => setThumbnail(coverAsset === '' ? null : readCoverThumbnail(production.id, coverAsset)), [production.id, coverAsset]);
  const keepThumbnail = (video: HTMLVideoElement) => {
    const image = thumbnailOf(video);
    if (image === null || coverAsset === '') return;
    writeCoverThumbnail(production.id, coverAsset, image);
    setThumbnail(image);
  };

  const loadCover = useCallback(() => {
    const record = production.cover;
    if (!record) return setCover({ state: 'none' });
    setCover({ state: 'loading' });
    readMedia(talkingContentPath(record.assetId), record)
      .then((blob) => setCover({ state: 'shown', url: URL.createObjectURL(blob) }))
      .catch(() => setCover({ state: 'failed' }));
  }, [production.cover]);

  useEffect(loadCover, [loadCover]);
  useEffect(() => () => {
    if (cover.state === 'shown') URL.revokeObjectURL(cover.url);
  }, [cover]);

  useEffect(() => {
    getVersions(production.id).then((v) => setClips(v.length)).catch(() => {
      setClips('failed');
      onClipsFailed?.();
    });
  }, [production.id, onClipsFailed]);

  return (
    <div className="card production" data-production={production.title}>
      <button type="button" className="production-cover" onClick={onOpen} aria-label={production.title}>
        {cover.state === 'shown' ? (
          <video src={cover.url} muted preload="metadata" poster={thumbnail ?? undefined} onLoadedData={(e) => keepThumbnail(e.currentTarget)} />
        ) : (
          <>
            {thumbnail !== null && <img className="production-thumbnail" src={thumbnail} alt="" />}
            {(thumbnail === null || cover.state === 'failed') && <span className="muted">{cover.state === 'none' ? t('No cover yet') : cover.state === 'failed' ? t('Could not refresh cover.') : '…'}</span>}
          </>
        )}
      </button>
      <div className="production-body">
        <button type="button" className="production-title" onClick={onOpen}>{production.title}</button>
        <div className="vrow-sub">
          {t('Programs')} · {clips === null ? t('Loading clip count…') : clips === 'failed' ? t('Could not load clip count.') : t('{count} clips', { count: clips })}
        </div>
        {cover.state === 'failed' && <button className="btn small" type="button" onClick={loadCover}>{t('Retry cover')}</button>}
        {onDelete && <button className="btn small danger" type="button" onClick={onDelete}>{t('Delete')}</button>}
      </div>
    </div>
  );
}

// A short drama's cover: its latest composed film, read through its playback record and checked.
export function DramaCover({ assetId }: { assetId: string }) {
  const { t } = useLocale();
  const [cover, setCover] = useState<CoverState>({ state: assetId === '' ? 'none' : 'loading' });
  const load = useCallback(() => {
    if (assetId === '') return setCover({ state: 'none' });
    setCover({ state: 'loading' });
    dramaPlayback(assetId)
      .then((playback) => readMedia(dramaPlaybackPath(assetId), playback))
      .then((blob) => setCover({ state: 'shown', url: URL.createObjectURL(blob) }))
      .catch(() => setCover({ state: 'failed' }));
  }, [assetId]);
  useEffect(load, [load]);
  useEffect(() => () => {
    if (cover.state === 'shown') URL.revokeObjectURL(cover.url);
  }, [cover]);
  return (
    <div className="drama-cover">
      {cover.state === 'shown' ? <video src={cover.url} muted preload="metadata" /> : <span className="muted">{cover.state === 'none' ? t('No cover yet') : cover.state === 'failed' ? t('Could not refresh cover.') : '…'}</span>}
      {cover.state === 'failed' && <button className="btn small" type="button" onClick={load}>{t('Retry cover')}</button>}
    </div>
  );
}
