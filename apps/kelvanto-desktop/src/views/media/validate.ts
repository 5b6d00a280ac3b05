// Checks of the answers the media, talking, drama and canvas endpoints give. Every check either
// returns the typed value or throws: an answer that does not hold what was sent or recorded is
// never used.
import { serviceTextOf, type ServiceText } from '../../ui/ServiceText';
import { ProductRequestError } from '../../api/errors';

export const INVALID_ANSWER = 'The service sent an answer that could not be verified. Try again.';
export const MEDIA_LOAD_FAILED = 'Could not verify or load this media. Retry downloading it.';
export const SOURCE_UPLOAD_FAILED = 'The uploaded file could not be confirmed. Select it again and retry.';
export const DRAMA_INVALID_RESPONSE = 'Invalid cloud production response';

// Talking and canvas answers that do not validate.
export class InvalidAnswerError extends Error {
  constructor(readonly reason: string) {
    super(INVALID_ANSWER);
    this.name = 'InvalidAnswerError';
  }
}

export type Rec = Record<string, unknown>;

export function isRecord(value: unknown): value is Rec {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function invalid(reason: string): never {
  throw new InvalidAnswerError(reason);
}

export function record(value: unknown, what: string): Rec {
  return isRecord(value) ? value : invalid(`${what} is not an object`);
}

export function str(value: unknown, what: string, max = Infinity): string {
  if (typeof value !== 'string' || value.length > max) invalid(`${what} is not a text of at most ${max} characters`);
  return value as string;
}

export function list(value: unknown, what: string, max = Infinity): unknown[] {
  if (!Array.isArray(value) || value.length > max) invalid(`${what} is not a list of at most ${max} entries`);
  return value as unknown[];
}

export function num(value: unknown, what: string): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : invalid(`${what} is not a number`);
}

export function schemaV1(body: Rec): void {
  if (body.schemaVersion !== 1) invalid('schemaVersion is not 1');
}

function distinctIds(items: Rec[], what: string): void {
  const ids = new Set(items.map((i) => i.id));
  if (ids.size !== items.length) invalid(`${what} repeat an id`);
}

// ---- Media operations, jobs and sources ----

export type Category = 'image' | 'video' | 'audio' | 'workflow';
const CATEGORIES: readonly string[] = ['image', 'video', 'audio', 'workflow'];

export interface Texts<T extends string = string> {
  'en-US': T;
  'zh-CN': T;
}

export interface Operation {
  id: string;
  provider: string;
  title: Texts;
  // The service's words in each language.
  description: Texts<ServiceText | ''>;
  category: Category;
  ready: boolean;
  fields: unknown[];
  // The most one run costs in credits; null when the service prices it only by its input.
  price: number | null;
}

function texts(value: unknown, what: string): Texts {
  const r = record(value, what);
  return { 'en-US': str(r['en-US'], `${what} en-US`, 4000), 'zh-CN': str(r['zh-CN'], `${what} zh-CN`, 4000) };
}

function serviceTexts(plain: Texts): Texts<ServiceText | ''> {
  return { 'en-US': serviceTextOf(plain['en-US']), 'zh-CN': serviceTextOf(plain['zh-CN']) };
}

export function parseOperation(value: unknown): Operation {
  const r = record(value, 'operation');
  const category = str(r.category, 'category');
  if (!CATEGORIES.includes(category)) invalid(`unknown category ${category}`);
  return {
    id: str(r.id, 'operation id', 200),
    provider: str(r.provider, 'provider', 200),
    title: texts(r.title, 'title'),
    description: serviceTexts(texts(r.description, 'description')),
    category: category as Category,
    ready: r.ready === true,
    fields: Array.isArray(r.fields) ? r.fields : [],
    price: typeof r.price === 'number' && Number.isFinite(r.price) && r.price >= 0 ? r.price : null,
  };
}

export function parseOperations(body: unknown): Operation[] {
  const ops = list(record(body, 'answer').operations, 'operations').map(parseOperation);
  const ids = new Set(ops.map((o) => o.id));
  if (ids.size !== ops.length) invalid('operations repeat an id');
  return ops;
}

export type JobStatus = 'queued' | 'running' | 'saving' | 'succeeded' | 'failed' | 'cancelled' | 'interrupted';
const JOB_STATUSES: readonly string[] = ['queued', 'running', 'saving', 'succeeded', 'failed', 'cancelled', 'interrupted'];

