// The short drama's way from story to film: a story file imported as the project's story, the
// storyboard plans the service proposes, and the film composed from one chosen clip per segment.
// Every answer is checked here; one that does not hold what was sent is "Invalid cloud production
// response" (code "drama_response_invalid") and is never used.
import { mediaRead, productRequest } from '../../api/client';
import { ProductRequestError, unlessRefused } from '../../api/errors';
import { ACTION_TIME_LIMIT_MS, uploadTimeLimit } from './mediaApi';
import {
  asDrama, checkDistinct, dramaInvalid, invalid, list, num, parseDramaJob, parseDramaProjectAnswer, parseDramaSegments, parseEstimate,
  parsePlayback, record, schemaV1, str, type DramaDocument, type DramaJob, type DramaSegment, type Playback,
} from './validate';

const enc = encodeURIComponent;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

export const STORY_LIMIT = 50_000;
// A story of 50,000 characters takes at most four bytes each, plus a byte-order mark.
export const STORY_FILE_LIMIT = STORY_LIMIT * 4 + 3;
export const MANIFEST_CAP = 1024 * 1024;
export const STORY_TOO_LONG = 'Invalid or oversized short-drama text.';

function uuid(value: unknown, what: string): string {
  return typeof value === 'string' && UUID.test(value) ? value : invalid(`${what} is not a lower-case UUID`);
}

// ---- Story import ----

// The imported story must answer for the file sent and fit the document's story bounds.
export function parseImportedStory(body: unknown, name: string): string {
  return asDrama(() => {
    const r = record(body, 'answer');
    schemaV1(r);
    if (r.name !== name) invalid('the story answers another file');
    const story = str(r.story, 'story', STORY_LIMIT);
    if (story === '' || story.includes('\u0000')) invalid('the story is empty or holds a NUL');
    return story;
  });
}

export async function importStory(file: File): Promise<string> {
  if (file.size === 0 || file.size > STORY_FILE_LIMIT) throw new ProductRequestError({ status: 400, message: STORY_TOO_LONG, code: 'drama_invalid' });
  const answer = await productRequest(`/v1/drama/import-story?name=${enc(file.name)}`, {
    body: new Blob([await file.arrayBuffer()]),
    headers: { 'Content-Type': 'application/octet-stream' },
    timeoutMs: uploadTimeLimit(file.size),
  }).then(unlessRefused);
  return parseImportedStory(answer, file.name);
}

// ---- Storyboard plans ----

export interface StoryPlan {
  id: string;
  title: string;
  summary: string;
  segments: DramaSegment[];
}

export function parsePlans(body: unknown, projectId: string): { revision: number; plans: StoryPlan[] } {
  return asDrama(() => {
    const r = record(body, 'answer');
    schemaV1(r);
    const revision = num(r.revision, 'revision');
    if (r.projectId !== projectId || !Number.isInteger(revision) || revision < 1) invalid('the plans answer another project');
    const plans = list(r.plans, 'plans', 100).map((value) => {
      const p = record(value, 'plan');
      const segments = parseDramaSegments(p.segments);
      checkDistinct(segments, 'plan segments');
      return { id: uuid(p.id, 'plan id'), title: str(p.title, 'plan title', 200), summary: str(p.summary ?? '', 'plan summary', 2000), segments };
    });
    return { revision, plans: checkDistinct(plans, 'plans') };
  });
}

// An applied plan is the project's next revision, holding the plan's segments.
export function parseAppliedPlan(body: unknown, sent: { projectId: string; revision: number; plan: StoryPlan }): DramaDocument {
  const doc = parseDramaProjectAnswer(body, { id: sent.projectId, revision: sent.revision + 1 });
  if (doc.segments.map((s) => s.id).join() !== sent.plan.segments.map((s) => s.id).join()) throw dramaInvalid();
  return doc;
}

export async function listPlans(projectId: string): Promise<{ revision: number; plans: StoryPlan[] }> {
  return parsePlans(await productRequest(`/v1/drama/projects/${enc(projectId)}/plans`).then(unlessRefused), projectId);
}

