// The Media Studio's own rules: talking segment checks, presenter images, the creation-tool
// cache, the drama document bounds, media integrity, task polling and paging, and the canvas
// estimate.
import { ProductRequestError } from '../../api/errors';
import { extensionOf, MEDIA_LOAD_FAILED, type JobStatus, type MediaJob, type Operation, type Texts } from './validate';

// ---- Talking segments ----

export interface Segment {
  id: string;
  presenterId: string;
  imageId: string;
  narration: 'script' | 'audio';
  script: string;
  voiceId: string;
  rate: number;
  audio: { name: string; type: string; seconds: number; assetId: string } | null;
  movement: string;
  emotion: string;
  mode: 'std' | 'pro';
  // The version chosen for the film; empty: none chosen yet.
  chosenVersion: string;
}

export const SPEECH_RATES = [0.8, 0.9, 1, 1.1, 1.2, 1.5] as const;

export function blankSegment(id: string): Segment {
  return { id, presenterId: '', imageId: '', narration: 'script', script: '', voiceId: '', rate: 1, audio: null, movement: '', emotion: '', mode: 'std', chosenVersion: '' };
}

// A segment as saved in a workspace or repeated by a version; null when it is none. Fields an
// older save lacks take their defaults.
export function asSegment(value: unknown): Segment | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const v = value as Partial<Segment>;
  if (typeof v.id !== 'string') return null;
  const base = blankSegment(v.id);
  const text = (x: unknown, d: string) => (typeof x === 'string' ? x : d);
  const audio = v.audio && typeof v.audio === 'object' && typeof v.audio.name === 'string' && typeof v.audio.seconds === 'number' ? { name: v.audio.name, type: text(v.audio.type, ''), seconds: v.audio.seconds, assetId: text(v.audio.assetId, '') } : null;
  return {
    ...base, presenterId: text(v.presenterId, ''), imageId: text(v.imageId, ''), narration: v.narration === 'audio' ? 'audio' : 'script', script: text(v.script, ''),
    voiceId: text(v.voiceId, ''), rate: typeof v.rate === 'number' && Number.isFinite(v.rate) ? v.rate : 1, audio, movement: text(v.movement, ''),
    emotion: text(v.emotion, ''), mode: v.mode === 'pro' ? 'pro' : 'std', chosenVersion: text(v.chosenVersion, ''),
  };
}

// What a version is made from; a later change of any of it marks the version "Needs update".
export function segmentInputs(s: Segment): string {
  return JSON.stringify([s.presenterId, s.imageId, s.narration, s.script, s.voiceId, s.rate, s.audio?.assetId ?? '', s.movement, s.emotion, s.mode]);
}

// Whether a version was made from other inputs than the segment holds now. A version whose
// inputs the service did not keep cannot be told apart and is not flagged.
export function needsUpdate(segment: Segment, version: { inputs: Segment | null }): boolean {
  return version.inputs !== null && segmentInputs(version.inputs) !== segmentInputs(segment);
}

export const MIN_SEGMENT_SECONDS = 2;
export const MAX_SEGMENT_SECONDS = 300;
const AUDIO_TYPES: readonly string[] = ['audio/mpeg', 'audio/mp3', 'audio/wav', 'audio/x-wav', 'audio/mp4', 'audio/x-m4a', 'audio/aac'];
const AUDIO_EXTENSIONS: readonly string[] = ['mp3', 'wav', 'm4a', 'aac'];

// Letters and digits of any script; spaces, punctuation and symbols do not count.
export function countLettersDigits(text: string): number {
  return (text.match(/[\p{L}\p{N}]/gu) ?? []).length;
}

export function isAcceptedAudio(name: string, type: string): boolean {
  return AUDIO_EXTENSIONS.includes(extensionOf(name)) && (type === '' || AUDIO_TYPES.includes(type));
}

// The longest audio a segment takes: the service's own limit where it is lower than ours.
export function maxAudioSeconds(configured: number | undefined): number {
  return configured !== undefined && Number.isFinite(configured) && configured >= MIN_SEGMENT_SECONDS ? Math.min(MAX_SEGMENT_SECONDS, configured) : MAX_SEGMENT_SECONDS;
}

