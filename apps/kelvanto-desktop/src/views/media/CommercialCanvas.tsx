// The commercial canvas: a board of image, video, audio and subject nodes joined by edges, saved
// with revisions. Drag, zoom and joining come from the graph-canvas library.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  Background, Controls, ReactFlow, addEdge, applyEdgeChanges, applyNodeChanges,
  type Connection, type Edge, type EdgeChange, type NodeChange, type ReactFlowInstance,
} from '@xyflow/react';
import '@xyflow/react/dist/style.css';
import { useFrame } from '../../frame/FrameContext';
import { useAccountReload, usePageEvent } from '../../frame/PageEventsContext';
import { mayHaveActed, presentFailure } from '../../api/errors';
import { useLocale } from '../../i18n/LocaleContext';
import { NODE_TYPES, type BoardData, type BoardNode } from './CanvasAssetNode';
import { ConfirmCredits, ConfirmDialog, KeepOrTake } from './shared';
import { useStudioBusy } from './busy';
import {
  canvasMediaPath, createJob, newRequestId, getCanvas, getJobs, getCanvasStatus, isOwnCanvasSave, listCanvases, prepareAssistantImage, readMedia, sameCanvas, saveCanvas, uploadCanvasMedia, type CanvasNode,
  type CanvasEdit, type CanvasProject,
} from './mediaApi';
import { canvasAssetOf, canvasEditOperation, describeCanvas, editPrices, estimateMaximum, STORYBOARD_LIMIT, uploadKind } from './rules';
import type { CanvasSummary, Operation } from './validate';
import { CANVAS_STARTS_KEY, readCanvasEditRequests, readUnsavedBoard, writeCanvasEditRequests, writeCanvasWindow, writeUnsavedBoard } from './localState';
import { ACCOUNT_CHANGED, AccountChangedError, holdKept, keptInFlight, ORDERED_SINCE, sendKept, sendUpload, useKeptChanges, type KeptScope } from '../../api/keptRequest';
import { currentIdentity } from '../../api/client';

const IMAGE_TOOLS = [
  'Multi-angle', 'Relight', '720 panorama', 'Upscale', 'Remove background', 'Smart edit', 'Expand', 'Erase', 'Crop and rotate', 'Split grid',
  'Annotate', 'Reverse prompt', 'Cinematic shot design', 'Product hero image', 'Replace product', 'Animated poster', 'Smart sizes',
  'Separate layers', 'Edit text',
];

const VIDEO_TOOLS = ['Trim', 'Stabilize'];
const AUDIO_TOOLS = ['Denoise', 'Normalize volume'];
const EDIT_POLL_MS = 1500;

const KINDS: Array<{ kind: CanvasNode['kind']; label: string }> = [
  { kind: 'image', label: 'Image' },
  { kind: 'video', label: 'Video' },
  { kind: 'audio', label: 'Audio' },
  { kind: 'subject', label: 'Subject' },
];

function boardNode(n: CanvasNode): BoardNode {
  return {
    id: n.id, position: { x: n.x, y: n.y }, data: { label: n.label, kind: n.kind, ...(n.asset ? { asset: n.asset } : {}), ...(n.edit ? { edit: n.edit } : {}) },
    className: `canvas-node ${n.kind}`, ...(n.asset || n.edit ? { type: 'asset' } : {}),
  };
}

// The board as the service stores it: every node with its media and its edit, so a running
// edit is saved with the job it waits for.
function storedNodes(nodes: BoardNode[]): CanvasNode[] {
  return nodes.map((n) => ({
    id: n.id, kind: n.data.kind, label: n.data.label, x: Math.round(n.position.x), y: Math.round(n.position.y),
    ...(n.data.asset ? { asset: n.data.asset } : {}), ...(n.data.edit ? { edit: n.data.edit } : {}),
  }));
}

// A link as the service stores it, without the board's own fields.
function link(e: { id: string; source: string; target: string }): Edge {
  return { id: e.id, source: e.source, target: e.target };
}

function toBoard(nodes: CanvasNode[]): BoardNode[] {
  return nodes.map(boardNode);
}

