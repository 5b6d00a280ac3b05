// What Media Studio keeps on this computer between openings: unsaved talking storyboards, the
// cover thumbnails of talking productions, the canvas open in this window and the short-drama
// and canvas requests still waiting for their answer. A stored value that cannot be read counts
// as nothing stored.
import { currentIdentity } from '../../api/client';
import { forgetKept, holdKept, keepReceipt, keptId, keptReceipt, readKeptRecord, sendKept, writeKeptRecord, type KeptScope } from '../../api/keptRequest';
import { keepStoredEntry, readStoredEntries, readStoredJson, removeStored, safeSessionStorage, writeStored } from '../../platform/storage';
import { asSegment, type Segment } from './rules';
import { parseDramaDocument, type DramaDocument } from './validate';
import { parseCanvasProject, type CanvasProject } from './mediaApi';

export const TALKING_DRAFTS_KEY = 'kelvanto:talking-workspaces:v1';
export const TALKING_COVERS_KEY = 'kelvanto:talking-production-covers:v1';
export const CANVAS_WINDOW_KEY = 'kelvanto:commercial-canvas-window:v1';
export const CANVAS_UNSAVED_KEY = 'kelvanto:commercial-canvas-unsaved:v1';
export const DRAMA_REQUESTS_KEY = 'kelvanto:drama-requests:v1';
export const COMPOSES_KEY = 'kelvanto:drama-composes:v1';
export const CLIP_BATCHES_KEY = 'kelvanto:drama-clip-batches:v1';
export const CLIP_INTENTS_KEY = 'kelvanto:drama-clips:v1';
export const DRAMA_DRAFTS_KEY = 'kelvanto:drama-drafts:v1';
export const CANVAS_REQUESTS_KEY = 'kelvanto:canvas-edit-requests:v1';
export const CANVAS_STARTS_KEY = 'kelvanto:canvas-edit-starts:v1';
export const SUBJECT_REQUESTS_KEY = 'kelvanto:subject-requests:v1';
export const PRODUCTION_REQUESTS_KEY = 'kelvanto:production-requests:v1';
export const TOOL_RUNS_KEY = 'kelvanto:tool-runs:v1';
export const TOOL_STARTS_KEY = 'kelvanto:tool-starts:v1';

// Enough for the productions a user works on; the least recently touched go first.
const MAX_ENTRIES = 50;
const MAX_THUMBNAIL_CHARS = 200_000;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const entries = (key: string, store?: Storage | null) => readStoredEntries(key, store);

function keep(key: string, map: Map<string, unknown>, id: string, value: unknown | null, store?: Storage | null): void {
  keepStoredEntry(key, map, id, value, store, MAX_ENTRIES);
}

// A storyboard as last edited here, with the service revision it was based on, and the storyboards
// sent as saves from that revision whose answers never came (as their texts).
export interface TalkingDraft {
  revision: number;
  segments: Segment[];
  sent?: string[];
}

export function readTalkingDraft(productionId: string): TalkingDraft | null {
  const draft = entries(TALKING_DRAFTS_KEY).get(productionId);
  if (!isRecord(draft) || typeof draft.revision !== 'number' || !Array.isArray(draft.segments)) return null;
  const segments = draft.segments.map(asSegment).filter((s): s is Segment => s !== null);
  const sent = Array.isArray(draft.sent) ? draft.sent.filter((x): x is string => typeof x === 'string') : [];
  return segments.length > 0 ? { revision: draft.revision, segments, sent } : null;
}

export function writeTalkingDraft(productionId: string, draft: TalkingDraft): void {
  keep(TALKING_DRAFTS_KEY, entries(TALKING_DRAFTS_KEY), productionId, draft);
}

// A deleted production leaves nothing behind here.
export function forgetTalkingProduction(productionId: string): void {
  for (const key of [TALKING_DRAFTS_KEY, TALKING_COVERS_KEY]) {
    const map = entries(key);
    if (map.has(productionId)) keep(key, map, productionId, null);
  }
}