export interface JobOutput {
  kind: string;
  url: string;
  name: string;
  mimeType: string;
  bytes: number | null;
  sha256: string | null;
  text: string;
}

export interface MediaJob {
  id: string;
  requestId: string;
  operation: string;
  // The name the job was given (a file or a tool applied to it); empty: none.
  title: string;
  status: JobStatus;
  outputs: JobOutput[];
  error: string;
  createdAt: string;
  credits: Credits;
}

export interface Credits {
  used: number | null;
  reserved: number | null;
  pending: boolean;
  state: 'known' | 'not-aggregated' | 'none' | 'unavailable';
}

const SHA256 = /^[0-9a-f]{64}$/;

export function optionalSha(value: unknown, what: string): string | null {
  if (value === undefined || value === null) return null;
  return SHA256.test(str(value, what)) ? (value as string) : invalid(`${what} is not a SHA-256`);
}

function parseOutput(value: unknown): JobOutput {
  const r = record(value, 'output');
  const bytes = r.bytes === undefined || r.bytes === null ? null : num(r.bytes, 'output bytes');
  return {
    kind: str(r.kind, 'output kind', 40),
    url: typeof r.url === 'string' ? r.url : '',
    name: typeof r.name === 'string' ? r.name : '',
    mimeType: typeof r.mimeType === 'string' ? r.mimeType : '',
    bytes,
    sha256: optionalSha(r.sha256, 'output sha256'),
    text: typeof r.text === 'string' ? r.text : '',
  };
}

// What a task cost; a record without this part has no credit record.
export function parseCredits(value: unknown): Credits {
  if (value === undefined) return { used: null, reserved: null, pending: false, state: 'none' };
  if (value === null || !isRecord(value)) return { used: null, reserved: null, pending: false, state: 'unavailable' };
  if (value.aggregated === false) return { used: null, reserved: null, pending: false, state: 'not-aggregated' };
  const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  return { used: n(value.used), reserved: n(value.reserved), pending: value.pending === true, state: 'known' };
}

export function parseJob(value: unknown): MediaJob {
  const r = record(value, 'job');
  const status = str(r.status, 'status');
  if (!JOB_STATUSES.includes(status)) invalid(`unknown job status ${status}`);
  return {
    id: str(r.id, 'job id', 200),
    requestId: str(r.requestId, 'requestId', 200),
    operation: typeof r.operation === 'string' ? r.operation : '',
    title: typeof r.title === 'string' ? r.title.slice(0, 200) : '',
    status: status as JobStatus,
    outputs: list(r.outputs ?? [], 'outputs', 100).map(parseOutput),
    error: typeof r.error === 'string' ? r.error : '',
    createdAt: typeof r.createdAt === 'string' ? r.createdAt : '',
    credits: parseCredits(r.credits),
  };
}

// A job answered for an action on it (stop, review) must be that job.
export function parseJobAnswer(body: unknown, id: string): MediaJob {
  const job = parseJob(record(body, 'answer').job);
  if (job.id !== id) invalid('the answer is about another job');
  return job;
}

// A created job must answer for the request the page sent.
export function parseCreatedJob(body: unknown, requestId: string): MediaJob {
  const job = parseJob(record(body, 'answer').job);
  if (job.requestId !== requestId) invalid('the job answers another request');
  return job;
}

export function parseJobs(body: unknown): MediaJob[] {
  const jobs = list(record(body, 'answer').jobs, 'jobs', 10_000).map(parseJob);
  distinctIds(jobs as unknown as Rec[], 'jobs');
  return jobs;
}

// The media events stream carries only job lists; anything else ends it.
export function parseMediaFrame(body: unknown): MediaJob[] {
  try {
    return parseJobs(body);
  } catch {
    throw new Error('Invalid media history');
  }
}

const EXTENSION_TYPES: Readonly<Record<string, string>> = {
  mp4: 'video/mp4', mov: 'video/quicktime', webm: 'video/webm', avi: 'video/x-msvideo', mkv: 'video/x-matroska',
  mpeg: 'video/mpeg', mpg: 'video/mpeg', wav: 'audio/wav', mp3: 'audio/mpeg', m4a: 'audio/mp4', aac: 'audio/aac',
  ogg: 'audio/ogg', flac: 'audio/flac', opus: 'audio/opus',
};

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

