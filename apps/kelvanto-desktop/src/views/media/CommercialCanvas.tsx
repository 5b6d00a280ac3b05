// The commercial canvas: a board of image, video, audio and subject nodes joined by edges, saved
// with revisions. Drag, zoom and joining come from the graph-canvas library.
import { useCallback, useEffect, useMemo, useState } from 'react';
import {
  Background, Controls, ReactFlow, addEdge, applyEdgeChanges, applyNodeChanges,
  type Connection, type Edge, type EdgeChange, type Node, type NodeChange,
} from '@xyflow/react';
import '@xyflow/react/dist/style.css';
import { usePageEvent } from '../../frame/PageEventsContext';
import { useLocale } from '../../i18n/LocaleContext';
import { getCanvas, getCanvasStatus, listCanvases, saveCanvas, type CanvasNode, type CanvasProject } from './mediaApi';
import { estimateMaximum, STORYBOARD_LIMIT } from './rules';
import type { CanvasSummary } from './validate';

const IMAGE_TOOLS = [
  'Multi-angle', 'Relight', '720 panorama', 'Upscale', 'Remove background', 'Smart edit', 'Expand', 'Erase', 'Crop and rotate', 'Split grid',
  'Annotate', 'Reverse prompt', 'Cinematic shot design', 'Product hero image', 'Replace product', 'Animated poster', 'Smart sizes',
  'Separate layers', 'Edit text',
];

const KINDS: Array<{ kind: CanvasNode['kind']; label: string }> = [
  { kind: 'image', label: 'Image' },
  { kind: 'video', label: 'Video' },
  { kind: 'audio', label: 'Audio' },
  { kind: 'subject', label: 'Subject' },
];

// The most a node's run may cost in credits; subjects carry no price of their own.
const NODE_PRICE: Readonly<Record<CanvasNode['kind'], number | null>> = { image: 4, video: 30, audio: 2, subject: null };

type BoardNode = Node<{ label: string; kind: CanvasNode['kind'] }>;

function toBoard(nodes: CanvasNode[]): BoardNode[] {
  return nodes.map((n) => ({ id: n.id, position: { x: n.x, y: n.y }, data: { label: n.label, kind: n.kind }, className: `canvas-node ${n.kind}` }));
}

