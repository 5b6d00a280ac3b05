// The short drama's cloud reads: whether cloud production is available, the files imported into a
// project's cloud library, the video models and what they can make, image references of cloud
// assets, job previews and a production's film and manifest. Each answer is checked here; one that
// does not hold what was sent is "Invalid cloud production response" (code "drama_response_invalid").
import { unlessRefused } from '../../api/errors';
import { productRequest } from '../../api/client';
import { ACTION_TIME_LIMIT_MS, dramaPlayback, readDramaPages, readMedia } from './mediaApi';
import { readManifest, type FilmManifest } from './dramaFilm';
import { DRAMA_ASPECTS } from './rules';
import { asDrama, checkDistinct, invalid, list, num, pageCursor, parsePlayback, record, schemaV1, str, type Playback } from './validate';

const enc = encodeURIComponent;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

export const IMPORTS_PER_PAGE = 1000;

function uuid(value: unknown, what: string): string {
  return typeof value === 'string' && UUID.test(value) ? value : invalid(`${what} is not a lower-case UUID`);
}

// ---- Status ----

export function parseDramaStatus(body: unknown): { cloud: boolean } {
  return asDrama(() => {
    const r = record(body, 'status');
    schemaV1(r);
    if (typeof r.cloud !== 'boolean') invalid('cloud is not a boolean');
    return { cloud: r.cloud };
  });
}

export async function dramaStatus(): Promise<{ cloud: boolean }> {
  return parseDramaStatus(await productRequest('/v1/drama/status').then(unlessRefused));
}

// ---- Imports ----

export interface DramaImport {
  id: string;
  projectId: string;
  name: string;
  mimeType: string;
  bytes: number;
}

// A page of imports answers the project asked for, and every import on it belongs to it.
export function parseImportPage(body: unknown, projectId?: string): { items: DramaImport[]; nextCursor: string | null } {
  return asDrama(() => {
    const r = record(body, 'answer');
    schemaV1(r);
    if (projectId !== undefined && r.projectId !== projectId) invalid('the imports answer another project');
    const items = list(r.imports, 'imports', IMPORTS_PER_PAGE).map((value) => {
      const x = record(value, 'import');
      const bytes = num(x.bytes, 'import bytes');
      if (!Number.isInteger(bytes) || bytes < 0) invalid('import bytes');
      const item = { id: uuid(x.id, 'import id'), projectId: uuid(x.projectId, 'import project'), name: str(x.name, 'import name', 200), mimeType: str(x.mimeType, 'import type', 200), bytes };
      if (projectId !== undefined && item.projectId !== projectId) invalid('an import of another project');
      return item;
    });
    return { items, nextCursor: pageCursor(r) };
  });
}

export async function listDramaImports(projectId?: string, why = 'call'): Promise<DramaImport[]> {
  const all = await readDramaPages('/v1/drama/cloud/imports', { projectId }, why, (body) => parseImportPage(body, projectId));
  return asDrama(() => checkDistinct(all, 'imports'));
}

// ---- Video models ----

export type DramaAspect = (typeof DRAMA_ASPECTS)[number];

export interface VideoModel {
  id: string;
  name: string;
  ratios: DramaAspect[];
  durations: number[];
}

function distinctList<T>(values: T[], what: string): T[] {
  if (values.length === 0 || new Set(values).size !== values.length) invalid(`${what} is empty or repeats`);
  return values;
}

export function parseVideoCapabilities(body: unknown): VideoModel[] {
  return asDrama(() => {
    const r = record(body, 'answer');
    schemaV1(r);
    const models = list(r.models, 'models', 100).map((value) => {
      const m = record(value, 'model');
      const ratios = list(m.ratios, 'ratios', DRAMA_ASPECTS.length).map((ratio) =>
        (DRAMA_ASPECTS as readonly unknown[]).includes(ratio) ? (ratio as DramaAspect) : invalid('unknown aspect ratio'));
      const durations = list(m.durations, 'durations', 100).map((d) => {
        const seconds = num(d, 'duration');
        return Number.isInteger(seconds) && seconds >= 1 && seconds <= 300 ? seconds : invalid('duration out of bounds');
      });
      return { id: str(m.id, 'model id', 200), name: str(m.name, 'model name', 200), ratios: distinctList(ratios, 'ratios'), durations: distinctList(durations, 'durations') };
    });
    return checkDistinct(models, 'models');
  });
}

export async function videoCapabilities(): Promise<VideoModel[]> {
  return parseVideoCapabilities(await productRequest('/v1/drama/cloud/video-capabilities').then(unlessRefused));
}

// The aspect ratios some model can make, in the document's order; the current one stays offered so
// that opening a project never changes it.
export function offeredAspects(models: VideoModel[] | null, current: string): string[] {
  if (models === null) return [...DRAMA_ASPECTS];
  const made = new Set<string>(models.flatMap((m) => m.ratios));
  return DRAMA_ASPECTS.filter((a) => made.has(a) || a === current);
}

// The clip lengths the models offer for a ratio, shortest first.
export function offeredDurations(models: VideoModel[], ratio: string): number[] {
  const seconds = new Set(models.filter((m) => (m.ratios as string[]).includes(ratio)).flatMap((m) => m.durations));
  return [...seconds].sort((a, b) => a - b);
}

// ---- Image references, previews, a production's film ----

export function parseImageReference(body: unknown, assetId: string): string {
  return asDrama(() => {
    const r = record(body, 'answer');
    schemaV1(r);
    if (r.id !== assetId) invalid('the reference answers another asset');
    const url = str(r.url, 'url', 4096);
    let parsed: URL | null = null;
    try {
      parsed = new URL(url);
    } catch {
      invalid('the url is malformed');
    }
    if (parsed === null || (parsed.protocol !== 'https:' && parsed.protocol !== 'http:')) invalid('the url is not a web address');
    return url;
  });
}

export async function imageReference(assetId: string): Promise<string> {
  return parseImageReference(await productRequest(`/v1/drama/cloud/assets/${enc(assetId)}/image-reference`, { body: {}, timeoutMs: ACTION_TIME_LIMIT_MS }).then(unlessRefused), assetId);
}

export async function dramaJobPreview(jobId: string): Promise<Playback> {
  return parsePlayback(await productRequest(`/v1/drama/cloud/jobs/${enc(jobId)}/preview`).then(unlessRefused), jobId);
}

// The preview's bytes, verified against its record.
export async function readJobPreview(jobId: string, signal?: AbortSignal): Promise<Blob> {
  const record = await dramaJobPreview(jobId);
  return readMedia(`/v1/drama/cloud/jobs/${enc(jobId)}/preview-content`, record, signal);
}

export function readProductionManifest(productionId: string): Promise<FilmManifest> {
  return readManifest(`/v1/drama/productions/${enc(productionId)}/manifest`, { key: 'productionId', value: productionId });
}

// A production's film is the asset its manifest names, verified against that asset's playback record.
export async function readProductionFilm(productionId: string, signal?: AbortSignal): Promise<Blob> {
  const manifest = await readProductionManifest(productionId);
  return readMedia(`/v1/drama/productions/${enc(productionId)}/media`, await dramaPlayback(manifest.assetId), signal);
}
