// A task's working parts as the service keeps them: the source version of an edited artifact,
// the current round's details, the tree of delegated child tasks, the folders the task may reach,
// its connector switches, and reading an artifact (a presentation as its own bytes).
import type { PageEvents } from '../frame/pageEvents';
import { productRequest, readJson, request } from './client';
import { ProductRequestError, unlessRefused } from './errors';

type Rec = Record<string, unknown>;

function isRecord(value: unknown): value is Rec {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const sessionPath = (id: string) => `/v1/sessions/${encodeURIComponent(id)}`;

async function answerOf(response: Response): Promise<Rec> {
  // refusal: its callers read the answer's `ok`, its failure words, or hand it on through unlessRefused
  const body = await readJson(response).catch(() => null);
  return isRecord(body) ? body : {};
}

export const SOURCE_VERSION_FAILED = 'Could not select the source version.';
export const ROUND_DETAILS_FAILED = 'Could not load current round details.';

// Makes an earlier version the source that later edits of the artifact start from.
export async function selectSourceVersion(
  session: string,
  choice: { versionId: string; historical: boolean; replacement?: string },
): Promise<void> {
  const body: Rec = { version_id: choice.versionId, historical: choice.historical };
  if (choice.replacement !== undefined) body.replacement = choice.replacement;
  const response = await request(`${sessionPath(session)}/artifacts/edit-source`, { body });
  const answer = await answerOf(response);
  if (response.ok && answer.ok === true) return;
  const error = typeof answer.error === 'string' && answer.error !== '' ? answer.error : SOURCE_VERSION_FAILED;
  throw new ProductRequestError({ status: response.status, message: error, code: typeof answer.code === 'string' ? answer.code : '' });
}

export async function getRoundDetails(session: string, signal?: AbortSignal): Promise<Rec> {
  const response = await request(`${sessionPath(session)}/task-context`, { signal });
  if (!response.ok) throw new ProductRequestError({ status: response.status, message: ROUND_DETAILS_FAILED });
  const body = unlessRefused(await readJson(response).catch(() => null));
  if (!isRecord(body)) throw new ProductRequestError({ status: 0, message: ROUND_DETAILS_FAILED, code: 'round_details_invalid' });
  return body;
}

// ---- The task tree: each call fails with the body's `detail` or "{operation} failed: {status}".

export type TaskTreeOperation = 'task tree' | 'task cancellation' | 'task follow-up' | 'child transcript' | 'task change apply';

async function treeCall(operation: TaskTreeOperation, path: string, options: { body?: unknown; signal?: AbortSignal } = {}): Promise<Rec> {
  const response = await request(path, { method: options.body === undefined ? 'GET' : 'POST', ...options });
  const answer = await answerOf(response);
  if (response.ok) return unlessRefused(answer);
  const detail = typeof answer.detail === 'string' && answer.detail !== '' ? answer.detail : `${operation} failed: ${response.status}`;
  throw new ProductRequestError({ status: response.status, message: detail, code: typeof answer.code === 'string' ? answer.code : '' });
}

const nodePath = (session: string, node: string) => `${sessionPath(session)}/task-tree/${encodeURIComponent(node)}`;

// The tree document; only one that says it is a task tree is taken as one.
export async function getTaskTree(session: string, signal?: AbortSignal): Promise<Rec> {
  const tree = await treeCall('task tree', `${sessionPath(session)}/task-tree`, { signal });
  if (tree.schema !== 'kelvanto.task-tree') throw new ProductRequestError({ status: 0, message: 'Invalid task tree', code: 'task_tree_invalid' });
  return tree;
}

export function cancelTaskNode(session: string, node: string, cascade = true): Promise<Rec> {
  return treeCall('task cancellation', `${nodePath(session, node)}/cancel`, { body: { cascade } });
}

export function followUpTaskNode(session: string, node: string, message: string): Promise<Rec> {
  return treeCall('task follow-up', `${nodePath(session, node)}/follow-up`, { body: { message } });
}

export function getChildTranscript(session: string, node: string, signal?: AbortSignal): Promise<Rec> {
  return treeCall('child transcript', `${nodePath(session, node)}/transcript`, { signal });
}

export function applyTaskChange(session: string, node: string): Promise<Rec> {
  return treeCall('task change apply', `${nodePath(session, node)}/apply`, { body: {} });
}

// ---- Folders the task may reach; every change tells the views that show them.

export interface SessionRoot {
  path: string;
  writable: boolean;
}

function readRoots(body: unknown): SessionRoot[] {
  const list = isRecord(body) && Array.isArray(body.roots) ? body.roots : [];
  return list
    .map((r) => (typeof r === 'string' ? { path: r, writable: false } : isRecord(r) ? { path: typeof r.path === 'string' ? r.path : '', writable: r.writable === true } : null))
    .filter((r): r is SessionRoot => r !== null && r.path !== '');
}

export async function getSessionRoots(session: string, signal?: AbortSignal): Promise<SessionRoot[]> {
  return readRoots(await productRequest(`${sessionPath(session)}/roots`, { signal }).then(unlessRefused));
}

export async function addSessionRoot(session: string, root: SessionRoot, events: PageEvents): Promise<SessionRoot[]> {
  const roots = readRoots(await productRequest(`${sessionPath(session)}/roots`, { body: { path: root.path, writable: root.writable } }).then(unlessRefused));
  events.emit('kelvanto:roots-changed', session);
  return roots;
}

export async function removeSessionRoot(session: string, path: string, events: PageEvents): Promise<SessionRoot[]> {
  const roots = readRoots(await productRequest(`${sessionPath(session)}/roots?path=${encodeURIComponent(path)}`, { method: 'DELETE' }).then(unlessRefused));
  events.emit('kelvanto:roots-changed', session);
  return roots;
}

// ---- Per-session connector switches.

export async function getSessionConnections(session: string, persona?: string, signal?: AbortSignal): Promise<Rec> {
  const query = persona ? `?persona=${encodeURIComponent(persona)}` : '';
  const body = await productRequest<unknown>(`${sessionPath(session)}/connections${query}`, { signal }).then(unlessRefused);
  return isRecord(body) ? body : {};
}

export async function setSessionConnection(session: string, change: { connector: string; enabled: boolean; clear?: boolean }): Promise<Rec> {
  const body: Rec = { connector: change.connector, enabled: change.enabled };
  if (change.clear !== undefined) body.clear = change.clear;
  const answer = await productRequest<unknown>(`${sessionPath(session)}/connections`, { body }).then(unlessRefused);
  return isRecord(answer) ? answer : {};
}

// ---- Reading an artifact's content.

export const PRESENTATION_TYPE = 'application/vnd.openxmlformats-officedocument.presentationml.presentation';

export type ArtifactContent = { kind: 'record'; record: Rec } | { kind: 'presentation'; blob: Blob };

// A presentation is read through its own route, and comes back as its bytes when the service
// answers with the presentation type; Word and Excel files are read as their structure unless
// the full content is asked for.
export async function readArtifactContent(session: string, path: string, options: { full?: boolean; signal?: AbortSignal } = {}): Promise<ArtifactContent> {
  const presentation = /\.pptx$/i.test(path);
  const structure = !presentation && !options.full && /\.(docx|xlsx)$/i.test(path) ? '&preview=structure' : '';
  const route = presentation ? 'presentation' : 'read';
  const response = await request(`${sessionPath(session)}/artifacts/${route}?path=${encodeURIComponent(path)}${structure}`, { signal: options.signal });
  if (!response.ok) {
    const answer = await answerOf(response);
    const message = [answer.error, answer.detail, answer.message].find((m): m is string => typeof m === 'string' && m !== '');
    throw new ProductRequestError({ status: response.status, message: message ?? `Product request failed: ${response.status}` });
  }
  const type = (response.headers.get('Content-Type') ?? '').split(';')[0]!.trim().toLowerCase();
  if (presentation && type === PRESENTATION_TYPE) return { kind: 'presentation', blob: new Blob([await response.arrayBuffer()], { type: PRESENTATION_TYPE }) };
  const body = unlessRefused(await readJson(response).catch(() => null));
  if (!isRecord(body)) throw new ProductRequestError({ status: 0, message: 'Could not load this result.', code: 'artifact_response_invalid' });
  return { kind: 'record', record: body };
}