// A production's thumbnail (an image data URL) belongs to the cover asset it was taken from.
export function readCoverThumbnail(productionId: string, assetId: string): string | null {
  const cover = entries(TALKING_COVERS_KEY).get(productionId);
  if (!isRecord(cover) || cover.assetId !== assetId || typeof cover.image !== 'string') return null;
  return cover.image.startsWith('data:image/') ? cover.image : null;
}

export function writeCoverThumbnail(productionId: string, assetId: string, image: string): void {
  if (!image.startsWith('data:image/') || image.length > MAX_THUMBNAIL_CHARS) return;
  keep(TALKING_COVERS_KEY, entries(TALKING_COVERS_KEY), productionId, { assetId, image });
}

// The canvas area open in this window for an account; `projectId` empty: its list of canvases.
export function readCanvasWindow(account: string): { projectId: string } | null {
  const stored = readStoredJson(CANVAS_WINDOW_KEY, safeSessionStorage());
  if (!isRecord(stored) || stored.account !== account || typeof stored.projectId !== 'string') return null;
  return { projectId: stored.projectId };
}

export function writeCanvasWindow(account: string, projectId: string): void {
  writeStored(CANVAS_WINDOW_KEY, JSON.stringify({ account, projectId }), safeSessionStorage());
}

export function clearCanvasWindow(): void {
  removeStored(CANVAS_WINDOW_KEY, safeSessionStorage());
}

// The canvas board an account had unsaved when it was left (signed out, another account, the
// window closed), kept under that account only, to be offered back when it returns. One a board.
export function readUnsavedBoard(account: string): CanvasProject | null {
  const kept = entries(CANVAS_UNSAVED_KEY).get(account);
  if (account === '' || !isRecord(kept) || typeof kept.id !== 'string') return null;
  try {
    return parseCanvasProject(kept, kept.id);
  } catch {
    return null;
  }
}

export function writeUnsavedBoard(account: string, board: CanvasProject | null): void {
  const map = entries(CANVAS_UNSAVED_KEY);
  if (account !== '' && (board !== null || map.has(account))) keep(CANVAS_UNSAVED_KEY, map, account, board);
}

// A short drama as last edited here and not saved, on the revision it was based on: closing the
// drama or the studio keeps it; when the service has since saved another revision, the user
// chooses between the two.
// Kept by account and drama: another account on this computer never sees it, nor replaces it.
const ownKey = (dramaId: string, account = currentIdentity()) => `${account}\n${dramaId}`;

export function readDramaDraft(dramaId: string): DramaDocument | null {
  try {
    const draft = parseDramaDocument(entries(DRAMA_DRAFTS_KEY).get(ownKey(dramaId)));
    return draft.id === dramaId ? draft : null;
  } catch {
    return null;
  }
}

export function writeDramaDraft(dramaId: string, draft: DramaDocument | null): void {
  const map = entries(DRAMA_DRAFTS_KEY);
  if (draft !== null || map.has(ownKey(dramaId))) keep(DRAMA_DRAFTS_KEY, map, ownKey(dramaId), draft);
}

// ---- Short-drama requests whose answer has not come ----
// Kept in the local store, per account and drama, so that closing the drama, reloading or
// restarting and coming back still sends a retry with the same ids, and the same receipt is never
// paid twice.

export interface PendingCompose {
  productionId: string;
  selections: Array<{ segmentId: string; assetId: string }>;
  // Empty until the estimate was accepted and the compose sent.
  receipt: string;
  maximum: number;
  // The production's film when the compose was sent: another one listed since is the film this
  // compose made, its answer lost.
  film: string;
}

// A clip request an earlier version of the page kept (`known`, what the segment listed then, is only
// checked as part of such a record).
interface PendingClip {
  id: string;
  known: string[];
}

interface DramaRequests {
  clips: Record<string, PendingClip>;
  compose: PendingCompose | null;
}

const isText = (v: unknown): v is string => typeof v === 'string' && v !== '' && v.length <= 200;