export function CommercialCanvas() {
  const { t } = useLocale();
  const [projects, setProjects] = useState<CanvasSummary[]>([]);
  const [storage, setStorage] = useState<'host' | 'cloud' | null>(null);
  const [project, setProject] = useState<CanvasProject | null>(null);
  const [nodes, setNodes] = useState<BoardNode[]>([]);
  const [edges, setEdges] = useState<Edge[]>([]);
  const [dirty, setDirty] = useState(false);
  const [message, setMessage] = useState('');
  const [changedElsewhere, setChangedElsewhere] = useState(false);
  const [selected, setSelected] = useState<string[]>([]);

  const loadList = useCallback(() => {
    listCanvases().then(setProjects).catch(() => setMessage('Could not refresh. Showing saved records; retry to get the latest changes.'));
  }, []);

  useEffect(() => {
    getCanvasStatus().then((s) => setStorage(s.storage)).catch(() => setStorage(null));
    loadList();
  }, [loadList]);

  // With cloud storage another computer may save too: read the list again while shown.
  useEffect(() => {
    if (storage !== 'cloud') return;
    const timer = setInterval(() => document.visibilityState === 'visible' && loadList(), 5000);
    return () => clearInterval(timer);
  }, [storage, loadList]);

  usePageEvent('kelvanto:canvas-changed', () => {
    setChangedElsewhere(true);
    loadList();
  });

  const open = async (id: string) => {
    setMessage('');
    try {
      const p = await getCanvas(id);
      setProject(p);
      setNodes(toBoard(p.nodes));
      setEdges(p.edges.map((e) => ({ id: e.id, source: e.source, target: e.target })));
      setDirty(false);
      setChangedElsewhere(false);
    } catch (e) {
      setMessage(e instanceof Error ? e.message : 'Could not load this canvas.');
    }
  };

  const onNodesChange = useCallback((changes: NodeChange<BoardNode>[]) => {
    setNodes((n) => applyNodeChanges(changes, n));
    if (changes.some((c) => c.type !== 'select' && c.type !== 'dimensions')) setDirty(true);
    const picked = changes.filter((c) => c.type === 'select');
    if (picked.length > 0) setSelected((s) => {
      const next = new Set(s);
      for (const c of picked) if (c.type === 'select') (c.selected ? next.add(c.id) : next.delete(c.id));
      return [...next];
    });
  }, []);
  const onEdgesChange = useCallback((changes: EdgeChange[]) => {
    setEdges((e) => applyEdgeChanges(changes, e));
    if (changes.some((c) => c.type !== 'select')) setDirty(true);
  }, []);
  const onConnect = useCallback((c: Connection) => {
    setEdges((e) => addEdge({ ...c, id: `e-${crypto.randomUUID()}` }, e));
    setDirty(true);
  }, []);

  const addNode = (kind: CanvasNode['kind'], label: string, from?: string) => {
    const id = `n-${crypto.randomUUID()}`;
    const origin = from ? nodes.find((n) => n.id === from) : undefined;
    const position = origin ? { x: origin.position.x + 260, y: origin.position.y + 40 } : { x: 80 + nodes.length * 30, y: 240 + nodes.length * 20 };
    setNodes((n) => [...n, { id, position, data: { label, kind }, className: `canvas-node ${kind}` }]);
    if (from) setEdges((e) => [...e, { id: `e-${crypto.randomUUID()}`, source: from, target: id }]);
    setDirty(true);
  };

  const selectedImages = nodes.filter((n) => selected.includes(n.id) && n.data.kind === 'image');
  const storyboard = () => {
    if (selectedImages.length > STORYBOARD_LIMIT) return setMessage('A storyboard group supports at most 49 images.');
    const group = `n-${crypto.randomUUID()}`;
    setNodes((n) => [...n, { id: group, position: { x: 40, y: 420 }, data: { label: t('Storyboard group'), kind: 'image' }, className: 'canvas-node image' }]);
    setEdges((e) => [...e, ...selectedImages.map((img) => ({ id: `e-${crypto.randomUUID()}`, source: img.id, target: group }))]);
    setDirty(true);
  };

  const maximum = useMemo(() => estimateMaximum(nodes.map((n) => ({ price: NODE_PRICE[n.data.kind] }))), [nodes]);

  const save = async () => {
    if (!project) return;
    setMessage('');
    const next: CanvasProject = {
      ...project,
      nodes: nodes.map((n) => ({ id: n.id, kind: n.data.kind, label: n.data.label, x: Math.round(n.position.x), y: Math.round(n.position.y) })),
      edges: edges.map((e) => ({ id: e.id, source: e.source, target: e.target })),
    };
    try {
      const revision = await saveCanvas(next);
      setProject({ ...next, revision });
      setDirty(false);
      setMessage(t('Saved · revision {revision}', { revision }));
      loadList();
    } catch (e) {
      setMessage(e instanceof Error ? e.message : 'The canvas could not be saved.');
    }
  };

  if (!project) {
    return (
      <div>
        <div className="vhead"><div className="vhead-text"><h1>{t('Commercial canvas')}</h1><p>{storage === 'cloud' ? t('Media is stored in the cloud.') : t('Media is stored on this computer.')}</p></div></div>
        {message !== '' && <div className="notice error">{t(message)}</div>}
        <div className="vlist">
          {projects.map((p) => (
            <button key={p.id} type="button" className="card vrow vcard" onClick={() => void open(p.id)}>
              <div className="vrow-main"><div className="vrow-title">{p.title}</div><div className="vrow-sub">{t('Revision {revision}', { revision: p.revision })}</div></div>
            </button>
          ))}
        </div>
      </div>
    );
  }

  return (
    <div className="canvas-area">
      <div className="canvas-bar">
        <strong>{project.title}</strong>
        <span className="badge">{t('Revision {revision}', { revision: project.revision })}</span>
        <span className="grow" />
        {KINDS.map((k) => <button key={k.kind} className="btn small" type="button" onClick={() => addNode(k.kind, t(k.label))}>{t('Add {kind} node', { kind: t(k.label) })}</button>)}
        <button className="btn small" type="button" disabled={selectedImages.length === 0} onClick={storyboard}>{t('Storyboard group')}</button>
        <button className="btn small primary" type="button" disabled={!dirty} onClick={() => void save()}>{t('Save')}</button>
      </div>
      {changedElsewhere && <div className="notice info">{t('This canvas was saved in another window.')} <button className="btn small" type="button" onClick={() => void open(project.id)}>{t('Reload')}</button></div>}
      {message !== '' && <div className="notice info" role="status">{t(message)}</div>}
      <div className="canvas-body">
        <div className="canvas-board" data-testid="canvas-board">
          <ReactFlow nodes={nodes} edges={edges} onNodesChange={onNodesChange} onEdgesChange={onEdgesChange} onConnect={onConnect} fitView autoPanOnConnect={false} proOptions={{ hideAttribution: true }}>
            <Background />
            <Controls />
          </ReactFlow>
        </div>
        <aside className="card canvas-side">
          <h3>{t('Estimated maximum')}</h3>
          {maximum === null ? (
            <p className="notice warn">{t('Some nodes cannot be priced, so the total cost cannot be estimated. Charges follow actual usage.')}</p>
          ) : (
            <p className="canvas-cost">{t('{credits} credits', { credits: maximum })}</p>
          )}
          {dirty && <p className="muted">{t('Inputs or the saved run changed. Review a new estimate before running.')}</p>}
          {selectedImages.length === 1 && (
            <>
              <h3>{t('Image tools')}</h3>
              <div className="chips">
                {IMAGE_TOOLS.map((tool) => <button key={tool} type="button" className="chip" onClick={() => addNode('image', t(tool), selectedImages[0]!.id)}>{t(tool)}</button>)}
              </div>
            </>
          )}
        </aside>
      </div>
    </div>
  );
}
