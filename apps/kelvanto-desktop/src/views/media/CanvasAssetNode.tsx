// A canvas node that carries stored media: its label and, for an image, a preview whose bytes
// are checked against the asset's record before they are shown.
import { useEffect, useState } from 'react';
import { Handle, Position, type Node, type NodeProps } from '@xyflow/react';
import { useLocale } from '../../i18n/LocaleContext';
import { canvasMediaPath, readMedia } from './mediaApi';
import type { CanvasEdit, CanvasNode } from './mediaApi';
import { MEDIA_LOAD_FAILED } from './validate';

// `edit`: a tool applied to the node it comes from, run as a service job when the user runs edits.
export type BoardData = {
  label: string;
  kind: CanvasNode['kind'];
  asset?: CanvasNode['asset'];
  edit?: CanvasEdit;
};

const EDIT_STATE_TEXT = { pending: 'Waiting to run', running: 'Generating', done: 'Complete', failed: 'Failed' } as const;
export type BoardNode = Node<BoardData>;

export function CanvasAssetNode({ data }: NodeProps<BoardNode>) {
  const { t } = useLocale();
  const [url, setUrl] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const asset = data.asset;

  useEffect(() => {
    if (!asset || data.kind !== 'image') return;
    let made: string | null = null;
    let stopped = false;
    readMedia(canvasMediaPath(asset.assetId), asset)
      .then((blob) => {
        if (stopped) return;
        made = URL.createObjectURL(blob);
        setUrl(made);
      })
      .catch(() => !stopped && setFailed(true));
    return () => {
      stopped = true;
      if (made) URL.revokeObjectURL(made);
    };
  }, [asset, data.kind]);

  return (
    <div className="asset-node">
      <Handle type="target" position={Position.Top} />
      {url && <img src={url} alt={data.label} />}
      {failed && <span className="asset-node-error">{t(MEDIA_LOAD_FAILED)}</span>}
      <span className="asset-node-label">{data.label}</span>
      {data.edit && <span className="muted" data-edit={data.edit.state}>{t(EDIT_STATE_TEXT[data.edit.state])}</span>}
      <Handle type="source" position={Position.Bottom} />
    </div>
  );
}

export const NODE_TYPES = { asset: CanvasAssetNode };