export function audioLengthFits(seconds: number, max = MAX_SEGMENT_SECONDS): boolean {
  return Number.isFinite(seconds) && seconds >= MIN_SEGMENT_SECONDS && seconds <= max;
}

export const AUDIO_TOO_LONG = 'Audio must be 2–300 seconds. Adjust the file and select it again.';
// Read with the value `max` when the service allows less than 300 seconds.
export const AUDIO_LIMITED = 'Audio must be 2–{max} seconds. Adjust the file and select it again.';

// The reasons a segment cannot be generated, in the order the user fixes them.
export function segmentReasons(segment: Segment, max = MAX_SEGMENT_SECONDS): string[] {
  const reasons: string[] = [];
  if (segment.presenterId === '') reasons.push('Choose a digital presenter.');
  else if (segment.imageId === '') reasons.push('Choose one image for this presenter.');
  if (segment.narration === 'script') {
    if (segment.script.trim() === '') reasons.push('Enter narration for this segment.');
    else if (countLettersDigits(segment.script) < 8) reasons.push('Enter at least 8 letters or numbers; spaces, punctuation and symbols do not count.');
    if (segment.voiceId === '') reasons.push('Choose a narration voice.');
  } else if (segment.audio === null) {
    reasons.push('Upload audio for this segment.');
  } else {
    const accepted = isAcceptedAudio(segment.audio.name, segment.audio.type);
    const fits = audioLengthFits(segment.audio.seconds, max);
    if (!accepted) reasons.push('Choose an MP3, WAV, M4A or AAC audio file.');
    if (!fits) reasons.push(max === MAX_SEGMENT_SECONDS ? AUDIO_TOO_LONG : AUDIO_LIMITED);
    // A file the checks accept is used only once it has gone up.
    if (accepted && fits && segment.audio.assetId === '') reasons.push('Upload audio for this segment.');
  }
  if (segment.movement.length + segment.emotion.length > 2500) reasons.push('Movement and emotion together must not exceed 2,500 characters.');
  return reasons;
}

export interface SegmentProblem {
  number: number;
  reason: string;
  values: { max: number };
}

export function checkSegments(segments: Segment[], max = MAX_SEGMENT_SECONDS): SegmentProblem[] {
  return segments.flatMap((segment, i) => segmentReasons(segment, max).map((reason) => ({ number: i + 1, reason, values: { max } })));
}

// How an operation's own states show in the task list; a state not listed is unconfirmed.
const TALKING_STATES: Readonly<Record<string, JobStatus>> = {
  'awaiting-confirmation': 'queued', queued: 'queued', 'preparing-audio': 'running', processing: 'running', saving: 'running',
  ready: 'succeeded', failed: 'failed', stopped: 'cancelled',
};
const DRAMA_STATES: Readonly<Record<string, JobStatus>> = {
  queued: 'queued', preparing: 'running', submitting: 'running', processing: 'running', saving: 'saving', ready: 'succeeded', failed: 'failed',
  stopped: 'cancelled',
};

function shownStatus(table: Readonly<Record<string, JobStatus>>, state: string): JobStatus {
  return Object.hasOwn(table, state) ? table[state]! : 'interrupted';
}

export function talkingJobStatus(state: string): JobStatus {
  return shownStatus(TALKING_STATES, state);
}

export function dramaJobStatus(state: string): JobStatus {
  return shownStatus(DRAMA_STATES, state);
}

export const STATUS_TEXT: Readonly<Record<JobStatus, string>> = {
  queued: 'Queued',
  running: 'Generating',
  saving: 'Saving result',
  succeeded: 'Complete',
  failed: 'Failed',
  cancelled: 'Stopped',
  interrupted: 'Outcome unconfirmed; verification required',
};

export function isActive(status: JobStatus): boolean {
  return status === 'queued' || status === 'running' || status === 'saving';
}

