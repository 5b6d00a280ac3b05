// The Media Studio's requests to the local service. Every answer passes its check in
// validate.ts before the view sees it; media bytes pass the integrity check in rules.ts.
import { mediaRead, productRequest, readJson, request, requestError } from '../../api/client';
import { failedWith, mayHaveActed, ProductRequestError, unlessRefused } from '../../api/errors';
import { KEPT_TIME_LIMIT_MS, keptTimeLimit, newRequestId } from '../../api/keptRequest';
import { mediaLane } from '../../api/lanes';
import { readEventStream } from '../../api/sse';
import { asSegment, checkDramaDocument, sha256Hex, verifyMedia, type MediaRecord, type Segment } from './rules';
import {
  MEDIA_LOAD_FAILED, asDrama, checkPlayback, parseTalkingAsset, schemaV1, asDramaAsync, checkDistinct, parseCapacity, parseClipBatch, parseDramaDocuments, parseDramaJob, parseDramaJobPage,
  parseDramaProjectAnswer, parseEstimate, parsePlayback, type ClipRequest, type DramaDocument, type DramaJob, type Playback, checkPreparedImage, parseCanvasUpload, parseDeleteAnswer, parseJobAnswer, parseMediaFrame, mediaSourceType, parseCanvasProjects, parseCanvasSave, parseCanvasStatus, parseCreatedJob,
  parseCreatedTalkingProject, parseCredits, type Credits, parseJobs, parseOperations, parseSourceDuration, parseSourceEcho, parseTalkingConfig,
  parseTalkingProjectPage, parseUploadAnswer, pageCursor, readAllPages, record, list, str, invalid, type CanvasAsset, type CanvasStatus, type CanvasSummary,
  type MediaJob, type MediaSource, type Operation, type TalkingAsset, type TalkingConfig, type TalkingProject,
} from './validate';

const enc = encodeURIComponent;

export { newRequestId };

// Whether a delete that failed was carried out all the same: its answer was lost (or a retry,
// the first having acted, named no record any more) and the list read again no longer holds it.
// A list that never answers counts as not deleted after the actions' time limit, so the delete can
// be asked again.
export async function deletedAfterAll(error: unknown, id: string, list: (signal: AbortSignal) => Promise<Array<{ id: string }>>): Promise<boolean> {
  if (!mayHaveActed(error) && !(error instanceof ProductRequestError && error.status === 404)) return false;
  const limit = new AbortController();
  const timer = setTimeout(() => limit.abort(), ACTION_TIME_LIMIT_MS);
  return list(limit.signal).then((items) => !items.some((x) => x.id === id), () => false).finally(() => clearTimeout(timer));
}

// A stop, a confirmation, a verification, a new job, talking operation, clip batch or film, a new
// production or a production's delete, a presenter's save or delete, a storyboard's or a canvas's
// read or save, an upload, a price or a list read that the service never answers would hold its
// button or spinner (or the canvas's one run of edits, or the studio's busy state) for good: it is
// given up after this long, as an answer that may have been lost, and the same request can be sent
// again.
export const ACTION_TIME_LIMIT_MS = KEPT_TIME_LIMIT_MS;

// An upload's answer comes only once the whole file has reached the service and been stored: it is
// given that long on top, at a pace (1 MiB a second) any working connection to the service keeps,
// so a large video is not given up, and sent again, while it is still going up.
export const uploadTimeLimit = keptTimeLimit;

// ---- Tools and jobs ----

