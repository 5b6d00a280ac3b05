// What the Marketing center asks the local service, each answer checked before it is used.
import { mediaRead, productRequest } from '../../api/client';
import { ProductRequestError, unlessRefused } from '../../api/errors';
import { keptTimeLimit } from '../../api/keptRequest';
import { isCapture, type Capture } from '../../native/marketingBrowser';
import { currentRecords, EXPORT_ALL_FAILED, EXPORT_ALL_LIMIT, type OperationRecord } from './rules';

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

const enc = encodeURIComponent;

export interface Reminder {
  id: string;
  title: string;
  due: string;
}

export interface Operations {
  records: OperationRecord[];
  reminders: Reminder[];
}

export const MISSING_RECORDS = 'Missing marketing records';

export function parseOperations(body: unknown): Operations {
  if (!isRecord(body) || !Array.isArray(body.records)) throw new Error(MISSING_RECORDS);
  const reminders = Array.isArray(body.reminders)
    ? body.reminders.filter(isRecord).map((r) => ({ id: text(r.id), title: text(r.title), due: text(r.due) })).filter((r) => r.id !== '')
    : [];
  return { records: currentRecords(body.records), reminders };
}

export async function getOperations(signal?: AbortSignal): Promise<Operations> {
  return parseOperations(await productRequest('/v1/marketing/operations', { signal }).then(unlessRefused));
}

// A save posts the changes with the proposal they came from; the answer is the new state.
export async function saveOperations(changes: Array<Record<string, unknown>>, proposal: unknown = null): Promise<Operations> {
  return parseOperations(await productRequest('/v1/marketing/operations', { method: 'POST', body: { changes, proposal } }).then(unlessRefused));
}

export interface AnalyticsPlatform {
  id: string;
  // "ad": an advertising connector of the company.
  kind: 'account' | 'store' | 'ad';
  platform: string;
  name: string;
  connected: boolean;
}

export interface Analytics {
  platforms: AnalyticsPlatform[];
  captures: Capture[];
  signOutStates: Record<string, string>;
  history: Capture[];
}

// Whether a capture is of this account or store: two accounts of one platform keep their own
// figures. A capture names its account by id when the service gives one, else by name.
export function captureOf(account: AnalyticsPlatform, capture: Capture): boolean {
  if (capture.platform !== account.platform) return false;
  const id = text(capture.account_id);
  if (id !== '') return id === account.id;
  return account.name === '' || capture.name === account.name;
}

export const ANALYTICS_UNAVAILABLE = 'Company analytics are unavailable right now. Ask your administrator to check the marketing service.';

export function parseAnalytics(body: unknown): Analytics {
  if (!isRecord(body) || !Array.isArray(body.platforms) || !Array.isArray(body.captures)) throw new Error('Invalid analytics response');
  const platforms = body.platforms.filter(isRecord).flatMap((p): AnalyticsPlatform[] =>
    text(p.id) === '' ? [] : [{ id: text(p.id), kind: p.kind === 'store' || p.kind === 'ad' ? p.kind : 'account', platform: text(p.platform) || text(p.id), name: text(p.name), connected: p.connected === true }],
  );
  const signOutStates: Record<string, string> = {};
  if (isRecord(body.signOutStates)) for (const [k, v] of Object.entries(body.signOutStates)) if (typeof v === 'string') signOutStates[k] = v;
  return {
    platforms,
    captures: body.captures.filter(isCapture),
    signOutStates,
    history: Array.isArray(body.history) ? body.history.filter(isCapture) : [],
  };
}

// A 503 is the company-analytics-unavailable state, kept apart from other failures.
export async function getAnalytics(history: boolean, signal?: AbortSignal): Promise<Analytics | 'unavailable'> {
  try {
    return parseAnalytics(await productRequest(`/v1/marketing/analytics${history ? '?history=1' : ''}`, { signal }).then(unlessRefused));
  } catch (error) {
    if (error instanceof ProductRequestError && error.status === 503) return 'unavailable';
    throw error;
  }
}

export interface PresenterAccess {
  installed: boolean;
  assigned: boolean;
}

export async function getPresenterAccess(signal?: AbortSignal): Promise<PresenterAccess> {
  const body = await productRequest('/v1/marketing/presenter-access', { signal }).then(unlessRefused);
  if (!isRecord(body)) throw new Error('Invalid presenter access response');
  return { installed: body.installation === 'installed', assigned: body.assigned === true };
}

export async function prepareAnalysis(source: { source_id: string } | { reference_url: string }): Promise<Record<string, unknown>> {
  const body = await productRequest('/v1/marketing/studio/analysis/prepare', { method: 'POST', body: source }).then(unlessRefused);
  if (!isRecord(body)) throw new Error('Invalid analysis preparation response');
  return body;
}