// The clips of a film are fitted into the first one's canvas; others are letterboxed.
export function compositionCanvas(sizes: Array<{ width: number; height: number }>): { canvas: string; mixed: boolean } | null {
  const first = sizes[0];
  if (!first) return null;
  return { canvas: `${first.width}×${first.height}`, mixed: sizes.some((s) => s.width !== first.width || s.height !== first.height) };
}

// The types a result is saved as, with their extensions; the desktop saves no others.
const DOWNLOAD_EXTENSIONS: ReadonlyArray<[string, string]> = [
  ['video/mp4', 'mp4'], ['audio/wav', 'wav'], ['audio/x-wav', 'wav'], ['audio/wave', 'wav'], ['audio/mpeg', 'mp3'], ['audio/mp3', 'mp3'],
  ['image/png', 'png'], ['image/jpeg', 'jpg'], ['image/webp', 'webp'], ['image/gif', 'gif'],
];

// The name a result is saved under, with the extension of its own type (one it already ends
// with is kept); null for a type that cannot be saved.
export function taskFileName(base: string, mimeType: string): string | null {
  const type = mimeType.split(';')[0]!.trim().toLowerCase();
  const found = DOWNLOAD_EXTENSIONS.find(([t]) => t === type);
  if (!found) return null;
  const ext = extensionOf(base);
  const same = ext === found[1] || (found[1] === 'jpg' && ext === 'jpeg');
  return same ? base : `${base}.${found[1]}`;
}

export { safeFileName } from '../../util/fileNames';

// Why a segment's audio did not go up, by what the service answered.
export function audioUploadFailure(error: unknown): string {
  const status = error instanceof ProductRequestError ? error.status : 0;
  if (status === 401 || status === 403) return 'Audio upload was denied. Check your sign-in and access before retrying.';
  if (status === 413) return 'Audio exceeds the upload size limit. Compress the file and select it again.';
  if (status === 429 || status === 503) return 'Audio upload is temporarily busy. Select the file again to retry later.';
  if (status === 400 || status === 415 || status === 422 || status === 507) return 'This audio upload exceeds a service limit. Adjust the file or try again later.';
  return 'Could not confirm the audio upload. Select the file again to retry later.';
}

// ---- Presenter deletion ----

export const PRESENTER_IN_USE = 'This presenter is used by a production or an unfinished/retryable task. Remove it from them first, then retry.';
export const PRESENTER_PENDING = 'Finish the pending save or deletion for this presenter, then retry.';

export function presenterDeleteFailure(error: unknown): string {
  if (error instanceof ProductRequestError && error.status === 409) {
    return error.code === 'presenter_in_use' ? PRESENTER_IN_USE : 'This presenter changed elsewhere. Refresh the list and confirm deletion of the latest record.';
  }
  return 'Deletion was not confirmed. The presenter remains in the list; retry the same deletion.';
}

// ---- Presenter images ----

export const IMAGE_RULES = 'JPG/JPEG/PNG · Up to 10 MB · Both dimensions at least 300 px · Ratio 1:2.5–2.5:1. Framing is not generated or cropped automatically.';
export const MAX_IMAGE_BYTES = 10 * 1024 * 1024;

export function presenterImageFits(image: { name: string; type: string; size: number; width: number; height: number }): boolean {
  const ext = extensionOf(image.name);
  if (!['jpg', 'jpeg', 'png'].includes(ext) || !['image/jpeg', 'image/png'].includes(image.type)) return false;
  if (image.size <= 0 || image.size > MAX_IMAGE_BYTES) return false;
  if (image.width < 300 || image.height < 300) return false;
  const ratio = image.width / image.height;
  return ratio >= 1 / 2.5 && ratio <= 2.5;
}

// ---- The creation-tool cache ----

export const TOOL_CACHE_MAX_BYTES = 128 * 1024;
export const TOOL_CACHE_MAX_ENTRIES = 500;
export const TOOL_CACHE_FRESH_MS = 60_000;

export function toolCacheKey(account: string): string {
  return `kelvanto:creation-tools:v1:${account}`;
}

type CachedTool = Pick<Operation, 'id' | 'provider' | 'title' | 'description' | 'category'>;