// The type a media source is announced with: from the extension, else the file's own.
export function mediaSourceType(name: string, fileType: string): string {
  const ext = extensionOf(name);
  return (Object.hasOwn(EXTENSION_TYPES, ext) ? EXTENSION_TYPES[ext] : undefined) ?? (fileType !== '' ? fileType : 'application/octet-stream');
}

export interface MediaSource {
  id: string;
  name: string;
  mimeType: string;
  bytes: number;
  sha256: string;
}

// The echoed name, type and size must be the file's, or the source is not used.
export function parseSourceEcho(body: unknown, sent: { name: string; type: string; size: number }): MediaSource {
  try {
    const r = record(record(body, 'answer').source, 'source');
    const source = {
      id: str(r.id, 'source id', 200),
      name: str(r.name, 'source name'),
      mimeType: str(r.mimeType, 'source type'),
      bytes: num(r.bytes, 'source bytes'),
      sha256: optionalSha(r.sha256, 'source sha256') ?? '',
    };
    if (source.id === '' || source.name !== sent.name || source.mimeType !== sent.type || source.bytes !== sent.size) invalid('the echo differs');
    return source;
  } catch {
    throw new Error(SOURCE_UPLOAD_FAILED);
  }
}

export const DURATION_UNVERIFIED = 'Could not verify video duration. Upload the video again to check its price.';

export function parseSourceDuration(body: unknown, sourceId: string): number {
  const r = isRecord(body) ? body : {};
  if (r.sourceId !== sourceId || typeof r.duration !== 'number' || !Number.isFinite(r.duration) || r.duration <= 0) {
    throw new Error(DURATION_UNVERIFIED);
  }
  return r.duration;
}

// ---- Paging ----

export const MAX_CURSORS = 1000;

// Follows `nextCursor` until it is absent; a cursor seen before, or more than a thousand of them,
// is an invalid answer instead of a loop.
export async function readAllPages<T>(fetchPage: (cursor: string | null) => Promise<{ items: T[]; nextCursor: string | null }>): Promise<T[]> {
  const seen = new Set<string>();
  const out: T[] = [];
  let cursor: string | null = null;
  for (;;) {
    const page = await fetchPage(cursor);
    out.push(...page.items);
    if (page.nextCursor === null) return out;
    if (seen.has(page.nextCursor)) invalid('a cursor repeated');
    seen.add(page.nextCursor);
    if (seen.size > MAX_CURSORS) invalid('too many cursors');
    cursor = page.nextCursor;
  }
}

export function pageCursor(body: Rec): string | null {
  const next = body.nextCursor;
  if (next === undefined || next === null) return null;
  if (typeof next !== 'string' || !/^[A-Za-z0-9_-]{1,256}$/.test(next)) invalid('nextCursor is malformed');
  return next;
}

// ---- Talking productions ----

export interface Voice {
  id: string;
  language: string;
  name: string;
}

export interface TalkingConfig {
  voices: Voice[];
  modes: Array<'std' | 'pro'>;
  maxAudioSeconds: number;
  maxTtsCharacters: number;
}

export function parseTalkingConfig(body: unknown): TalkingConfig {
  const r = record(body, 'config');
  schemaV1(r);
  const voices = list(r.voices, 'voices', 1000).map((v) => {
    const x = record(v, 'voice');
    return { id: str(x.id, 'voice id', 200), language: str(x.language, 'voice language', 40), name: str(x.name, 'voice name', 200) };
  });
  const modes = list(r.modes, 'modes', 2).map((m) => (m === 'std' || m === 'pro' ? m : invalid('unknown mode')));
  return { voices, modes, maxAudioSeconds: num(r.maxAudioSeconds, 'maxAudioSeconds'), maxTtsCharacters: num(r.maxTtsCharacters, 'maxTtsCharacters') };
}

export interface Cover {
  assetId: string;
  bytes: number;
  mimeType: string;
  sha256: string | null;
}

export interface TalkingProject {
  id: string;
  title: string;
  revision: number;
  updatedAt: string;
  cover: Cover | null;
}

