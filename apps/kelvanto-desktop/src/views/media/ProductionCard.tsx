// One production in "My productions": its cover (the latest film, checked like every media read),
// its clip count and its progress.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useLocale } from '../../i18n/LocaleContext';
import { canvasMediaPath, dramaPlayback, dramaPlaybackPath, getCanvas, getVersions, getWorkspace, readMedia, talkingContentPath, type CanvasNode } from './mediaApi';
import { asSegment } from './rules';
import type { CanvasSummary, TalkingProject } from './validate';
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

// A cover read with `read`, again when it changes or on a retry. Only the latest read is shown: an
// earlier one answering late never replaces a newer cover.
function useCover(read: (() => Promise<Blob>) | null): [CoverState, () => void] {
  const [cover, setCover] = useState<CoverState>({ state: read === null ? 'none' : 'loading' });
  const latest = useRef(0);
  const load = useCallback(() => {
    const ask = ++latest.current;
    if (read === null) return setCover({ state: 'none' });
    setCover({ state: 'loading' });
    read().then(
      (blob) => ask === latest.current && setCover({ state: 'shown', url: URL.createObjectURL(blob) }),
      () => ask === latest.current && setCover({ state: 'failed' }),
    );
  }, [read]);
  useEffect(() => {
    load();
    return () => {
      latest.current += 1;
    };
  }, [load]);
  useEffect(() => () => {
    if (cover.state === 'shown') URL.revokeObjectURL(cover.url);
  }, [cover]);
  return [cover, load];
}

// `deleting`: a delete of it is on its way.
export function ProductionCard({ production, onOpen, onDelete, onClipsFailed, deleting = false }: { production: TalkingProject; onOpen(): void; onDelete?(): void; onClipsFailed?(): void; deleting?: boolean }) {
  const { t } = useLocale();
  const record = production.cover;
  const [cover, loadCover] = useCover(useMemo(() => (record ? () => readMedia(talkingContentPath(record.assetId), record) : null), [record]));
  const [clips, setClips] = useState<number | null | 'failed'>(null);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const coverAsset = production.cover?.assetId ?? '';
  const [thumbnail, setThumbnail] = useState(() => (coverAsset === '' ? null : readCoverThumbnail(production.id, coverAsset)));
  useEffect(() => setThumbnail(coverAsset === '' ? null : readCoverThumbnail(production.id, coverAsset)), [production.id, coverAsset]);
  const keepThumbnail = (video: HTMLVideoElement) => {
    const image = thumbnailOf(video);
    if (image === null || coverAsset === '') return;
    writeCoverThumbnail(production.id, coverAsset, image);
    setThumbnail(image);
  };

  useEffect(() => {
    getVersions(production.id).then((v) => {
      setClips(v.length);
      // Progress: the storyboard's segments that have a generated version.
      getWorkspace(production.id)
        .then((ws) => {
          const ids = ws.segments.map(asSegment).filter((x) => x !== null).map((x) => x.id);
          setProgress({ done: ids.filter((id) => v.some((x) => x.segmentId === id)).length, total: ids.length });
        })
        .catch(() => setProgress(null));
    }).catch(() => {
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
          {progress !== null && ` · ${t('Production progress {done}/{total}', progress)}`}
        </div>
        {cover.state === 'failed' && <button className="btn small" type="button" onClick={loadCover}>{t('Retry cover')}</button>}
        {onDelete && <button className="btn small danger" type="button" disabled={deleting} onClick={onDelete}>{t('Delete')}</button>}
      </div>
    </div>
  );
}

// A cover read and checked like every media read: a still image or the opening of a video.
function Cover({ read, image = false }: { read: (() => Promise<Blob>) | null; image?: boolean }) {
  const { t } = useLocale();
  const [cover, load] = useCover(read);
  const shown = cover.state !== 'shown' ? null : image ? <img src={cover.url} alt="" /> : <video src={cover.url} muted preload="metadata" />;
  return (
    <div className="drama-cover">
      {shown ?? <span className="muted">{cover.state === 'none' ? t('No cover yet') : cover.state === 'failed' ? t('Could not refresh cover.') : '…'}</span>}
      {cover.state === 'failed' && <button className="btn small" type="button" onClick={load}>{t('Retry cover')}</button>}
    </div>
  );
}

// A short drama's cover: its latest composed film, read through its playback record and checked.
export function DramaCover({ assetId }: { assetId: string }) {
  const read = useMemo(() => (assetId === '' ? null : () => dramaPlayback(assetId).then((playback) => readMedia(dramaPlaybackPath(assetId), playback))), [assetId]);
  return <Cover read={read} />;
}

// What a commercial has made so far: the media its nodes hold, of the media nodes it has.
export function commercialProgress(nodes: CanvasNode[]): { cover: CanvasNode | null; clips: number; done: number; total: number } {
  const media = nodes.filter((n) => n.kind !== 'subject');
  const made = media.filter((n) => n.asset !== undefined);
  return {
    cover: made.find((n) => n.kind === 'image') ?? null,
    clips: made.filter((n) => n.kind === 'video').length,
    done: made.length,
    total: media.length,
  };
}

// A commercial in "My productions": its first image as the cover, its video clips and progress.
export function CommercialCard({ canvas, onOpen }: { canvas: CanvasSummary; onOpen(): void }) {
  const { t } = useLocale();
  const [board, setBoard] = useState<ReturnType<typeof commercialProgress> | null | 'failed'>(null);
  useEffect(() => {
    let live = true;
    getCanvas(canvas.id).then((p) => live && setBoard(commercialProgress(p.nodes))).catch(() => live && setBoard('failed'));
    return () => {
      live = false;
    };
  }, [canvas.id, canvas.revision]);
  const asset = board !== null && board !== 'failed' ? board.cover?.asset ?? null : null;
  const read = useMemo(() => (asset === null ? null : () => readMedia(canvasMediaPath(asset.assetId), asset)), [asset]);
  return (
    <div className="card vrow" data-commercial={canvas.title}>
      <Cover read={read} image />
      <button type="button" className="vrow-main production-title" onClick={onOpen}>
        <div className="vrow-title">{canvas.title}</div>
        <div className="vrow-sub">
          {t('Commercials')} · {board === null ? t('Loading clip count…') : board === 'failed' ? t('Could not load clip count.') : t('{count} clips', { count: board.clips })}
          {board !== null && board !== 'failed' && ` · ${t('Production progress {done}/{total}', { done: board.done, total: board.total })}`}
        </div>
      </button>
    </div>
  );
}