// A task's references go over in the time limit of their size.
export const handOverLimit = (references: unknown[]) => keptTimeLimit(JSON.stringify(references).length);

// Given up after that limit: the center keeps the references to hand over again.
export async function postReferences(session: string, references: unknown[], creationType: string, creationEntry: string): Promise<unknown[]> {
  const body = await productRequest(`/v1/marketing/references/${enc(session)}`, {
    method: 'POST',
    timeoutMs: handOverLimit(references),
    body: { references, creation_type: creationType, creation_entry: creationEntry },
  }).then(unlessRefused);
  return isRecord(body) && Array.isArray(body.references) ? body.references : [];
}

export interface TaskReferences {
  references: unknown[];
  // The service's run of the task's creation, as it reports it ("prepared", …); empty when none.
  run: string;
  creationType: string;
}

export async function getReferences(session: string, signal?: AbortSignal): Promise<TaskReferences> {
  const body = await productRequest(`/v1/marketing/references/${enc(session)}`, { signal }).then(unlessRefused);
  if (!isRecord(body)) throw new Error('Invalid references response');
  const run = isRecord(body.run) ? body.run : {};
  return { references: Array.isArray(body.references) ? body.references : [], run: text(run.state), creationType: text(run.creation_type) };
}

export interface Artifact {
  name: string;
  path: string;
  role: string;
  modifiedAt: string;
  // Bytes, when the service says.
  size?: number | null;
}

export async function listArtifacts(session: string, signal?: AbortSignal): Promise<Artifact[]> {
  const body = await productRequest(`/v1/sessions/${enc(session)}/artifacts`, { signal }).then(unlessRefused);
  if (!isRecord(body) || !Array.isArray(body.artifacts)) throw new Error('Invalid artifact list');
  return body.artifacts.filter(isRecord).flatMap((a) =>
    text(a.path) === '' ? [] : [{ name: text(a.name) || text(a.path), path: text(a.path), role: text(a.role), modifiedAt: text(a.modified_at), size: typeof a.size === 'number' && a.size >= 0 ? a.size : null }],
  );
}

export const ADOPTABLE = ['marketing-analysis.json', 'marketing-proposal.json'] as const;

// A delivered analysis or proposal file, read as JSON content.
export async function readDelivered(session: string, path: string, signal?: AbortSignal): Promise<Record<string, unknown>> {
  const body = await productRequest(`/v1/sessions/${enc(session)}/artifacts/read?path=${enc(path)}`, { signal }).then(unlessRefused);
  if (!isRecord(body)) throw new Error('Invalid delivered file');
  const content = body.content;
  if (isRecord(content)) return content;
  if (typeof content === 'string') {
    const parsed: unknown = JSON.parse(content);
    if (isRecord(parsed)) return parsed;
  }
  throw new Error('Invalid delivered file');
}

async function readDeliveredText(session: string, path: string, signal?: AbortSignal): Promise<string> {
  const body = await productRequest(`/v1/sessions/${enc(session)}/artifacts/read?path=${enc(path)}`, { signal }).then(unlessRefused);
  if (!isRecord(body)) throw new Error('Invalid delivered file');
  if (typeof body.content === 'string') return body.content;
  if (isRecord(body.content) || Array.isArray(body.content)) return JSON.stringify(body.content, null, 2);
  throw new Error('Invalid delivered file');
}

// Text files up to this size go with a task as their content.
export const INLINE_TEXT_LIMIT = 32 * 1024;
const TEXT_FILE = /\.(md|txt|json|csv)$/i;

// A delivered file's place on disk: the service lists it relative to its conversation's folder.
export function deliveredPath(workspace: string, path: string): string {
  if (workspace === '' || path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\')) return path;
  const separator = workspace.includes('\\') && !workspace.includes('/') ? '\\' : '/';
  return `${workspace.replace(/[\\/]+$/, '')}${separator}${separator === '\\' ? path.replace(/\//g, '\\') : path}`;
}

// What another conversation needs to use a delivered file, which it cannot find in its own
// folder: a small text file's content, else the file's full path.
export async function deliveredSource(session: string, artifact: Artifact, workspace: string, signal?: AbortSignal): Promise<{ content: string } | { path: string }> {
  if (TEXT_FILE.test(artifact.name) && (artifact.size ?? 0) <= INLINE_TEXT_LIMIT) {
    const content = await readDeliveredText(session, artifact.path, signal);
    if (content.length <= INLINE_TEXT_LIMIT) return { content };
  }
  return { path: deliveredPath(workspace, artifact.path) };
}

export async function exportAllWorks(session: string): Promise<Uint8Array> {
  const blob = await mediaRead(`/v1/sessions/${enc(session)}/artifacts/export-all`, { cap: EXPORT_ALL_LIMIT });
  if (blob.size === 0) throw new Error(EXPORT_ALL_FAILED);
  return new Uint8Array(await blob.arrayBuffer());
}