function parseCover(value: unknown): Cover | null {
  if (value === undefined || value === null) return null;
  const r = record(value, 'cover');
  return { assetId: str(r.assetId, 'cover asset', 200), bytes: num(r.bytes, 'cover bytes'), mimeType: str(r.mimeType, 'cover type', 100), sha256: optionalSha(r.sha256, 'cover sha256') };
}

function parseTalkingProject(value: unknown): TalkingProject {
  const r = record(value, 'project');
  return {
    id: str(r.id, 'project id', 200),
    title: str(r.title, 'project title', 200),
    revision: num(r.revision ?? 0, 'revision'),
    updatedAt: typeof r.updatedAt === 'string' ? r.updatedAt : '',
    cover: parseCover(r.cover),
  };
}

export function parseTalkingProjectPage(body: unknown): { items: TalkingProject[]; nextCursor: string | null } {
  const r = record(body, 'answer');
  return { items: list(r.projects, 'projects', 1000).map(parseTalkingProject), nextCursor: pageCursor(r) };
}

export function checkDistinct<T extends { id: string }>(items: T[], what: string): T[] {
  distinctIds(items as unknown as Rec[], what);
  return items;
}

export function parseCreatedTalkingProject(body: unknown, sent: { id: string; title: string }): TalkingProject {
  const project = parseTalkingProject(record(body, 'answer').project);
  if (project.id !== sent.id || project.title !== sent.title) invalid('the created project does not echo the request');
  return project;
}

// A delete answers the next revision of what it removed.
export function parseDeleteAnswer(body: unknown, id: string, expectedRevision: number, exact = false): void {
  const r = record(body, 'answer');
  schemaV1(r);
  if (r.id !== id || r.revision !== expectedRevision + 1 || r.state !== 'deleted') invalid('the delete answer does not match');
  if (exact && Object.keys(r).sort().join(',') !== 'id,revision,schemaVersion,state') invalid('the delete answer carries other fields');
}

export interface TalkingAsset {
  id: string;
  sha256: string;
  bytes: number;
  mimeType: string;
  name: string;
}

export function parseTalkingAsset(value: unknown): TalkingAsset {
  const r = record(value, 'asset');
  const sha = optionalSha(r.sha256, 'asset sha256');
  if (sha === null) invalid('the asset has no SHA-256');
  return { id: str(r.id, 'asset id', 200), sha256: sha, bytes: num(r.bytes, 'asset bytes'), mimeType: str(r.mimeType, 'asset type', 200), name: typeof r.name === 'string' ? r.name : '' };
}

// An uploaded asset must repeat the digest and size the page computed.
export function parseUploadAnswer(body: unknown, sent: { sha256: string; size: number }): TalkingAsset {
  const asset = parseTalkingAsset(record(body, 'answer').asset);
  if (asset.sha256 !== sent.sha256 || asset.bytes !== sent.size || asset.id === '') invalid('the upload answer does not match the file');
  return asset;
}

// ---- Drama: the clip batch and the cursor lists ----

export function dramaInvalid(): ProductRequestError {
  return new ProductRequestError({ status: 0, message: DRAMA_INVALID_RESPONSE, code: 'drama_response_invalid' });
}

export function asDrama<T>(run: () => T): T {
  try {
    return run();
  } catch (error) {
    if (error instanceof InvalidAnswerError) throw dramaInvalid();
    throw error;
  }
}

export interface ClipRequest {
  id: string;
  projectId: string;
  projectRevision: number;
  segmentId: string;
  mode: 'std' | 'pro';
}

// Every request must come back exactly once, as an intent or as a rejection.
export function parseClipBatch(body: unknown, sent: ClipRequest[]): { intents: Rec[]; rejected: Rec[] } {
  return asDrama(() => {
    const r = record(body, 'answer');
    const intents = list(r.intents, 'intents').map((i) => record(i, 'intent'));
    const rejected = list(r.rejected ?? [], 'rejected').map((i) => record(i, 'rejection'));
    const answered = [...intents.map((i) => i.requestId), ...rejected.map((i) => i.requestId)];
    const asked = new Set(sent.map((s) => s.id));
    if (answered.length !== sent.length || new Set(answered).size !== answered.length || !answered.every((id) => typeof id === 'string' && asked.has(id))) {
      invalid('the batch does not answer each request once');
    }
    for (const x of rejected) if (typeof x.code !== 'string' || !x.code.startsWith('drama_')) invalid('a rejection has no drama code');
    return { intents, rejected };
  });
}