function asPendingCompose(v: unknown): PendingCompose | null {
  if (!isRecord(v) || !isText(v.productionId) || typeof v.receipt !== 'string' || typeof v.maximum !== 'number' || typeof v.film !== 'string' || !Array.isArray(v.selections)) return null;
  const selections = v.selections.filter((s): s is { segmentId: string; assetId: string } => isRecord(s) && isText(s.segmentId) && isText(s.assetId));
  if (selections.length !== v.selections.length) return null;
  return { productionId: v.productionId, selections: selections.map((s) => ({ segmentId: s.segmentId, assetId: s.assetId })), receipt: v.receipt, maximum: v.maximum, film: v.film };
}

// Requests whose answer has not come, kept for the window by account and owner (see keptRequest).
// `account`: the account the request was sent for, which an answer coming after another account
// signed in still belongs to.
const readRequests = readKeptRecord;
const writeRequests = writeKeptRecord;

function readDramaRequests(projectId: string, account: string): DramaRequests {
  const stored = readRequests(DRAMA_REQUESTS_KEY, projectId, account);
  if (!isRecord(stored)) return { clips: {}, compose: null };
  const clips: Record<string, PendingClip> = {};
  for (const [key, v] of isRecord(stored.clips) ? Object.entries(stored.clips) : []) {
    if (isRecord(v) && isText(v.id) && Array.isArray(v.known) && v.known.every(isText)) clips[key] = { id: v.id, known: v.known };
  }
  return { clips, compose: asPendingCompose(stored.compose) };
}

function writeDramaRequests(projectId: string, next: DramaRequests, account: string): void {
  const empty = Object.keys(next.clips).length === 0 && next.compose === null;
  writeRequests(DRAMA_REQUESTS_KEY, projectId, empty ? null : next, account);
}

// The request id of each canvas edit whose start was not answered, by node: a reload or another
// opening of the canvas runs the same edit again, never a second paid one.
export function readCanvasEditRequests(canvasId: string, account = currentIdentity()): Map<string, string> {
  const stored = readRequests(CANVAS_REQUESTS_KEY, canvasId, account);
  return new Map(isRecord(stored) ? Object.entries(stored).filter((e): e is [string, string] => isText(e[1])) : []);
}

export function writeCanvasEditRequests(canvasId: string, requests: Map<string, string>, account = currentIdentity()): void {
  writeRequests(CANVAS_REQUESTS_KEY, canvasId, requests.size === 0 ? null : Object.fromEntries(requests), account);
}

// Clip ids an earlier version of the page kept for this computer's account are held as the
// segments' own kept ids, once, so a clip whose answer was lost then is still asked again as the
// same request; the old record is then dropped.
export function adoptClipRequests(projectId: string, scopeOf: (segmentId: string) => KeptScope): void {
  const account = currentIdentity();
  const requests = readDramaRequests(projectId, account);
  const clips = Object.entries(requests.clips);
  if (clips.length === 0) return;
  for (const [key, clip] of clips) {
    // Kept as "{segment}@{n}": the segment is all that names the clip now.
    const at = key.lastIndexOf('@');
    const scope = scopeOf(at > 0 ? key.slice(0, at) : key);
    if (keptId(scope) === null) holdKept(scope, clip.id);
  }
  writeDramaRequests(projectId, { ...requests, clips: {} }, account);
}

// The film compose not answered yet, as its kept order was sent with (see keptReceipt): its
// production, the clips chosen and the receipt it carries.
export function readPendingCompose(scope: KeptScope): PendingCompose | null {
  return asPendingCompose(keptReceipt(scope));
}

// A compose an earlier version of the page kept in its own record is kept with the film's order,
// once: sent again, it is the same receipt. The old record is then dropped.
export function adoptPendingCompose(projectId: string, scope: KeptScope): void {
  const account = currentIdentity();
  const requests = readDramaRequests(projectId, account);
  const compose = requests.compose;
  if (compose === null) return;
  if (compose.receipt !== '' && keptReceipt(scope) === null) {
    if (keptId(scope) === null) holdKept(scope, crypto.randomUUID());
    keepReceipt(scope, compose);
  }
  writeDramaRequests(projectId, { ...requests, compose: null }, account);
}