const ASSISTANT_IMAGES = 4;
const LIST_FAILED = 'Could not refresh. Showing saved records; retry to get the latest changes.';
const NO_REQUEST = { id: '' };

// A new node goes to the right of everything on the board, in one of three rows.
function freeSpot(taken: Array<{ x: number; y: number }>): { x: number; y: number } {
  if (taken.length === 0) return { x: 40, y: 60 };
  const right = Math.max(...taken.map((p) => p.x));
  const top = Math.min(...taken.map((p) => p.y));
  return { x: right + 260, y: top + (taken.length % 3) * 140 };
}

// `operations`: the service's catalogue, which prices the edits; `initial`: a canvas to open (a
// change opens another, asking first when this one has unsaved changes); `shown`: whether the
// canvas area is on screen. It stays mounted while hidden, so unsaved work and running edits
// outlive a visit to another area.
export function CommercialCanvas({ operations, initial = NO_REQUEST, shown = true }: { operations: Operation[]; initial?: { id: string }; shown?: boolean }) {
  const { t } = useLocale();
  const { newTask, account } = useFrame();
  const studio = useStudioBusy();
  const [newTitle, setNewTitle] = useState('');
  const [confirming, setConfirming] = useState<number | null | undefined>(undefined);
  const [uploading, setUploading] = useState(false);
  const [ask, setAsk] = useState('');
  const [prepared, setPrepared] = useState<string[]>([]);
  const [asking, setAsking] = useState(false);
  const [flow, setFlow] = useState<ReactFlowInstance<BoardNode> | null>(null);
  const [projects, setProjects] = useState<CanvasSummary[]>([]);
  const [storage, setStorage] = useState<'host' | 'cloud' | null>(null);
  const [project, setProject] = useState<CanvasProject | null>(null);
  const [nodes, setNodes] = useState<BoardNode[]>([]);
  const [edges, setEdges] = useState<Edge[]>([]);
  const [dirty, setDirty] = useState(false);
  const [message, setMessage] = useState('');
  const [changedElsewhere, setChangedElsewhere] = useState(false);
  // The service's canvas when a save found it differs from this board.
  const [conflict, setConflict] = useState<CanvasProject | null>(null);
  const [selected, setSelected] = useState<string[]>([]);
  // Where the user asked to go while this canvas had unsaved changes: another canvas, or '' the list.
  const [leaving, setLeaving] = useState<string | null>(null);
  // The board as it is now, for saves that follow an answer rather than a click.
  const current = useRef({ project, nodes, edges });
  current.current = { project, nodes, edges };
  // A new canvas whose first save was not confirmed: trying again makes this one.
  const unconfirmedNew = useRef<CanvasProject | null>(null);
  // A reload or closing the window with unsaved changes asks first, as leaving the canvas does.
  useEffect(() => {
    if (!dirty) return undefined;
    const ask = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', ask);
    return () => window.removeEventListener('beforeunload', ask);
  }, [dirty]);

  // Unsaved changes are not lost with the account that made them (signed out, another account,
  // the window closed anyway): the board is kept on this computer under that account only and
  // offered back when it opens the canvas again.
  const dirtyNow = useRef(dirty);
  dirtyNow.current = dirty;
  const [kept, setKept] = useState(() => readUnsavedBoard(account));
  const keepUnsaved = useRef(() => undefined as void);
  keepUnsaved.current = () => {
    const { project: base, nodes: board, edges: links } = current.current;
    if (dirtyNow.current && base) writeUnsavedBoard(account, { ...base, nodes: storedNodes(board), edges: links.map(link) });
  };
  useEffect(() => {
    const keepIt = () => keepUnsaved.current();
    window.addEventListener('pagehide', keepIt);
    return () => {
      window.removeEventListener('pagehide', keepIt);
      keepIt();
    };
  }, [account]);
  usePageEvent('kelvanto:account-changed', (why) => why === 'identity' && keepUnsaved.current());
  const forgetKept = () => {
    writeUnsavedBoard(account, null);
    setKept(null);
  };

  // The canvas open here is reopened after a reload of this window.
  const openId = project?.id ?? '';
  useEffect(() => {
    if (shown && openId !== '') writeCanvasWindow(account, openId);
  }, [account, openId, shown]);

  // A list read that failed is said until one succeeds: on Retry, or when the service is back.
  // It is said apart from the view's message, so a failed save is not hidden by it; and only the
  // latest read counts, so an older read answering last neither shows a stale list nor a failure
  // a newer read has mended.
  const [listFailed, setListFailed] = useState(false);
  const listReads = useRef(0);
  const loadList = useCallback(() => {
    const read = ++listReads.current;
    listCanvases()
      .then((list) => {
        if (read !== listReads.current) return;
        setProjects(list);
        setListFailed(false);
      })
      .catch(() => read === listReads.current && setListFailed(true));
  }, []);

  // Where media is stored, as the service says; unknown until it answers, and asked again when the
  // service is back, so cloud storage is followed (the list read every 5 seconds) after an outage.
  const readStatus = useCallback(() => {
    getCanvasStatus().then((s) => setStorage(s.storage)).catch(() => undefined);
  }, []);
  const accountReload = useAccountReload();
  useEffect(() => {
    readStatus();
    loadList();
  }, [readStatus, loadList, accountReload]);

  // A canvas asked for from elsewhere (My productions) opens here; unsaved changes are asked about.
  useEffect(() => {
    if (initial.id === '' || initial.id === current.current.project?.id) return;
    if (dirty) setLeaving(initial.id);
    else void open(initial.id);
    // Only a new request opens: the board's own changes do not.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [initial]);

  const leave = (to: string) => {
    setLeaving(null);
    if (to !== '') return void open(to);
    setProject(null);
    setNodes([]);
    setEdges([]);
    setDirty(false);
    setChangedElsewhere(false);
    setConflict(null);
    loadList();
  };

  // With cloud storage another computer may save too: read the list again while shown.
  useEffect(() => {
    if (storage !== 'cloud') return;
    const timer = setInterval(() => document.visibilityState === 'visible' && loadList(), 5000);
    return () => clearInterval(timer);
  }, [storage, loadList]);

  // Another window's save of the open project reloads it, unless this window has unsaved edits:
  // then it offers the reload instead of dropping them. This window's own saves do neither.
  usePageEvent('kelvanto:canvas-changed', (change) => {
    loadList();
    if (!change) readStatus();
    if (!change || isOwnCanvasSave(change.requestId)) return;
    if (!project || project.id !== change.id || change.revision <= project.revision) return;
    if (dirty) setChangedElsewhere(true);
    else void open(project.id);
  });

  // The board becomes the canvas as the service stores it.
  const showSaved = (p: CanvasProject) => {
    // A new canvas opened from the list is made: the name field makes another.
    if (unconfirmedNew.current?.id === p.id) unconfirmedNew.current = null;
    setProject(p);
    setNodes(toBoard(p.nodes));
    setEdges(p.edges.map(link));
    setDirty(false);
    setChangedElsewhere(false);
    setConflict(null);
  };

  // The kept board goes on screen as unsaved changes on the revision it was made from: saving it
  // over a newer one asks, as any save does.
  const openKept = (board: CanvasProject) => {
    forgetKept();
    showSaved(board);
    setDirty(true);
  };

  const open = async (id: string) => {
    setMessage('');
    try {
      showSaved(await getCanvas(id));
    } catch (e) {
      setMessage(presentFailure('Could not load this canvas.', e, t));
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

  const addNode = (kind: CanvasNode['kind'], label: string, from?: string, asset?: CanvasNode['asset'], edit?: BoardData['edit']) => {
    const id = `n-${crypto.randomUUID()}`;
    const origin = from ? nodes.find((n) => n.id === from) : undefined;
    const position = origin ? { x: origin.position.x + 260, y: origin.position.y + 40 } : freeSpot(nodes.map((n) => n.position));
    const node = boardNode({ id, kind, label, x: position.x, y: position.y, ...(asset ? { asset } : {}) });
    setNodes((n) => [...n, edit ? { ...node, type: 'asset', data: { ...node.data, edit } } : node]);
    if (from) setEdges((e) => [...e, { id: `e-${crypto.randomUUID()}`, source: from, target: id }]);
    setDirty(true);
  };

  const selectedImages = nodes.filter((n) => selected.includes(n.id) && n.data.kind === 'image');
  const picked = nodes.filter((n) => selected.includes(n.id));
  const toolsFor = (kind: CanvasNode['kind']) => (kind === 'image' ? IMAGE_TOOLS : kind === 'video' ? VIDEO_TOOLS : kind === 'audio' ? AUDIO_TOOLS : []);
  const storyboard = () => {
    if (selectedImages.length > STORYBOARD_LIMIT) return setMessage('A storyboard group supports at most 49 images.');
    const group = `n-${crypto.randomUUID()}`;
    setNodes((n) => [...n, { id: group, position: { x: 40, y: 420 }, data: { label: t('Storyboard group'), kind: 'image' }, className: 'canvas-node image' }]);
    setEdges((e) => [...e, ...selectedImages.map((img) => ({ id: `e-${crypto.randomUUID()}`, source: img.id, target: group }))]);
    setDirty(true);
  };

  const upload = async (file: File) => {
    setMessage('');
    const kind = uploadKind(file.type);
    if (kind === null) return setMessage('Choose an image, video or audio file.');
    setUploading(true);
    const done = studio.begin();
    try {
      addNode(kind, file.name, undefined, await sendUpload('canvas-media', file, () => uploadCanvasMedia(file)));
    } catch (e) {
      setMessage(presentFailure('The file could not be uploaded.', e, t));
    } finally {
      done();
      setUploading(false);
    }
  };

  // The assistant gets the board described and the chosen images as the service prepared them,
  // attached to the conversation it starts.
  const askAssistant = async () => {
    if (!project || ask.trim() === '') return;
    setAsking(true);
    setMessage('');
    const done = studio.begin();
    const images = selectedImages.filter((n) => n.data.asset).slice(0, ASSISTANT_IMAGES);
    try {
      const ready = await Promise.all(images.map(async (n, i) => {
        const asset = n.data.asset!;
        const png = await prepareAssistantImage(await readMedia(canvasMediaPath(asset.assetId), asset));
        const name = `${n.data.label.replace(/\.[^.]*$/, '') || t('Image')} ${i + 1}.png`;
        return { label: n.data.label, url: URL.createObjectURL(png), file: new File([png], name, { type: 'image/png' }) };
      }));
      for (const old of prepared) URL.revokeObjectURL(old);
      setPrepared(ready.map((r) => r.url));
      const named = ready.length > 0 ? `\n${t('Images prepared for the assistant')}: ${ready.map((r) => r.label).join(', ')}` : '';
      newTask({ start: { prompt: `${ask.trim()}\n\n${describeCanvas(project.title, nodes, edges)}${named}`, ...(ready.length > 0 ? { files: ready.map((r) => r.file) } : {}) } });
      setAsk('');
    } catch (e) {
      setMessage(presentFailure('The assistant could not be asked.', e, t));
    } finally {
      done();
      setAsking(false);
    }
  };

  // The whole board stays in view as nodes come and go.
  const count = nodes.length;
  useEffect(() => {
    if (flow && count > 0) void flow.fitView({ padding: 0.15 });
  }, [flow, count]);

  // Only edits waiting to run cost anything; the service's catalogue prices them.
  const pending = nodes.filter((n) => n.data.edit?.state === 'pending');
  const maximum = useMemo(() => estimateMaximum(editPrices(pending.map((n) => ({ kind: n.data.kind })), operations)), [pending, operations]);

  // Saves one after another, each on the revision the one before it answered.
  const saving = useRef<Promise<unknown>>(Promise.resolve());
  // The account this view serves while it is mounted; null once it is gone. A save still queued
  // when the user signs out or changes account is dropped: it would write this account's board
  // into the next session.
  const session = useRef<object | null>(null);
  useEffect(() => {
    session.current = {};
    return () => {
      session.current = null;
    };
  }, [account]);
  const persist = (board: BoardNode[], links: Edge[]): Promise<boolean> => {
    const queuedIn = session.current;
    const run = saving.current.then(async () => {
      const base = current.current.project;
      if (!base || queuedIn === null || session.current !== queuedIn) return false;
      const done = studio.begin();
      const next: CanvasProject = { ...base, nodes: storedNodes(board), edges: links.map(link) };
      // Another canvas opened while this save was on its way: its answer is not that canvas's.
      const elsewhere = () => current.current.project?.id !== next.id;
      const settle = (revision: number) => {
        loadList();
        if (elsewhere()) return true;
        const saved = { ...next, revision };
        current.current = { ...current.current, project: saved };
        setProject((p) => (p && p.id === saved.id ? saved : p));
        setConflict(null);
        // Changes made while the save was on its way stay unsaved; a selection or a node's
        // measured size is not a change.
        const now = { ...saved, nodes: storedNodes(current.current.nodes), edges: current.current.edges.map(link) };
        if (sameCanvas(now, saved)) setDirty(false);
        if (readUnsavedBoard(account)?.id === saved.id) forgetKept();
        setMessage(t('Saved · revision {revision}', { revision }));
        return true;
      };
      try {
        return settle(await saveCanvas(next));
      } catch (e) {
        // A save whose answer was lost may have been applied, and a later save then conflicts
        // with it: the canvas the service holds says which. The same board is this save, done;
        // another one is a conflict the user settles, so the next save is not refused forever.
        const held = mayHaveActed(e) && session.current === queuedIn ? await getCanvas(next.id).catch(() => null) : null;
        if (held && sameCanvas(held, next)) return settle(held.revision);
        if (elsewhere() || session.current !== queuedIn) return false;
        if (held) setConflict(held);
        setMessage(presentFailure('The canvas could not be saved.', e, t));
        return false;
      } finally {
        done();
      }
    });
    saving.current = run;
    return run;
  };

  // The user's edits go onto the revision the service holds; or the service's canvas replaces them.
  // On top of it: what the saved canvas gained since this board's own revision (nodes and links
  // made elsewhere, with the results they hold) stays; where both changed a node, this board wins.
  const keepMine = (held: CanvasProject) => {
    const base = current.current.project;
    if (!base) return;
    const knownNodes = new Set([...base.nodes, ...current.current.nodes].map((n) => n.id));
    const board = [...current.current.nodes, ...toBoard(held.nodes.filter((n) => !knownNodes.has(n.id)))];
    const onBoard = new Set(board.map((n) => n.id));
    const knownLinks = new Set([...base.edges, ...current.current.edges].map((e) => e.id));
    const links = [
      ...current.current.edges,
      ...held.edges.filter((e) => !knownLinks.has(e.id) && onBoard.has(e.source) && onBoard.has(e.target)).map(link),
    ];
    current.current = { project: { ...base, revision: held.revision }, nodes: board, edges: links };
    setProject(current.current.project);
    setNodes(board);
    setEdges(links);
    setConflict(null);
    void persist(board, links);
  };
  const takeSaved = (held: CanvasProject) => {
    showSaved(held);
    setMessage('');
  };

  // An edit runs as a service job on the media of the node it came from. Started edits are saved
  // with the board at once, so their results find their nodes even if the canvas is closed.
  // One run at a time: a second one asked while the first waits for its answers would start the
  // same edits again under new request ids.
  const [starting, setStarting] = useState(false);
  const startingNow = useRef(false);
  // An edit's start is known by its canvas and node.
  useKeptChanges();
  const editScope = (canvasId: string, nodeId: string, who?: string): KeptScope => ({ store: CANVAS_STARTS_KEY, kind: canvasId, key: nodeId, account: who });
  const runEdits = async () => {
    setConfirming(undefined);
    if (startingNow.current) return;
    startingNow.current = true;
    setStarting(true);
    setMessage('');
    const done = studio.begin();
    const changed = new Map<string, CanvasEdit>();
    // The request id of each edit not yet held by a saved board: running it again is a retry.
    const canvasId = project?.id ?? '';
    // Each start is paid by the account that ran the edits: one signed in meanwhile stops the run.
    const asked = currentIdentity();
    const requests = readCanvasEditRequests(canvasId, asked);
    const startedIn = session.current;
    // Edits the stored canvas holds as started (by another window, its save perhaps not shown here
    // yet): put on this board as stored, never started again. Read after the request ids above, so
    // an edit whose id went with its save is found here as started.
    const taken = new Map<string, CanvasEdit>();
    try {
      const stored = await getCanvas(canvasId);
      for (const n of pending) {
        const there = stored.nodes.find((x) => x.id === n.id)?.edit;
        if (there && there.tool === n.data.edit!.tool && there.state !== 'pending') taken.set(n.id, there);
      }
      for (const n of pending) {
        // The view went with its account (sign-out, another account): nothing more is started.
        if (startedIn === null || session.current !== startedIn) break;
        if (taken.has(n.id)) continue;
        const source = edges.map((e) => (e.target === n.id ? nodes.find((x) => x.id === e.source) : undefined)).find((x) => x?.data.asset);
        const asset = source?.data.asset;
        if (!asset) {
          changed.set(n.id, { ...n.data.edit!, state: 'failed' });
          continue;
        }
        const tool = n.data.edit!.tool;
        const requestId = requests.get(n.id) ?? newRequestId();
        requests.set(n.id, requestId);
        writeCanvasEditRequests(canvasId, requests, asked);
        // The id stays with the node until a saved board holds its job (see below).
        const scope = editScope(canvasId, n.id, asked);
        holdKept(scope, requestId);
        const job = await sendKept(scope, (id) => createJob(canvasEditOperation(n.data.kind), `${source.data.label.replace(/\.[^.]*$/, '')} · ${tool}`, { tool, assetId: asset.assetId }, id)).catch((e: unknown) => {
          // Refused, it made nothing: the next run is a new request, not this refused one again.
          if (!mayHaveActed(e)) {
            requests.delete(n.id);
            writeCanvasEditRequests(canvasId, requests, asked);
          }
          throw e;
        });
        changed.set(n.id, { ...n.data.edit!, state: 'running', jobId: job.id });
      }
    } catch (e) {
      setMessage(e instanceof AccountChangedError ? t(ACCOUNT_CHANGED) : presentFailure('The edit could not be started.', e, t));
    } finally {
      // Only this canvas's board takes the started jobs; their request ids go once it is saved
      // with them, so a reload after a lost save (or another canvas opened meanwhile) runs the
      // same requests again rather than paying twice.
      // Those started elsewhere are on the board as stored (and followed from there), not saved again.
      const edits = new Map([...taken, ...changed]);
      if (edits.size > 0 && current.current.project?.id === canvasId) {
        const next = current.current.nodes.map((x) => {
          const edit = edits.get(x.id);
          return edit ? { ...x, type: 'asset', data: { ...x.data, edit } } : x;
        });
        setNodes(next);
        // Unsaved until the save answers: one that fails leaves Save offered and leaving asking.
        setDirty(true);
        // Said until a save of this board says how it went.
        if (taken.size > 0) setMessage(ORDERED_SINCE);
        if (changed.size > 0 && await persist(next, current.current.edges)) {
          for (const id of changed.keys()) requests.delete(id);
          writeCanvasEditRequests(canvasId, requests, asked);
        }
      }
      startingNow.current = false;
      setStarting(false);
      done();
    }
  };

  // Running edits are followed until their jobs end; a finished one gets its stored result on its
  // node, and the board is saved with it.
  const runningEdits = nodes.filter((n) => n.data.edit?.state === 'running').map((n) => n.data.edit!.jobId ?? '');
  const runningKey = runningEdits.join(',');
  useEffect(() => {
    if (runningKey === '') return;
    let stopped = false;
    const timer = setInterval(() => {
      getJobs().then((jobs) => {
        if (stopped) return;
        let settled = false;
        const next = current.current.nodes.map((n) => {
          const edit = n.data.edit;
          const job = edit?.state === 'running' ? jobs.find((j) => j.id === edit.jobId) : undefined;
          if (!edit || !job) return n;
          const ended = (state: CanvasEdit['state'], asset = n.data.asset): BoardNode => {
            settled = true;
            return { ...n, type: 'asset', data: { ...n.data, ...(asset ? { asset } : {}), edit: { ...edit, state } } };
          };
          if (job.status === 'failed' || job.status === 'cancelled') return ended('failed');
          if (job.status !== 'succeeded') return n;
          const output = job.outputs.find((o) => canvasAssetOf(o.url) !== null);
          if (!output) return ended('failed');
          return ended('done', { assetId: canvasAssetOf(output.url)!, bytes: output.bytes, mimeType: output.mimeType, sha256: output.sha256 });
        });
        if (!settled) return;
        setNodes(next);
        setDirty(true);
        void persist(next, current.current.edges);
      }).catch(() => undefined);
    }, EDIT_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
    // The loop reads the board through its ref; only the set of running jobs restarts it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [runningKey]);

  // A new canvas whose first save failed: trying again makes the same canvas, under the name
  // given last (`unconfirmedNew`). One the service stored before its answer was lost is opened,
  // not made twice; if it was stored under an earlier name, it is renamed.
  const create = async () => {
    const title = newTitle.trim();
    if (title === '') return;
    setMessage('');
    const fresh: CanvasProject = { ...(unconfirmedNew.current ?? { id: crypto.randomUUID(), revision: 0, nodes: [], edges: [] }), title };
    unconfirmedNew.current = fresh;
    const done = studio.begin();
    const made = (p: CanvasProject) => {
      unconfirmedNew.current = null;
      setNewTitle('');
      loadList();
      // A canvas the user opened meanwhile stays open; the new one is in the list.
      if (current.current.project === null) showSaved(p);
    };
    try {
      made({ ...fresh, revision: await saveCanvas(fresh) });
    } catch (e) {
      let failure = e;
      try {
        const held = mayHaveActed(e) ? await getCanvas(fresh.id).catch(() => null) : null;
        // Still empty, whatever its name: no other window has worked on it.
        if (held && sameCanvas({ ...held, title }, fresh)) {
          return made(held.title === title ? held : { ...held, title, revision: await saveCanvas({ ...held, title }) });
        }
        // Stored and worked on since (opened from the list): the next try makes another canvas.
        if (held) unconfirmedNew.current = null;
      } catch (renaming) {
        failure = renaming;
      }
      setMessage(presentFailure('The canvas could not be saved.', failure, t));
      // It may be stored all the same: the list shows it, to be opened rather than made again.
      loadList();
    } finally {
      done();
    }
  };

  const save = () => persist(nodes, edges);

  const keptNotice = kept && (
    <div className="notice warn" role="status">
      {t('Unsaved changes to “{title}” were kept when this account was last left.', { title: kept.title })}{' '}
      <button className="btn small" type="button" disabled={dirty} onClick={() => openKept(kept)}>{t('Open kept changes')}</button>{' '}
      <button className="btn small" type="button" onClick={forgetKept}>{t('Discard kept changes')}</button>
    </div>
  );

  if (!project) {
    return (
      <div>
        <div className="vhead"><div className="vhead-text"><h1>{t('Commercial canvas')}</h1>{storage !== null && <p>{storage === 'cloud' ? t('Media is stored in the cloud.') : t('Media is stored on this computer.')}</p>}</div></div>
        {message !== '' && <div className="notice error">{t(message)}</div>}
        {keptNotice}
        {listFailed && (
          <div className="notice error">
            {t(LIST_FAILED)}{' '}<button className="btn small" type="button" onClick={loadList}>{t('Retry')}</button>
          </div>
        )}
        <div className="card vform">
          <div className="vform-row">
            <label className="field grow">{t('Canvas name')}<input value={newTitle} maxLength={200} onChange={(e) => setNewTitle(e.target.value)} /></label>
          </div>
          <div className="actions"><button className="btn primary" type="button" disabled={newTitle.trim() === ''} onClick={() => void create()}>{t('New canvas')}</button></div>
        </div>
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
        <button className="btn small primary" type="button" disabled={!dirty} onClick={() => void save()}>{t('Save')}</button>
        <button className="btn small" type="button" onClick={() => (dirty ? setLeaving('') : leave(''))}>{t('All canvases')}</button>
        <span className="grow" />
        {KINDS.map((k) => <button key={k.kind} className="btn small" type="button" onClick={() => addNode(k.kind, t(k.label))}>{t('Add {kind} node', { kind: t(k.label) })}</button>)}
        <label className={`btn small${uploading ? ' disabled' : ''}`}>
          {uploading ? t('Uploading…') : t('Upload media')}
          <input type="file" className="file-choice-input" aria-label={t('Upload media')} accept="image/*,video/*,audio/*" disabled={uploading} onChange={(e) => {
            const file = e.target.files?.[0];
            e.target.value = '';
            if (file) void upload(file);
          }} />
        </label>
        <button className="btn small" type="button" disabled={selectedImages.length === 0} onClick={storyboard}>{t('Storyboard group')}</button>
      </div>
      {confirming !== undefined && (
        <ConfirmCredits text={confirming === null ? t('Some nodes cannot be priced, so the total cost cannot be estimated. Charges follow actual usage.') : `${t('Estimated maximum')}: ${t('{credits} credits', { credits: confirming })}`}
          onCancel={() => setConfirming(undefined)} onConfirm={() => void runEdits()} />
      )}
      {leaving !== null && (
        <ConfirmDialog title={t('Unsaved changes')} text={t('This canvas has unsaved changes. Discard them?')} confirm={t('Discard changes')}
          onCancel={() => setLeaving(null)} onConfirm={() => leave(leaving)} />
      )}
      {keptNotice}
      {changedElsewhere && <div className="notice info">{t('This canvas was saved in another window.')} <button className="btn small" type="button" onClick={() => void open(project.id)}>{t('Reload')}</button></div>}
      {message !== '' && <div className="notice info" role="status">{t(message)}</div>}
      {conflict && (
        <KeepOrTake text={t('The saved canvas differs from this board (revision {revision}). Keep your edits on top of it, or take the saved canvas?', { revision: conflict.revision })}
          take={t('Take the saved canvas')} onKeep={() => keepMine(conflict)} onTake={() => takeSaved(conflict)} />
      )}
      <div className="canvas-body">
        <div className="canvas-board" data-testid="canvas-board">
          <ReactFlow nodes={nodes} edges={edges} nodeTypes={NODE_TYPES} onNodesChange={onNodesChange} onEdgesChange={onEdgesChange} onConnect={onConnect} onInit={setFlow} fitView autoPanOnConnect={false} proOptions={{ hideAttribution: true }}>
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
          <button className="btn small primary" type="button" disabled={pending.length === 0 || starting || pending.some((n) => keptInFlight(editScope(project.id, n.id)))} onClick={() => setConfirming(maximum)}>
            {t('Run edits ({count})', { count: pending.length })}
          </button>
          <h3>{t('Canvas assistant')}</h3>
          <textarea className="vinput" rows={3} aria-label={t('Ask the assistant')} placeholder={t('Describe what to make from the selected images')} value={ask} onChange={(e) => setAsk(e.target.value)} />
          <button className="btn small primary" type="button" disabled={asking || ask.trim() === ''} onClick={() => void askAssistant()}>{asking ? t('Preparing images…') : t('Ask the assistant')}</button>
          {prepared.length > 0 && <div className="prepared">{prepared.map((u) => <img key={u} src={u} alt={t('Images prepared for the assistant')} />)}</div>}
          {picked.length === 1 && picked[0]!.data.asset && (
            <>
              <h3>{t(picked[0]!.data.kind === 'image' ? 'Image tools' : picked[0]!.data.kind === 'video' ? 'Video edits' : 'Audio edits')}</h3>
              <div className="chips">
                {toolsFor(picked[0]!.data.kind).map((tool) => (
                  <button key={tool} type="button" className="chip" onClick={() => addNode(picked[0]!.data.kind, t(tool), picked[0]!.id, undefined, { tool, state: 'pending' })}>{t(tool)}</button>
                ))}
              </div>
            </>
          )}
        </aside>
      </div>
    </div>
  );
}