export function parseDramaJobPage(body: unknown): { items: Rec[]; nextCursor: string | null } {
  return asDrama(() => {
    const r = record(body, 'answer');
    schemaV1(r);
    return { items: list(r.jobs, 'jobs', 1000).map((j) => record(j, 'job')), nextCursor: pageCursor(r) };
  });
}

export function parseCapacity(body: unknown): { limit: number; active: number; remaining: number } {
  return asDrama(() => {
    const r = record(body, 'answer');
    const limit = num(r.limit, 'limit');
    const active = num(r.active, 'active');
    if (limit < 1 || active < 0 || r.remaining !== Math.max(0, limit - active)) invalid('capacity does not add up');
    return { limit, active, remaining: r.remaining as number };
  });
}

export interface Playback {
  id: string;
  sha256: string;
  mimeType: 'video/mp4';
  bytes: number;
  source: string;
}

// A playback record: the video its content route serves, 1 byte to 512 MiB of MP4 with its digest.
export function checkPlayback(body: unknown, id: string): Playback {
  const r = record(body, 'playback');
  schemaV1(r);
  const bytes = num(r.bytes, 'bytes');
  const sha = optionalSha(r.sha256, 'sha256');
  if (r.id !== id || sha === null || r.mimeType !== 'video/mp4' || bytes < 1 || bytes > 512 * 1024 * 1024) invalid('playback record');
  return { id, sha256: sha, mimeType: 'video/mp4', bytes, source: typeof r.source === 'string' ? r.source : '' };
}

export function parsePlayback(body: unknown, id: string): Playback {
  return asDrama(() => checkPlayback(body, id));
}

// ---- The commercial canvas ----

export interface CanvasStatus {
  storage: 'host' | 'cloud';
}

export function parseCanvasStatus(body: unknown): CanvasStatus {
  const r = record(body, 'status');
  schemaV1(r);
  if (r.storage !== 'host' && r.storage !== 'cloud') invalid('unknown storage');
  return { storage: r.storage };
}

export interface CanvasSummary {
  id: string;
  title: string;
  revision: number;
}

export function parseCanvasProjects(body: unknown): CanvasSummary[] {
  const r = record(body, 'answer');
  schemaV1(r);
  const projects = list(r.projects, 'projects', 1000).map((p) => {
    const x = record(p, 'project');
    return { id: str(x.id, 'project id', 200), title: str(x.title ?? '', 'project title', 200), revision: num(x.revision, 'revision') };
  });
  return checkDistinct(projects, 'projects');
}

// A save acknowledges the revision it stored and the request it answers.
export function parseCanvasSave(body: unknown, sent: { requestId: string; revision: number }): number {
  const r = record(body, 'answer');
  schemaV1(r);
  if (r.requestId !== sent.requestId || r.acknowledgedRevision !== sent.revision) invalid('the save answer does not match');
  return sent.revision;
}

export interface CanvasAsset {
  assetId: string;
  bytes: number | null;
  mimeType: string;
  sha256: string | null;
}

// An upload answers the stored asset; size, type and digest, where given, must be the file's.
export function parseCanvasUpload(body: unknown, sent: { size: number; type: string }): CanvasAsset {
  const r = record(body, 'answer');
  schemaV1(r);
  if (r.source !== 'cloud') invalid('the upload is not stored');
  const assetId = str(r.assetId, 'asset id', 200);
  if (assetId === '') invalid('the upload has no asset id');
  const bytes = r.bytes === undefined ? null : num(r.bytes, 'bytes');
  if (bytes !== null && bytes !== sent.size) invalid('the upload answers another size');
  if (r.mimeType !== undefined && r.mimeType !== sent.type) invalid('the upload answers another type');
  return { assetId, bytes: bytes ?? sent.size, mimeType: sent.type, sha256: optionalSha(r.sha256, 'sha256') };
}

// The assistant's prepared image: a non-empty PNG, nothing else.
export function checkPreparedImage(blob: Blob): Blob {
  if (blob.size === 0 || blob.type.split(';')[0]!.trim() !== 'image/png') invalid('the prepared image is not a PNG');
  return blob;
}

// ---- Drama: project documents ----

export interface DramaLine {
  id: string;
  text: string;
}