// The id of each draft subject image and subject registration whose answer has not come, by what it
// asks for: a reload or another opening of the drama asks again with the same id, never for a
// second paid one.
export type SubjectRequestKind = 'draft' | 'registration';

export const subjectScope = (kind: SubjectRequestKind, key: string, account = currentIdentity()): KeptScope => ({ store: SUBJECT_REQUESTS_KEY, kind, key, account });

export function sameSubjectRequest<T>(kind: SubjectRequestKind, key: string, send: (id: string) => Promise<T>): Promise<T> {
  return sendKept(subjectScope(kind, key), send);
}

export function readSubjectRequest(kind: SubjectRequestKind, key: string): string | null {
  return keptId(subjectScope(kind, key));
}

export function writeSubjectRequest(kind: SubjectRequestKind, key: string, id: string | null): void {
  if (id === null) forgetKept(subjectScope(kind, key));
  else holdKept(subjectScope(kind, key), id);
}

// The id of a new production whose creation was not confirmed, by the form it was sent from
// (kind, name, aspect ratio), and of each talking operation submitted and not answered, by what it
// asks: sent again, after a reload too, it is the same request and the service makes it once.
// `account`: the one the request was sent for.
export type ProductionRequestKind = 'creation' | 'talking-operation';

export const productionScope = (kind: ProductionRequestKind, key: string, account = currentIdentity()): KeptScope => ({ store: PRODUCTION_REQUESTS_KEY, kind, key, account });

export function readProductionRequest(kind: ProductionRequestKind, key: string, account = currentIdentity()): string | null {
  return keptId(productionScope(kind, key, account));
}

export function sameProductionRequest<T>(kind: ProductionRequestKind, key: string, send: (id: string) => Promise<T>, account = currentIdentity()): Promise<T> {
  return sendKept(productionScope(kind, key, account), send);
}

// A quick-tool run whose job was not confirmed, by tool: the file (by name, size and time), its
// uploaded source and the job's request id once sent (empty before), and the job once made. Choosing the same file again,
// after leaving the tool or reloading, is the same run: no second upload, no second paid job.
export interface ToolRun {
  file: string;
  sourceId: string;
  requestId: string;
  jobId: string;
}

export function readToolRun(toolId: string, account = currentIdentity()): ToolRun | null {
  const v = readRequests(TOOL_RUNS_KEY, toolId, account);
  if (!isRecord(v) || typeof v.file !== 'string' || typeof v.requestId !== 'string' || typeof v.sourceId !== 'string' || typeof v.jobId !== 'string') return null;
  return { file: v.file, sourceId: v.sourceId, requestId: v.requestId, jobId: v.jobId };
}

export function writeToolRun(toolId: string, run: ToolRun | null, account = currentIdentity()): void {
  writeRequests(TOOL_RUNS_KEY, toolId, run === null ? null : { ...run }, account);
}

// What each paid request was first sent with (a drama's revision, a talking segment's inputs), by
// request id, kept on this computer beside the kept ids, so that a page loaded afresh still tells
// an answer made from what was sent before a saved change. Per account and owner (a production);
// the oldest go once more than FIRST_SENT_KEPT are kept, long after their requests were settled.
const FIRST_SENT_KEY = 'kelvanto:first-sent:v1';
const FIRST_SENT_KEPT = 200;

// What request `id` was first sent with: `now` when it is sent the first time (and kept so).
export function keepFirstSent(owner: string, id: string, now: string, account = currentIdentity()): string {
  const stored = readKeptRecord(FIRST_SENT_KEY, owner, account);
  const kept = Object.entries(isRecord(stored) ? stored : {}).filter((e): e is [string, string] => typeof e[1] === 'string');
  const first = kept.find(([known]) => known === id)?.[1];
  if (first !== undefined) return first;
  writeKeptRecord(FIRST_SENT_KEY, owner, Object.fromEntries([...kept, [id, now]].slice(-FIRST_SENT_KEPT)), account);
  return now;
}