// Only the listed fields are kept; a list beyond the limits is not stored at all.
export function encodeToolCache(operations: Operation[], now: number): string | null {
  if (operations.length > TOOL_CACHE_MAX_ENTRIES) return null;
  const tools: CachedTool[] = operations.map(({ id, provider, title, description, category }) => ({ id, provider, title, description, category }));
  const text = JSON.stringify({ savedAt: now, tools });
  return new TextEncoder().encode(text).byteLength > TOOL_CACHE_MAX_BYTES ? null : text;
}

// A fresh list is shown as it was; an older one shows every tool not ready until the service answers.
export function decodeToolCache(text: string | null, now: number): Operation[] | null {
  if (text === null || new TextEncoder().encode(text).byteLength > TOOL_CACHE_MAX_BYTES) return null;
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed !== 'object' || parsed === null) return null;
    const { savedAt, tools } = parsed as { savedAt?: unknown; tools?: unknown };
    if (typeof savedAt !== 'number' || !Array.isArray(tools) || tools.length > TOOL_CACHE_MAX_ENTRIES) return null;
    const fresh = now - savedAt >= 0 && now - savedAt < TOOL_CACHE_FRESH_MS;
    return (tools as CachedTool[]).map((t) => ({ ...t, ready: fresh, fields: [], price: null }));
  } catch {
    return null;
  }
}

export function localText<T extends string>(texts: Texts<T>, locale: string): T {
  return locale === 'zh-CN' ? texts['zh-CN'] || texts['en-US'] : texts['en-US'] || texts['zh-CN'];
}

// ---- The drama project document ----

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

function dramaInvalid(message: string): ProductRequestError {
  return new ProductRequestError({ status: 400, message, code: 'drama_invalid' });
}

function collectIds(value: unknown, into: string[]): void {
  if (Array.isArray(value)) {
    for (const v of value) collectIds(v, into);
  } else if (typeof value === 'object' && value !== null) {
    const r = value as Record<string, unknown>;
    if (typeof r.id === 'string') into.push(r.id);
    for (const key of ['shots', 'lines', 'dialogue']) if (Object.hasOwn(r, key)) collectIds(r[key], into);
  }
}

function hasNul(value: unknown): boolean {
  if (typeof value === 'string') return value.includes('\u0000');
  if (Array.isArray(value)) return value.some(hasNul);
  if (typeof value === 'object' && value !== null) return Object.values(value).some(hasNul);
  return false;
}

// Checks a short-drama document before it is sent; a violation is the request error the service
// itself would give.
export function checkDramaDocument(doc: unknown): void {
  if (typeof doc !== 'object' || doc === null || Array.isArray(doc)) throw dramaInvalid('Expected a short-drama document.');
  const d = doc as Record<string, unknown>;
  const textFits = (v: unknown, max: number) => typeof v === 'string' && v.length <= max;
  if (!textFits(d.title, 200) || !textFits(d.story, 50_000) || !textFits(d.style, 2000) || hasNul(d)) throw dramaInvalid('Invalid or oversized short-drama text.');
  if (typeof d.id !== 'string' || !UUID.test(d.id)) throw dramaInvalid('Invalid short-drama identity.');
  const target = d.targetSeconds;
  if (typeof target !== 'number' || !Number.isFinite(target) || target < 3 || target > 300 || !Number.isInteger(d.revision) || (d.revision as number) < 0) {
    throw dramaInvalid('Invalid short-drama duration or revision.');
  }
  if (!Array.isArray(d.segments) || d.segments.length > 100) throw dramaInvalid('Invalid or oversized short-drama collection.');
  if (d.storySubjects !== undefined && (!Array.isArray(d.storySubjects) || d.storySubjects.length > 100 || !d.storySubjects.every((s) => typeof s === 'string' && UUID.test(s)))) {
    throw dramaInvalid('Invalid or oversized short-drama collection.');
  }
  const ids: string[] = [];
  collectIds(d.segments, ids);
  if (new Set(ids).size !== ids.length) throw dramaInvalid('Invalid short-drama identity.');
  if (!['16:9', '9:16', '1:1'].includes(d.aspectRatio as string) || typeof d.nativeAudio !== 'boolean') throw dramaInvalid('Invalid short-drama output settings.');
}