export interface DramaSegment {
  id: string;
  summary: string;
  lines: DramaLine[];
}

export interface DramaDocument {
  id: string;
  revision: number;
  title: string;
  story: string;
  style: string;
  targetSeconds: number;
  aspectRatio: string;
  nativeAudio: boolean;
  segments: DramaSegment[];
  updatedAt: string;
  // The subjects the project's story uses.
  storySubjects?: string[];
}

export function parseDramaSegments(value: unknown): DramaSegment[] {
  return list(value ?? [], 'segments', 100).map((v) => {
    const x = record(v, 'segment');
    const lines = list(x.lines ?? [], 'lines', 1000).map((l) => {
      const y = record(l, 'line');
      return { id: str(y.id, 'line id', 200), text: str(y.text ?? '', 'line text', 50_000) };
    });
    return { id: str(x.id, 'segment id', 200), summary: str(x.summary ?? '', 'segment summary', 50_000), lines };
  });
}

export function parseDramaDocument(value: unknown): DramaDocument {
  const r = record(value, 'drama document');
  const segments = parseDramaSegments(r.segments);
  if (typeof r.nativeAudio !== 'boolean') invalid('nativeAudio is not a boolean');
  return {
    id: str(r.id, 'drama id', 36),
    revision: num(r.revision, 'revision'),
    title: str(r.title, 'title', 200),
    story: str(r.story ?? '', 'story', 50_000),
    style: str(r.style ?? '', 'style', 2000),
    targetSeconds: num(r.targetSeconds, 'targetSeconds'),
    aspectRatio: str(r.aspectRatio, 'aspectRatio', 10),
    nativeAudio: r.nativeAudio as boolean,
    segments,
    updatedAt: typeof r.updatedAt === 'string' ? r.updatedAt : '',
    ...(r.storySubjects === undefined ? {} : { storySubjects: list(r.storySubjects, 'storySubjects', 100).map((id) => str(id, 'story subject', 36)) }),
  };
}

export function parseDramaDocuments(body: unknown): DramaDocument[] {
  return asDrama(() => {
    const r = record(body, 'answer');
    schemaV1(r);
    return checkDistinct(list(r.documents, 'documents', 1000).map(parseDramaDocument), 'documents');
  });
}

// A project answer must be schema 1 and echo what was sent: the id, and the title or revision.
export function parseDramaProjectAnswer(body: unknown, sent: { id: string; title?: string; revision?: number }): DramaDocument {
  return asDrama(() => {
    const r = record(body, 'answer');
    schemaV1(r);
    const doc = parseDramaDocument(r.project);
    if (doc.id !== sent.id || (sent.title !== undefined && doc.title !== sent.title) || (sent.revision !== undefined && doc.revision !== sent.revision)) {
      invalid('the project answer does not echo the request');
    }
    return doc;
  });
}

// The most a generation may cost: a whole number of one to ten digits.
export function parseEstimate(body: unknown, id: string): number {
  return asDrama(() => {
    const r = record(body, 'answer');
    const maximum = num(r.maximum, 'maximum');
    if ((r.id !== undefined && r.id !== id) || !Number.isInteger(maximum) || maximum < 0 || String(maximum).length > 10) invalid('estimate');
    return maximum;
  });
}

export interface DramaJob {
  id: string;
  kind: 'clip' | 'composition';
  segmentId: string;
  state: string;
  assetId: string;
  credits?: Credits;
}

const DRAMA_STATES: readonly string[] = ['queued', 'preparing', 'submitting', 'processing', 'saving', 'ready', 'failed', 'unknown', 'stopped'];

export function parseDramaJob(value: Rec): DramaJob {
  return asDrama(() => {
    const state = str(value.state, 'state', 40);
    if (!DRAMA_STATES.includes(state) || (value.kind !== 'clip' && value.kind !== 'composition')) invalid('a job state or kind is unknown');
    return {
      id: str(value.id, 'job id', 200), kind: value.kind, segmentId: typeof value.segmentId === 'string' ? value.segmentId : '', state, assetId: typeof value.assetId === 'string' ? value.assetId : '',
      credits: parseCredits(value.credits),
    };
  });
}

export async function asDramaAsync<T>(run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (error) {
    if (error instanceof InvalidAnswerError) throw dramaInvalid();
    throw error;
  }
}