export async function getOperations(signal?: AbortSignal): Promise<Operation[]> {
  return parseOperations(await productRequest('/v1/media/operations', { signal, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused));
}

export async function getJobs(signal?: AbortSignal): Promise<MediaJob[]> {
  return parseJobs(await productRequest('/v1/media/jobs', { signal, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused));
}

// A paid start whose answer says no ({ok: false}) was refused: nothing started, nothing to verify.
export async function createJob(operation: string, title: string, inputs: Record<string, unknown>, requestId = newRequestId()): Promise<MediaJob> {
  return parseCreatedJob(await productRequest('/v1/media/jobs', { body: { operation, title, inputs, requestId }, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused), requestId);
}

export async function cancelJob(id: string): Promise<MediaJob> {
  return parseJobAnswer(await productRequest(`/v1/media/jobs/${enc(id)}/cancel`, { body: {}, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused), id);
}

// Asks the service to settle a job whose outcome it could not confirm.
export async function reviewJob(id: string): Promise<MediaJob> {
  return parseJobAnswer(await productRequest(`/v1/media/jobs/${enc(id)}/review`, { body: {}, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused), id);
}

// Follows the media events stream until it ends or the signal aborts; each frame is the whole job
// list. A frame that is not one stops the stream with "Invalid media history".
export async function followMediaEvents(onJobs: (jobs: MediaJob[]) => void, signal: AbortSignal): Promise<void> {
  // refusal: an event stream; its status is checked and its body is events, not an answer
  const response = await request('/v1/media/events', { signal, headers: { Accept: 'text/event-stream' } });
  if (!response.ok) throw await requestError(response);
  await readEventStream(response, (frame) => onJobs(parseMediaFrame(frame)));
}

export const INVALID_MEDIA_HISTORY = 'Invalid media history';

// Keeps the job list current until the signal aborts: the events stream is opened again a few
// seconds after it ends, but not after a frame that is no job history (`onInvalid` says so).
export function keepFollowingMediaEvents(onJobs: (jobs: MediaJob[]) => void, signal: AbortSignal, onInvalid: (message: string) => void): void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  signal.addEventListener('abort', () => clearTimeout(timer));
  const follow = () => {
    followMediaEvents(onJobs, signal)
      .catch((e: unknown) => {
        if (failedWith(e, INVALID_MEDIA_HISTORY)) {
          onInvalid(INVALID_MEDIA_HISTORY);
          return 'stop';
        }
        return undefined;
      })
      .then((outcome) => {
        if (outcome !== 'stop' && !signal.aborted) timer = setTimeout(follow, 3000);
      });
  };
  follow();
}

export async function uploadSource(file: File, purpose?: 'recording'): Promise<MediaSource> {
  const type = mediaSourceType(file.name, file.type);
  const query = `name=${enc(file.name)}&type=${enc(type)}${purpose ? `&purpose=${purpose}` : ''}`;
  const answer = await productRequest(`/v1/media/sources?${query}`, {
    // The file itself: the browser streams it from disk rather than reading it into memory.
    body: file,
    headers: { 'Content-Type': 'application/octet-stream' },
    timeoutMs: uploadTimeLimit(file.size),
  }).then(unlessRefused);
  return parseSourceEcho(answer, { name: file.name, type, size: file.size });
}

export async function sourceDuration(id: string): Promise<{ seconds: number; pricePerSecond: number | null }> {
  // A read that never answers would hold Run for good: it counts as a duration not verified.
  const answer = await productRequest(`/v1/media/topaz/sources/${enc(id)}`, { timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused);
  const seconds = parseSourceDuration(answer, id);
  const price = (answer as Record<string, unknown>).pricePerSecond;
  return { seconds, pricePerSecond: typeof price === 'number' && Number.isFinite(price) ? price : null };
}

export async function queueUpscale(jobId: string): Promise<void> {
  await productRequest('/v1/media/topaz/queue', { body: { jobId }, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused);
}

// Reads a result and checks it against its record; a mismatch is a failed load.
export async function readMedia(path: string, expected: MediaRecord, signal?: AbortSignal): Promise<Blob> {
  let blob: Blob;
  try {
    blob = await mediaRead(path, { signal, video: expected.mimeType === 'video/mp4', cap: 512 * 1024 * 1024 });
  } catch (error) {
    if (error instanceof Error && error.name === 'AbortError') throw error;
    throw new Error(MEDIA_LOAD_FAILED);
  }
  return verifyMedia(blob, expected);
}

// ---- Talking productions ----

// Every page of a talking list: asked again with the cursor until none is given; a repeated
// cursor or too many of them is an invalid answer, not a loop.
async function readTalkingList<T>(path: string, key: string, bound: number, parse: (item: unknown) => T, signal?: AbortSignal): Promise<T[]> {
  const all = await readAllPages(async (cursor) => {
    const body = record(await productRequest(cursor === null ? path : `${path}?cursor=${enc(cursor)}`, { signal, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused), 'answer');
    return { items: list(body[key], key, bound).map(parse), nextCursor: pageCursor(body) };
  });
  if (all.length > bound) invalid(`more than ${bound} ${key}`);
  return all;
}

export async function getTalkingConfig(signal?: AbortSignal): Promise<TalkingConfig> {
  return parseTalkingConfig(await productRequest('/v1/talking/config', { signal, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused));
}

export async function listTalkingProductions(signal?: AbortSignal): Promise<TalkingProject[]> {
  const all = await readAllPages(async (cursor) =>
    parseTalkingProjectPage(await productRequest(`/v1/talking-productions${cursor === null ? '' : `?cursor=${enc(cursor)}`}`, { signal, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused)),
  );
  return checkDistinct(all, 'projects');
}

// A retry after an unconfirmed answer passes the same id, so the service does not make a second one.
export async function createTalkingProduction(title: string, id = newRequestId()): Promise<TalkingProject> {
  const sent = { id, title };
  return parseCreatedTalkingProject(await productRequest('/v1/talking-productions', { body: sent, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused), sent);
}

export interface PresenterImage {
  id: string;
  label: string;
  default: boolean;
  name: string;
  // A segment or a generated version uses it, so it stays with its presenter.
  inUse: boolean;
}

export interface Presenter {
  id: string;
  name: string;
  // What the presenter looks like, searched with the name.
  features: string;
  scope: 'personal' | 'organization';
  revision: number;
  voice: string;
  images: PresenterImage[];
}

function parsePresenter(p: unknown): Presenter {
  const r = record(p, 'presenter');
  return {
    id: str(r.id, 'presenter id', 200),
    name: str(r.name, 'presenter name', 200),
    features: typeof r.features === 'string' ? r.features : '',
    scope: r.scope === 'organization' ? 'organization' as const : 'personal' as const,
    revision: typeof r.revision === 'number' ? r.revision : 0,
    voice: typeof r.voice === 'string' ? r.voice : '',
    images: list(r.images, 'images', 50).map((i) => {
      const x = record(i, 'image');
      return { id: str(x.id, 'image id', 200), label: str(x.label, 'image label', 200), default: x.default === true, name: typeof x.name === 'string' ? x.name : '', inUse: x.inUse === true };
    }),
  };
}

export async function listPresenters(signal?: AbortSignal): Promise<Presenter[]> {
  return checkDistinct(await readTalkingList('/v1/talking/presenters', 'presenters', 1000, parsePresenter, signal), 'presenters');
}

// Images go up with the digest the page computed; the answer must repeat digest and size.
export async function uploadTalkingFile(project: string, file: File): Promise<TalkingAsset> {
  const bytes = await file.arrayBuffer();
  const sha256 = await sha256Hex(bytes);
  const answer = await productRequest(`/v1/talking/uploads/${enc(project)}`, {
    body: new Blob([bytes]),
    headers: { 'Content-Type': file.type || 'application/octet-stream', 'X-Kelvanto-File-Name': enc(file.name), 'X-Kelvanto-Content-Sha256': sha256 },
    timeoutMs: uploadTimeLimit(file.size),
  }).then(unlessRefused);
  return parseUploadAnswer(answer, { sha256, size: file.size });
}

// A presenter delete names the revision it removes; the answer must be exactly the next one.
export async function deletePresenter(id: string, expectedRevision: number): Promise<void> {
  parseDeleteAnswer(await productRequest(`/v1/talking/presenters/${enc(id)}/delete`, { body: { expectedRevision }, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused), id, expectedRevision, true);
}

export interface PresenterSave {
  // Sent again unchanged by a retry, so the service applies the save once.
  requestId: string;
  // A change names the presenter and the revision it was read at; without them a new one is made.
  id?: string;
  expectedRevision?: number;
  name: string;
  features: string;
  voice: string;
  images: Array<{ assetId: string; label: string; default: boolean; name: string }>;
}

export async function savePresenter(input: PresenterSave): Promise<Presenter> {
  const body = record(await productRequest('/v1/talking/presenters', { body: input, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused), 'answer');
  if (body.requestId !== undefined && body.requestId !== input.requestId) invalid('the save answers another request');
  const saved = parsePresenter(body.presenter);
  if (saved.name !== input.name || (input.id !== undefined && saved.id !== input.id)) invalid('the saved presenter is another one');
  return saved;
}

export interface WorkspaceAnswer {
  revision: number;
  segments: unknown[];
}

export async function getWorkspace(project: string): Promise<WorkspaceAnswer> {
  const ws = record(record(await productRequest(`/v1/talking/projects/${enc(project)}/workspace`, { timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused), 'answer').workspace, 'workspace');
  if (ws.projectId !== project || typeof ws.revision !== 'number') invalid('the workspace answers another project');
  return { revision: ws.revision, segments: list(ws.segments, 'segments', 1000) };
}

export async function saveWorkspace(project: string, expectedRevision: number, segments: unknown[]): Promise<number> {
  const ws = record(record(await productRequest(`/v1/talking/projects/${enc(project)}/workspace`, { body: { expectedRevision, segments }, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused), 'answer').workspace, 'workspace');
  if (ws.projectId !== project || ws.revision !== expectedRevision + 1) invalid('the workspace save does not match');
  return ws.revision as number;
}

// A stored file of a talking production and what its bytes must be.
export interface TalkingMedia {
  assetId: string;
  record: MediaRecord;
}

function parseTalkingMedia(value: unknown, what: string): TalkingMedia {
  const r = record(value, what);
  const bytes = typeof r.bytes === 'number' && Number.isFinite(r.bytes) ? r.bytes : invalid(`the ${what} size is missing`);
  return { assetId: str(r.assetId, 'asset id', 200), record: { bytes, mimeType: str(r.mimeType, 'type', 100), sha256: typeof r.sha256 === 'string' ? r.sha256 : null } };
}

function optionalMedia(value: unknown, what: string): TalkingMedia | null {
  return value === undefined || value === null ? null : parseTalkingMedia(value, what);
}

export interface TalkingOperation {
  id: string;
  kind: 'segment' | 'compose';
  segmentId: string;
  state: string;
  // What a finished operation made: the video and the narration audio.
  video: TalkingMedia | null;
  audio: TalkingMedia | null;
  credits?: Credits;
  // The request id it was submitted with, when the service lists it.
  requestId?: string;
}

function parseTalkingOperation(value: unknown): TalkingOperation {
  const r = record(value, 'operation');
  if (r.kind !== 'segment' && r.kind !== 'compose') invalid('unknown operation kind');
  return {
    id: str(r.id, 'operation id', 200), kind: r.kind, segmentId: typeof r.segmentId === 'string' ? r.segmentId : '', state: str(r.state, 'state', 40),
    video: optionalMedia(r.video, 'video'), audio: optionalMedia(r.audio, 'audio'), credits: parseCredits(r.credits),
    ...(r.requestId === undefined || r.requestId === null ? {} : { requestId: str(r.requestId, 'request id', 200) }),
  };
}

export interface TalkingSubmission {
  kind: 'segment' | 'compose';
  segmentId?: string;
  segment?: unknown;
  versions?: string[];
}

// A retry after an answer that never came sends the same request id, so the service starts (and
// charges) the operation once.
export async function submitTalkingOperation(project: string, submission: TalkingSubmission, requestId: string): Promise<TalkingOperation> {
  const answer = record(record(await productRequest(`/v1/talking/projects/${enc(project)}/operations`, { body: { ...submission, requestId }, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused), 'answer').operation, 'operation');
  if (answer.requestId !== undefined && answer.requestId !== requestId) invalid('the operation answers another request');
  const op = parseTalkingOperation(answer);
  if (op.kind !== submission.kind || (submission.segmentId !== undefined && op.segmentId !== submission.segmentId)) invalid('the operation answers another request');
  return op;
}

// Confirms an operation awaiting confirmation, or stops it; the answer must be that operation.
export async function actOnTalkingOperation(id: string, action: 'confirm' | 'stop'): Promise<TalkingOperation> {
  const op = parseTalkingOperation(record(await productRequest(`/v1/talking/operations/${enc(id)}/${action}`, { body: {}, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused), 'answer').operation);
  if (op.id !== id) invalid('the answer is about another operation');
  return op;
}

export async function getTalkingOperations(project: string, signal?: AbortSignal): Promise<TalkingOperation[]> {
  return checkDistinct(await readTalkingList(`/v1/talking/projects/${enc(project)}/operations`, 'operations', 10_000, parseTalkingOperation, signal), 'operations');
}

export interface Version extends TalkingMedia {
  id: string;
  segmentId: string;
  width: number;
  height: number;
  // The segment as it was when this version was generated.
  inputs: Segment | null;
}

function parseVersion(value: unknown): Version {
  const r = record(value, 'version');
  const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : invalid('a version size is missing'));
  return {
    ...parseTalkingMedia(r, 'version'), id: str(r.id, 'version id', 200), segmentId: str(r.segmentId, 'segment id', 200), width: n(r.width), height: n(r.height),
    inputs: asSegment(r.inputs),
  };
}

export async function getVersions(project: string): Promise<Version[]> {
  return checkDistinct(await readTalkingList(`/v1/talking/projects/${enc(project)}/versions`, 'versions', 10_000, parseVersion), 'versions');
}

export interface Composition {
  id: string;
  state: string;
  video: Version | null;
  audio: TalkingMedia | null;
}

export async function getCompositions(project: string): Promise<Composition[]> {
  return readTalkingList(`/v1/talking/projects/${enc(project)}/compositions`, 'compositions', 1000, (c) => {
    const r = record(c, 'composition');
    return { id: str(r.id, 'composition id', 200), state: str(r.state, 'state', 40), video: r.video === undefined ? null : parseVersion(r.video), audio: optionalMedia(r.audio, 'audio') };
  });
}

export function talkingContentPath(assetId: string): string {
  return `/v1/talking/assets/${enc(assetId)}/content`;
}

// A talking asset's record; the answer must name the asset asked for.
export async function getTalkingAsset(id: string): Promise<TalkingAsset> {
  const asset = parseTalkingAsset(record(await productRequest(`/v1/talking/assets/${enc(id)}`).then(unlessRefused), 'answer').asset);
  if (asset.id !== id) invalid('the answer is about another asset');
  return asset;
}

// What a generated talking video plays as: the record its content must match.
export async function talkingPlayback(id: string): Promise<Playback> {
  return checkPlayback(await productRequest(`/v1/talking/assets/${enc(id)}/playback`).then(unlessRefused), id);
}

// ---- The commercial canvas ----

export interface CanvasNode {
  id: string;
  kind: 'image' | 'video' | 'audio' | 'subject';
  label: string;
  x: number;
  y: number;
  // Media the node shows, stored by the service.
  asset?: CanvasAsset;
  // A tool applied to the node it comes from; a running one names its job, so the result reaches
  // the node however long after the save it finishes.
  edit?: CanvasEdit;
}

export interface CanvasEdit {
  tool: string;
  state: 'pending' | 'running' | 'done' | 'failed';
  jobId?: string;
}

const EDIT_STATES: readonly string[] = ['pending', 'running', 'done', 'failed'];

function parseNodeEdit(value: unknown): CanvasEdit | undefined {
  if (value === undefined || value === null) return undefined;
  const r = record(value, 'node edit');
  if (!EDIT_STATES.includes(r.state as string)) invalid('unknown edit state');
  const jobId = r.jobId === undefined || r.jobId === null ? undefined : str(r.jobId, 'edit job id', 200);
  if (r.state === 'running' && jobId === undefined) invalid('a running edit names no job');
  return { tool: str(r.tool, 'edit tool', 200), state: r.state as CanvasEdit['state'], ...(jobId !== undefined ? { jobId } : {}) };
}

function parseNodeAsset(value: unknown): CanvasAsset | undefined {
  if (value === undefined || value === null) return undefined;
  const r = record(value, 'node asset');
  const bytes = r.bytes === undefined || r.bytes === null ? null : typeof r.bytes === 'number' ? r.bytes : invalid('node asset bytes');
  const sha = r.sha256 === undefined || r.sha256 === null ? null : /^[0-9a-f]{64}$/.test(String(r.sha256)) ? String(r.sha256) : invalid('node asset sha256');
  return { assetId: str(r.assetId, 'node asset id', 200), bytes, mimeType: str(r.mimeType ?? '', 'node asset type', 100), sha256: sha };
}

export interface CanvasEdge {
  id: string;
  source: string;
  target: string;
}

export interface CanvasProject {
  id: string;
  title: string;
  revision: number;
  nodes: CanvasNode[];
  edges: CanvasEdge[];
}

const NODE_KINDS: readonly string[] = ['image', 'video', 'audio', 'subject'];

export async function getCanvasStatus(signal?: AbortSignal): Promise<CanvasStatus> {
  return parseCanvasStatus(await productRequest('/v1/commercial-canvas/status', { signal }).then(unlessRefused));
}

export async function listCanvases(signal?: AbortSignal): Promise<CanvasSummary[]> {
  return parseCanvasProjects(await productRequest('/v1/commercial-canvas/projects', { signal, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused));
}

export async function getCanvas(id: string, signal?: AbortSignal): Promise<CanvasProject> {
  const body = record(await productRequest(`/v1/commercial-canvas/projects/${enc(id)}`, { signal, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused), 'answer');
  if (body.schemaVersion !== 1) invalid('schemaVersion is not 1');
  return parseCanvasProject(body.project, id);
}

// A canvas as the service stores it (or as a board kept on this computer holds it), for `id`.
export function parseCanvasProject(value: unknown, id: string): CanvasProject {
  const p = record(value, 'project');
  if (p.id !== id || typeof p.revision !== 'number') invalid('the canvas answers another project');
  const nodes = list(p.nodes, 'nodes', 2000).map((n) => {
    const r = record(n, 'node');
    if (!NODE_KINDS.includes(r.kind as string)) invalid('unknown node kind');
    const asset = parseNodeAsset(r.asset);
    const edit = parseNodeEdit(r.edit);
    return {
      id: str(r.id, 'node id', 200), kind: r.kind as CanvasNode['kind'], label: str(r.label ?? '', 'label', 400), x: Number(r.x) || 0, y: Number(r.y) || 0,
      ...(asset ? { asset } : {}), ...(edit ? { edit } : {}),
    };
  });
  const edges = list(p.edges, 'edges', 4000).map((e) => {
    const r = record(e, 'edge');
    return { id: str(r.id, 'edge id', 200), source: str(r.source, 'edge source', 200), target: str(r.target, 'edge target', 200) };
  });
  return { id, title: str(p.title ?? '', 'title', 200), revision: p.revision as number, nodes: checkDistinct(nodes, 'nodes'), edges };
}

// Answers the revision the service now holds.
// The request ids of this window's own canvas saves: their change notices are not news here.
const ownCanvasSaves = new Set<string>();
export function isOwnCanvasSave(requestId: string): boolean {
  return requestId !== '' && ownCanvasSaves.has(requestId);
}

export async function saveCanvas(project: CanvasProject): Promise<number> {
  const requestId = newRequestId();
  ownCanvasSaves.add(requestId);
  const response = await request(`/v1/commercial-canvas/projects/${enc(project.id)}`, { method: 'PUT', body: { project, requestId }, timeoutMs: ACTION_TIME_LIMIT_MS });
  if (!response.ok) throw await requestError(response);
  return parseCanvasSave(unlessRefused(await readJson(response)), { requestId, revision: project.revision + 1 });
}

// Whether the service's canvas is the board a save sent: field by field, as both are stored.
export function sameCanvas(a: CanvasProject, b: CanvasProject): boolean {
  const stored = (p: CanvasProject) => JSON.stringify([
    p.id, p.title,
    p.nodes.map((n) => [n.id, n.kind, n.label, Math.round(n.x), Math.round(n.y), n.asset ? [n.asset.assetId, n.asset.sha256] : null, n.edit ? [n.edit.tool, n.edit.state, n.edit.jobId ?? null] : null]),
    p.edges.map((e) => [e.id, e.source, e.target]),
  ]);
  return stored(a) === stored(b);
}

export function canvasMediaPath(assetId: string): string {
  return `/v1/commercial-canvas/media/${enc(assetId)}/content`;
}

// Canvas media goes up raw, named in the path and in a header; the answer names the stored asset.
export async function uploadCanvasMedia(file: File): Promise<CanvasAsset> {
  const type = file.type || 'application/octet-stream';
  const answer = await productRequest(`/v1/commercial-canvas/media/${enc(file.name)}`, {
    // The file itself: the browser streams it from disk rather than reading it into memory.
    body: file,
    headers: { 'Content-Type': type, 'X-Kelvanto-File-Name': enc(file.name) },
    timeoutMs: uploadTimeLimit(file.size),
  }).then(unlessRefused);
  return parseCanvasUpload(answer, { size: file.size, type });
}

const PREPARED_IMAGE_CAP = 32 * 1024 * 1024;

// The assistant reads canvas images as the service prepares them: a non-empty PNG.
export async function prepareAssistantImage(image: Blob, signal?: AbortSignal): Promise<Blob> {
  return mediaLane.run(async () => {
    // refusal: the answer is the prepared image's bytes, and its status is checked
    const response = await request('/v1/commercial-assistant/images/prepare', { body: image, headers: { 'Content-Type': image.type || 'application/octet-stream' }, signal });
    if (!response.ok) throw await requestError(response);
    const blob = await response.blob();
    if (blob.size > PREPARED_IMAGE_CAP) invalid('the prepared image is too large');
    return checkPreparedImage(blob);
  }, signal);
}

// ---- Short drama ----

export async function listDramaDocuments(signal?: AbortSignal): Promise<DramaDocument[]> {
  return parseDramaDocuments(await productRequest('/v1/drama/documents', { signal, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused));
}

export async function createDramaProject(title: string, aspectRatio: string, id = newRequestId()): Promise<DramaDocument> {
  const sent = { id, title, aspectRatio };
  return parseDramaProjectAnswer(await productRequest('/v1/drama/projects?response=project', { body: sent, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused), sent);
}

// Checked against the document bounds before it leaves; the answer is the next revision.
export async function saveDramaProject(doc: DramaDocument): Promise<DramaDocument> {
  checkDramaDocument(doc);
  const answer = await productRequest(`/v1/drama/projects/${enc(doc.id)}?response=document`, { method: 'PUT', body: doc, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused);
  return parseDramaProjectAnswer(answer, { id: doc.id, revision: doc.revision + 1 });
}

export async function dramaCapacity(): Promise<{ limit: number; active: number; remaining: number }> {
  return parseCapacity(await productRequest('/v1/drama/cloud/generation-capacity', { timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused));
}

export async function dramaEstimate(projectId: string): Promise<number> {
  return parseEstimate(await productRequest(`/v1/drama/generations/${enc(projectId)}/estimate`, { timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused), projectId);
}

export async function submitClips(requests: ClipRequest[]): Promise<ReturnType<typeof parseClipBatch>> {
  return parseClipBatch(await productRequest('/v1/drama/cloud/intents/clip/batch', { body: { requests }, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused), requests);
}

// Every page of a short-drama cursor list, asked with the reason the page reads it; a repeated
// cursor is an invalid answer, not a loop.
export async function readDramaPages<T>(
  path: string,
  query: Record<string, string | undefined>,
  why: string,
  parsePage: (body: unknown) => { items: T[]; nextCursor: string | null },
  signal?: AbortSignal,
): Promise<T[]> {
  return asDramaAsync(() =>
    readAllPages(async (cursor) => {
      const params = new URLSearchParams();
      for (const [key, value] of Object.entries({ ...query, cursor: cursor ?? undefined })) if (value !== undefined) params.set(key, value);
      const search = params.toString();
      return parsePage(await productRequest(search === '' ? path : `${path}?${search}`, { headers: { 'X-Kelvanto-Request-Source': why }, signal, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused));
    }),
  );
}

export async function listDramaJobs(projectId: string, why = 'call'): Promise<DramaJob[]> {
  const jobs = await readDramaPages('/v1/drama/cloud/jobs', { projectId }, why, parseDramaJobPage);
  return asDrama(() => {
    if (jobs.length > 10_000) invalid('more than 10,000 jobs');
    return checkDistinct(jobs.map(parseDramaJob), 'jobs');
  });
}

// The jobs of every short drama, with the project each belongs to.
export async function listAllDramaJobs(why = 'tasks', signal?: AbortSignal): Promise<Array<DramaJob & { projectId: string }>> {
  const jobs = await readDramaPages('/v1/drama/cloud/jobs', {}, why, parseDramaJobPage, signal);
  return asDrama(() => {
    if (jobs.length > 10_000) invalid('more than 10,000 jobs');
    return checkDistinct(jobs.map((j) => ({ ...parseDramaJob(j), projectId: typeof j.projectId === 'string' ? j.projectId : '' })), 'jobs');
  });
}

export async function deleteDramaProject(id: string, expectedRevision: number): Promise<void> {
  const answer = await productRequest(`/v1/drama/projects/${enc(id)}/delete`, { body: { expectedRevision }, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused);
  asDrama(() => parseDeleteAnswer(answer, id, expectedRevision));
}

// Starts the clip job of a generation whose estimate the user accepted.
export async function startDramaGeneration(id: string): Promise<DramaJob> {
  const answer = await productRequest(`/v1/drama/generations/${enc(id)}`, { body: {} }).then(unlessRefused);
  return asDrama(() => {
    const r = record(answer, 'answer');
    schemaV1(r);
    if (r.id !== id) invalid('the answer is about another generation');
    return parseDramaJob(record(r.job, 'job'));
  });
}

export async function deleteTalkingProduction(id: string, expectedRevision: number): Promise<void> {
  parseDeleteAnswer(await productRequest(`/v1/talking-productions/${enc(id)}/delete`, { body: { expectedRevision }, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused), id, expectedRevision);
}

export async function deleteMediaSource(id: string): Promise<void> {
  await productRequest(`/v1/media/sources/${enc(id)}`, { method: 'DELETE' }).then(unlessRefused);
}

export async function dramaPlayback(assetId: string): Promise<Playback> {
  return parsePlayback(await productRequest(`/v1/drama/cloud/assets/${enc(assetId)}/playback`).then(unlessRefused), assetId);
}

// A cloud asset's own bytes (not its playback rendition), used only when they match its record.
export async function readDramaAsset(assetId: string, expected: MediaRecord, signal?: AbortSignal): Promise<Blob> {
  return readMedia(`/v1/drama/cloud/assets/${enc(assetId)}/content`, expected, signal);
}

export function dramaPlaybackPath(assetId: string): string {
  return `/v1/drama/cloud/assets/${enc(assetId)}/playback-content`;
}