// ---- Media integrity ----

export async function sha256Hex(bytes: ArrayBuffer): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', bytes);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

export interface MediaRecord {
  bytes: number | null;
  mimeType: string;
  sha256: string | null;
}

// Received bytes are used only when their size, type and (where recorded) digest are the record's.
export async function verifyMedia(blob: Blob, expected: MediaRecord): Promise<Blob> {
  const type = blob.type.split(';')[0]!.trim();
  if ((expected.bytes !== null && blob.size !== expected.bytes) || (expected.mimeType !== '' && type !== '' && type !== expected.mimeType)) {
    throw new Error(MEDIA_LOAD_FAILED);
  }
  if (expected.sha256 !== null && (await sha256Hex(await blob.arrayBuffer())) !== expected.sha256) throw new Error(MEDIA_LOAD_FAILED);
  return expected.mimeType !== '' && type !== expected.mimeType ? new Blob([blob], { type: expected.mimeType }) : blob;
}

// ---- Results ----

export type ResultSource = 'tool' | 'talking' | 'drama';
export type VideoCategory = 'film' | 'clip' | 'tool';

export interface ResultItem {
  key: string;
  title: string;
  // "video", "image", "audio" or "text"
  kind: string;
  source: ResultSource;
  category: VideoCategory | null;
  path: string;
  record: MediaRecord;
  text: string;
  jobId: string;
  productionId: string;
  // The record asked of the service when the result is read, where `record` is not yet known.
  recordNow?: () => Promise<MediaRecord>;
}

export interface ResultFilter {
  type: 'all' | 'video' | 'image' | 'audio' | 'text';
  source: 'all' | ResultSource;
  category: 'all' | VideoCategory;
}

export const VIDEO_CATEGORY_TEXT: Readonly<Record<VideoCategory, string>> = { film: 'Complete film', clip: 'Clip', tool: 'Tool video' };

// What a media file is, as users call it: a list never shows them a content type such as "video/mp4".
export function mediaKindText(mimeType: string): string {
  const major = mimeType.trim().toLowerCase().split('/')[0];
  return major === 'video' ? 'Video' : major === 'image' ? 'Image' : major === 'audio' ? 'Audio' : 'File';
}

// `toolName` names a tool by its operation id, as the tool list does.
export function toolResults(jobs: MediaJob[], toolName: (operation: string) => string = (op) => op): ResultItem[] {
  return jobs.flatMap((job) =>
    job.outputs.map((o, i) => ({
      key: `${job.id}:${i}`,
      title: o.name || toolName(job.operation),
      kind: o.kind,
      source: 'tool' as const,
      category: o.kind === 'video' ? ('tool' as const) : null,
      path: o.url,
      // A job's video artifact is MP4 even when its output names no type.
      record: { bytes: o.bytes, mimeType: o.mimeType || (o.kind === 'video' && /\/output\.mp4$/.test(o.url) ? 'video/mp4' : ''), sha256: o.sha256 },
      text: o.text,
      jobId: job.id,
      productionId: '',
    })),
  );
}

interface TalkingVideo {
  id: string;
  assetId: string;
  record: MediaRecord;
}

// A production's films and clips; a film still being composed has no video yet.
export function talkingResults(production: { id: string; title: string }, clips: TalkingVideo[], films: Array<{ id: string; video: TalkingVideo | null }>): ResultItem[] {
  const item = (v: TalkingVideo, category: VideoCategory, title: string): ResultItem => ({
    key: `${production.id}:${v.id}`, title, kind: 'video', source: 'talking', category, path: `/v1/talking/assets/${encodeURIComponent(v.assetId)}/content`,
    record: v.record, text: '', jobId: '', productionId: production.id,
  });
  return [
    ...films.flatMap((f) => (f.video ? [item(f.video, 'film', `${production.title}.mp4`)] : [])),
    ...clips.map((c, i) => item(c, 'clip', `${production.title} · ${i + 1}.mp4`)),
  ];
}