export async function applyPlan(projectId: string, revision: number, plan: StoryPlan): Promise<DramaDocument> {
  const answer = await productRequest(`/v1/drama/projects/${enc(projectId)}/plans`, { body: { id: plan.id, revision }, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused);
  return parseAppliedPlan(answer, { projectId, revision, plan });
}

// ---- Productions: the chosen clips and their film ----

export interface FilmSelection {
  segmentId: string;
  assetId: string;
}

export type OutputState = 'visible' | 'hidden' | 'deleted';
const OUTPUT_STATES: readonly string[] = ['visible', 'hidden', 'deleted'];

export interface FilmProduction {
  id: string;
  projectId: string;
  title: string;
  selections: FilmSelection[];
  compositionJobId: string | null;
  output: OutputState;
}

function parseSelections(value: unknown): FilmSelection[] {
  return list(value, 'selections', 100).map((v) => {
    const s = record(v, 'selection');
    return { segmentId: str(s.segmentId, 'segment id', 200), assetId: uuid(s.assetId, 'clip asset') };
  });
}

function sameSelections(a: FilmSelection[], b: FilmSelection[]): boolean {
  return a.length === b.length && a.every((s, i) => s.segmentId === b[i]!.segmentId && s.assetId === b[i]!.assetId);
}

function parseProduction(value: unknown): FilmProduction {
  const p = record(value, 'production');
  const job = p.compositionJobId === null || p.compositionJobId === undefined ? null : uuid(p.compositionJobId, 'composition job');
  const output = p.output ?? 'visible';
  if (typeof output !== 'string' || !OUTPUT_STATES.includes(output)) invalid('unknown output state');
  return {
    id: uuid(p.id, 'production id'),
    projectId: uuid(p.projectId, 'project id'),
    title: str(p.title, 'production title', 200),
    selections: parseSelections(p.selections ?? []),
    compositionJobId: job,
    output: output as OutputState,
  };
}

// A production answer echoes the production, and the choice when one was sent.
export function parseProductionAnswer(body: unknown, sent: { id: string; projectId?: string; selections?: FilmSelection[] }): FilmProduction {
  return asDrama(() => {
    const r = record(body, 'answer');
    schemaV1(r);
    const p = parseProduction(r.production);
    if (p.id !== sent.id || (sent.projectId !== undefined && p.projectId !== sent.projectId) || (sent.selections !== undefined && !sameSelections(p.selections, sent.selections))) {
      invalid('the production answer does not echo the request');
    }
    return p;
  });
}

export function parseProductions(body: unknown, projectId: string): FilmProduction[] {
  return asDrama(() => {
    const r = record(body, 'answer');
    schemaV1(r);
    const all = checkDistinct(list(r.productions, 'productions', 1000).map(parseProduction), 'productions');
    if (all.some((p) => p.projectId !== projectId)) invalid('a production of another project');
    return all;
  });
}

// The estimate before composing: its maximum and the receipt the compose request must carry.
export function parseFilmEstimate(body: unknown, id: string): { maximum: number; receipt: string } {
  const maximum = parseEstimate(body, id);
  return asDrama(() => {
    const r = record(body, 'answer');
    schemaV1(r);
    if (r.id !== id) invalid('the estimate answers another production');
    return { maximum, receipt: uuid(r.receipt, 'receipt') };
  });
}

export function parseComposeAnswer(body: unknown, id: string): DramaJob {
  return asDrama(() => {
    const r = record(body, 'answer');
    schemaV1(r);
    const job = parseDramaJob(record(r.job, 'job'));
    if (r.id !== id || job.kind !== 'composition') invalid('the compose answer does not echo the production');
    uuid(job.id, 'composition job');
    return job;
  });
}

export async function listFilmProductions(projectId: string): Promise<FilmProduction[]> {
  return parseProductions(await productRequest(`/v1/drama/productions?projectId=${enc(projectId)}`, { timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused), projectId);
}

export async function createFilmProduction(project: DramaDocument, id: string = crypto.randomUUID()): Promise<FilmProduction> {
  const answer = await productRequest('/v1/drama/productions', { body: { id, projectId: project.id, projectRevision: project.revision, title: project.title }, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused);
  return parseProductionAnswer(answer, { id, projectId: project.id });
}

export async function saveFilmSelections(productionId: string, selections: FilmSelection[]): Promise<FilmProduction> {
  const answer = await productRequest('/v1/drama/productions/selections', { method: 'PUT', body: { productionId, selections }, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused);
  return parseProductionAnswer(answer, { id: productionId, selections });
}

export async function estimateFilm(productionId: string): Promise<{ maximum: number; receipt: string }> {
  return parseFilmEstimate(await productRequest(`/v1/drama/productions/${enc(productionId)}/estimate`, { body: {}, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused), productionId);
}

export async function composeFilm(productionId: string, receipt: string): Promise<DramaJob> {
  return parseComposeAnswer(await productRequest(`/v1/drama/productions/${enc(productionId)}/compose`, { body: { receipt }, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused), productionId);
}

// ---- Manifests and the films kept on this computer ----

export interface FilmManifest {
  productionId: string;
  assetId: string;
  canvas: string;
  segments: FilmSelection[];
}

// A manifest is read whole only up to 1 MiB, and must name the film it was asked for.
export function parseManifestText(text: string, echo: { key: 'jobId' | 'id' | 'productionId'; value: string }): FilmManifest {
  return asDrama(() => {
    if (new TextEncoder().encode(text).byteLength > MANIFEST_CAP) invalid('the manifest exceeds 1 MiB');
    let body: unknown;
    try {
      body = JSON.parse(text);
    } catch {
      invalid('the manifest is not JSON');
    }
    const r = record(body, 'manifest');
    schemaV1(r);
    if (r[echo.key] !== echo.value) invalid('the manifest names another film');
    const canvas = str(r.canvas, 'canvas', 20);
    if (!/^\d{2,5}x\d{2,5}$/.test(canvas)) invalid('the canvas is malformed');
    return { productionId: uuid(r.productionId, 'production id'), assetId: uuid(r.assetId, 'film asset'), canvas, segments: parseSelections(r.segments) };
  });
}

export async function readManifest(path: string, echo: { key: 'jobId' | 'id' | 'productionId'; value: string }): Promise<FilmManifest> {
  let blob: Blob;
  try {
    blob = await mediaRead(path, { cap: MANIFEST_CAP });
  } catch (error) {
    // Over the cap is an answer out of bounds; a refusal keeps its own code.
    if (error instanceof ProductRequestError || (error instanceof Error && error.name === 'AbortError')) throw error;
    throw dramaInvalid();
  }
  return parseManifestText(await blob.text(), echo);
}

export function readJobManifest(jobId: string): Promise<FilmManifest> {
  return readManifest(`/v1/drama/cloud/jobs/${enc(jobId)}/manifest`, { key: 'jobId', value: jobId });
}

export function readLocalManifest(id: string): Promise<FilmManifest> {
  return readManifest(`/v1/drama/cloud/local-compositions/${enc(id)}/manifest`, { key: 'id', value: id });
}

export interface LocalFilm extends Playback {
  productionId: string;
  title: string;
}

// Each film on this computer carries a playback record: schema 1, an MP4 of 1 byte to 512 MiB, its digest.
export function parseLocalFilms(body: unknown): LocalFilm[] {
  return asDrama(() => {
    const r = record(body, 'answer');
    schemaV1(r);
    const films = list(r.compositions, 'compositions', 1000).map((value) => {
      const x = record(value, 'composition');
      const id = uuid(x.id, 'composition id');
      return { ...parsePlayback(x, id), productionId: uuid(x.productionId, 'production id'), title: str(x.title, 'title', 200) };
    });
    return checkDistinct(films, 'compositions');
  });
}

export async function listLocalFilms(): Promise<LocalFilm[]> {
  return parseLocalFilms(await productRequest('/v1/drama/local-compositions').then(unlessRefused));
}

export function localFilmPath(id: string): string {
  return `/v1/drama/local-compositions/${enc(id)}/content`;
}

// ---- Output actions ----

export type OutputAction = 'hide' | 'restore' | 'delete';
const ACTION_STATE: Readonly<Record<OutputAction, OutputState>> = { hide: 'hidden', restore: 'visible', delete: 'deleted' };

// The answer must name the output acted on and the state the action leads to.
export function parseOutputState(body: unknown, sent: { kind: string; id: string; action: OutputAction }): OutputState {
  return asDrama(() => {
    const r = record(body, 'answer');
    schemaV1(r);
    if (r.id !== sent.id || (r.kind !== undefined && r.kind !== sent.kind) || r.state !== ACTION_STATE[sent.action]) invalid('the output state does not follow the action');
    return ACTION_STATE[sent.action];
  });
}

export async function setOutput(kind: 'clip' | 'composition', id: string, action: OutputAction): Promise<OutputState> {
  return parseOutputState(await productRequest(`/v1/drama/cloud/outputs/${enc(kind)}/${enc(id)}`, { body: { action }, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused), { kind, id, action });
}