export function filterResults(items: ResultItem[], filter: ResultFilter): ResultItem[] {
  return items.filter(
    (r) => (filter.type === 'all' || r.kind === filter.type) && (filter.source === 'all' || r.source === filter.source) && (filter.category === 'all' || r.category === filter.category),
  );
}

// ---- Tasks: polling and paging ----

export const POLL_ACTIVE_MS = 3000;
export const POLL_IDLE_MS = 15_000;

// Until it is complete, failed or stopped a task may still change, an unconfirmed one included.
export function mayStillChange(status: JobStatus): boolean {
  return status !== 'succeeded' && status !== 'failed' && status !== 'cancelled';
}

// Only work under way is read again quickly; an unconfirmed outcome waits for its verification
// or the slower read, so it cannot keep the page asking every few seconds for ever.
export function nextPollDelay(statuses: JobStatus[]): number {
  return statuses.some(isActive) ? POLL_ACTIVE_MS : POLL_IDLE_MS;
}

export const PAGE_SIZES = [20, 50, 100] as const;

export function pageWindow(total: number, page: number, size: number): { start: number; end: number; pages: number; page: number } {
  const pages = Math.max(1, Math.ceil(total / size));
  const current = Math.min(Math.max(1, page), pages);
  const start = total === 0 ? 0 : (current - 1) * size + 1;
  return { start, end: Math.min(total, current * size), pages, page: current };
}

// ---- The canvas ----

export const STORYBOARD_LIMIT = 49;

export interface PricedNode {
  price: number | null;
}

// The most a run can cost; null when any node cannot be priced.
export function estimateMaximum(nodes: PricedNode[]): number | null {
  let total = 0;
  for (const n of nodes) {
    if (n.price === null) return null;
    total += n.price;
  }
  return total;
}

// The service operation that runs an edit of a media kind on the canvas.
export function canvasEditOperation(kind: string): string {
  return `canvas-${kind}-edit`;
}

// The price of each edit waiting to run, from the service's catalogue; an edit whose operation
// the catalogue does not price cannot be estimated.
export function editPrices(edits: Array<{ kind: string }>, operations: Array<{ id: string; price: number | null }>): PricedNode[] {
  return edits.map((e) => ({ price: operations.find((o) => o.id === canvasEditOperation(e.kind))?.price ?? null }));
}

// The stored canvas asset a job's output names.
export function canvasAssetOf(url: string): string | null {
  const m = /^\/v1\/commercial-canvas\/media\/([^/?#]+)\/content$/.exec(url);
  return m ? decodeURIComponent(m[1]!) : null;
}

// The kind of node a file becomes on the board.
export function uploadKind(type: string): 'image' | 'video' | 'audio' | null {
  const top = type.split('/')[0];
  return top === 'image' || top === 'video' || top === 'audio' ? top : null;
}

// What the assistant is told of the board it helps with.
export function describeCanvas(title: string, nodes: Array<{ id: string; data: { label: string; kind: string } }>, edges: Array<{ source: string; target: string }>): string {
  const label = (id: string) => nodes.find((n) => n.id === id)?.data.label ?? id;
  const lines = nodes.map((n) => `- ${n.data.kind}: ${n.data.label}`);
  const joins = edges.map((e) => `- ${label(e.source)} → ${label(e.target)}`);
  return [`Canvas "${title}"`, 'Nodes:', ...lines, ...(joins.length > 0 ? ['Links:', ...joins] : [])].join('\n');
}

// ---- Short drama ----

export const DRAMA_ASPECTS = ['16:9', '9:16', '1:1'] as const;

// The segments a "Generate clips" submits: those without a clip made or being made. A clip whose
// outcome is unconfirmed may still be made (and charged), so its segment waits until it is known.
export function dramaClipTargets<S extends { id: string }>(segments: S[], jobs: Array<{ segmentId: string; kind: string; state: string }>): S[] {
  const covered = new Set(jobs.filter((j) => j.kind === 'clip' && ['queued', 'running', 'saving', 'succeeded', 'interrupted'].includes(dramaJobStatus(j.state))).map((j) => j.segmentId));
  return segments.filter((s) => !covered.has(s.id));
}
