// The short drama's subjects: the people, places and props a story keeps consistent from clip to
// clip. Each answer is checked before the view sees it: schema 1, the identities the page sent
// echoed back, lower-case UUIDs; anything else is the short-drama invalid answer.
import { productRequest, request, requestError } from '../../api/client';
import { KEPT_TIME_LIMIT_MS, keptTimeLimit } from '../../api/keptRequest';

// A subject request the service never answers is given up, so its buttons are not held for good.
const LIMIT = KEPT_TIME_LIMIT_MS;
import { scrubSecrets, unlessRefused } from '../../api/errors';
import { readEventStream } from '../../api/sse';
import { readMedia, newRequestId } from './mediaApi';
import { sha256Hex } from './rules';
import { asDrama, asDramaAsync, checkDistinct, dramaInvalid, extensionOf, invalid, list, record, schemaV1, str, type Rec } from './validate';

const enc = encodeURIComponent;

export const SETTINGS_UNAVAILABLE = 'Subject image settings are unavailable.';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const SHA256 = /^[0-9a-f]{64}$/;

export function isSubjectId(value: unknown): value is string {
  return typeof value === 'string' && UUID.test(value);
}

function uuid(value: unknown, what: string): string {
  return isSubjectId(value) ? value : invalid(`${what} is not a lower-case UUID`);
}

function count(value: unknown, what: string): number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 ? value : invalid(`${what} is not a count`);
}

// ---- Asset types ----

const AUDIO_ALIASES: Readonly<Record<string, string>> = {
  'audio/mp3': 'audio/mpeg',
  'audio/x-wav': 'audio/wav',
  'audio/wave': 'audio/wav',
  'audio/vnd.wave': 'audio/wav',
};
const GENERIC_TYPES: readonly string[] = ['', 'application/octet-stream', 'binary/octet-stream'];
const BY_EXTENSION: Readonly<Record<string, string>> = { mp3: 'audio/mpeg', wav: 'audio/wav' };

// The type a drama asset is announced and stored with: audio names are brought to one type each,
// and an empty or generic type is read from an .mp3 or .wav name.
export function dramaAssetType(name: string, fileType: string): string {
  const type = fileType.split(';')[0]!.trim().toLowerCase();
  if (Object.hasOwn(AUDIO_ALIASES, type)) return AUDIO_ALIASES[type]!;
  if (GENERIC_TYPES.includes(type)) {
    const ext = extensionOf(name);
    if (Object.hasOwn(BY_EXTENSION, ext)) return BY_EXTENSION[ext]!;
    return type === '' ? 'application/octet-stream' : type;
  }
  return type;
}

export const SUBJECT_IMAGE_TYPES: readonly string[] = ['image/png', 'image/jpeg', 'image/webp'];
export const SUBJECT_IMAGE_LIMIT = 10 * 1024 * 1024;
export const SUBJECT_IMAGE_RULE = 'Choose a PNG, JPEG or WebP image of at most 10 MB.';
export const SUBJECT_VOICE_RULE = 'Choose an MP3 or WAV voice sample of at most 10 MB.';

// Why a file cannot be a subject's image or voice sample, or null when it can.
export function subjectFileProblem(file: { name: string; type: string; size: number }, use: 'image' | 'voice'): string | null {
  const type = dramaAssetType(file.name, file.type);
  const fits = file.size > 0 && file.size <= SUBJECT_IMAGE_LIMIT;
  if (use === 'image') return fits && SUBJECT_IMAGE_TYPES.includes(type) ? null : SUBJECT_IMAGE_RULE;
  return fits && (type === 'audio/mpeg' || type === 'audio/wav') ? null : SUBJECT_VOICE_RULE;
}

// ---- Records ----

// What the page keeps of stored media, to check the bytes it reads back.
export interface MediaRef {
  assetId: string;
  mimeType: string;
  bytes: number;
  sha256: string;
}

function parseMediaRef(value: unknown, what: string): MediaRef {
  const r = record(value, what);
  const sha256 = str(r.sha256, `${what} sha256`);
  if (!SHA256.test(sha256)) invalid(`${what} sha256 is not a digest`);
  const bytes = count(r.bytes, `${what} bytes`);
  if (bytes === 0) invalid(`${what} is empty`);
  return { assetId: uuid(r.assetId, `${what} asset`), mimeType: str(r.mimeType, `${what} type`, 100), bytes, sha256 };
}

export interface DramaAsset {
  id: string;
  name: string;
  mimeType: string;
  bytes: number;
  sha256: string;
  purpose: string;
}

export function assetRef(asset: DramaAsset): MediaRef {
  return { assetId: asset.id, mimeType: asset.mimeType, bytes: asset.bytes, sha256: asset.sha256 };
}

// An upload must answer for the very file sent: its name, normalised type, size, digest and purpose.
export function parseAssetEcho(body: unknown, sent: { name: string; type: string; size: number; sha256: string; purpose: string }): DramaAsset {
  return asDrama(() => {
    const r = record(body, 'answer');
    schemaV1(r);
    const a = record(r.asset, 'asset');
    const asset = {
      id: uuid(a.id, 'asset id'),
      name: str(a.name, 'asset name'),
      mimeType: str(a.mimeType, 'asset type'),
      bytes: count(a.bytes, 'asset bytes'),
      sha256: str(a.sha256, 'asset sha256'),
      purpose: typeof a.purpose === 'string' ? a.purpose : '',
    };
    if (asset.name !== sent.name || asset.mimeType !== sent.type || asset.bytes !== sent.size || asset.sha256 !== sent.sha256 || asset.purpose !== sent.purpose) {
      invalid('the upload answers another file');
    }
    return asset;
  });
}

// Answers about one asset ({id, state}) must name it and the state asked for.
export function parseAssetState(body: unknown, id: string, state: 'prepared' | 'deleted'): void {
  asDrama(() => {
    const r = record(body, 'answer');
    schemaV1(r);
    if (r.id !== id || r.state !== state) invalid(`the asset was not ${state}`);
  });
}

export type SubjectRole = 'character' | 'scene' | 'prop';
export const SUBJECT_ROLES: readonly SubjectRole[] = ['character', 'scene', 'prop'];

export interface Subject {
  id: string;
  name: string;
  role: SubjectRole;
  description: string;
  image: MediaRef;
  voice: MediaRef | null;
  previousId: string | null;
  lifecycle: 'active' | 'archived';
  createdAt: string;
}

// A subject document: {kind "subject", id, revision 1, value}. Versions are separate documents.
export function parseSubjectDocument(value: unknown): Subject {
  const doc = record(value, 'subject document');
  if (doc.kind !== 'subject' || doc.revision !== 1) invalid('not a subject document of revision 1');
  const v = record(doc.value, 'subject');
  if (!SUBJECT_ROLES.includes(v.role as SubjectRole)) invalid('unknown subject role');
  if (v.lifecycle !== 'active' && v.lifecycle !== 'archived') invalid('unknown subject lifecycle');
  return {
    id: uuid(doc.id, 'subject id'),
    name: str(v.name, 'subject name', 100),
    role: v.role as SubjectRole,
    description: str(v.description ?? '', 'subject description', 2000),
    image: parseMediaRef(v.image, 'subject image'),
    voice: v.voice === null || v.voice === undefined ? null : parseMediaRef(v.voice, 'subject voice'),
    previousId: v.previousId === null || v.previousId === undefined ? null : uuid(v.previousId, 'previous subject'),
    lifecycle: v.lifecycle,
    createdAt: typeof v.createdAt === 'string' ? v.createdAt : '',
  };
}

// A subject answer is its document with schema 1, for the subject asked about.
export function parseSubjectAnswer(body: unknown, sent: { id: string; previousId?: string | null }): Subject {
  return asDrama(() => {
    const r = record(body, 'answer');
    schemaV1(r);
    const subject = parseSubjectDocument(r);
    if (subject.id !== sent.id || (sent.previousId !== undefined && subject.previousId !== sent.previousId)) invalid('the answer is about another subject');
    return subject;
  });
}

export function parseSubjectList(body: unknown): Subject[] {
  return asDrama(() => {
    const r = record(body, 'answer');
    schemaV1(r);
    return checkDistinct(list(r.subjects, 'subjects', 10_000).map(parseSubjectDocument), 'subjects');
  });
}

// The versions no later version replaced, newest first.
export function currentSubjects(all: Subject[]): Subject[] {
  const replaced = new Set(all.map((s) => s.previousId).filter((id): id is string => id !== null));
  return all.filter((s) => !replaced.has(s.id)).reverse();
}

// The newest version of a subject: following replacements from the one linked.
export function latestVersion(all: Subject[], id: string): Subject | undefined {
  let current = all.find((s) => s.id === id);
  for (let hops = 0; current && hops < all.length; hops += 1) {
    const next = all.find((s) => s.previousId === current!.id);
    if (!next) break;
    current = next;
  }
  return current;
}

// ---- Draft subject images ----

export interface DraftOptions {
  model: string;
  size: string;
  quality: string;
}

// The two image-model settings drafts are made with.
export const ACCEPTED_DRAFT_OPTIONS: readonly DraftOptions[] = [
  { model: 'subject-image-1', size: '1024x1024', quality: 'standard' },
  { model: 'subject-image-1', size: '1024x1536', quality: 'high' },
];

export function parseDraftOptions(body: unknown): DraftOptions {
  const r = body !== null && typeof body === 'object' ? (body as Rec) : {};
  const o = r.options !== null && typeof r.options === 'object' ? (r.options as Rec) : {};
  const chosen = ACCEPTED_DRAFT_OPTIONS.find((a) => a.model === o.model && a.size === o.size && a.quality === o.quality);
  if (r.schemaVersion !== 1 || !chosen) throw new Error(SETTINGS_UNAVAILABLE);
  return chosen;
}

export interface DraftView {
  id: string;
  state: 'generating' | 'ready' | 'failed';
  image: MediaRef | null;
}

export function parseDraftAnswer(body: unknown, id: string): DraftView {
  return asDrama(() => {
    const r = record(body, 'answer');
    schemaV1(r);
    const d = record(r.draft, 'draft');
    if (d.id !== id) invalid('the answer is about another draft');
    if (d.state !== 'generating' && d.state !== 'ready' && d.state !== 'failed') invalid('unknown draft state');
    const image = d.state === 'ready' ? parseMediaRef(d.asset, 'draft image') : null;
    if (image && !SUBJECT_IMAGE_TYPES.includes(image.mimeType)) invalid('the draft is not an image');
    return { id, state: d.state, image };
  });
}

// ---- Registrations ----

export type RegistrationState = 'queued' | 'reviewing' | 'processing' | 'ready' | 'failed';
const REGISTRATION_STATES: readonly string[] = ['queued', 'reviewing', 'processing', 'ready', 'failed'];

export function registrationSettled(state: RegistrationState): boolean {
  return state === 'ready' || state === 'failed';
}

export interface Registration {
  id: string;
  subjectId: string;
  state: RegistrationState;
  // Grows with each change, so an older snapshot never replaces a newer one.
  sequence: number;
  cloudSubjectId: string | null;
  error: string;
}

export function parseRegistration(value: unknown): Registration {
  const r = record(value, 'registration');
  if (!REGISTRATION_STATES.includes(r.state as string)) invalid('unknown registration state');
  return {
    id: uuid(r.id, 'registration id'),
    subjectId: uuid(r.subjectId, 'registered subject'),
    state: r.state as RegistrationState,
    sequence: count(r.sequence, 'sequence'),
    cloudSubjectId: r.cloudSubjectId === undefined || r.cloudSubjectId === null ? null : uuid(r.cloudSubjectId, 'cloud subject'),
    // the cloud's reason is the service's text: scrubbed where it enters the page
    error: typeof r.error === 'string' ? scrubSecrets(r.error) : '',
  };
}

export function parseRegistrationAnswer(body: unknown, sent: { id: string; subjectId?: string }): Registration {
  return asDrama(() => {
    const r = record(body, 'answer');
    schemaV1(r);
    const registration = parseRegistration(r.registration);
    if (registration.id !== sent.id || (sent.subjectId !== undefined && registration.subjectId !== sent.subjectId)) invalid('the answer is about another registration');
    return registration;
  });
}

// The list answer and every frame of the events stream: {schemaVersion 1, registrations}.
export function parseRegistrationList(body: unknown): Registration[] {
  return asDrama(() => {
    const r = record(body, 'answer');
    schemaV1(r);
    return checkDistinct(list(r.registrations, 'registrations', 10_000).map(parseRegistration), 'registrations');
  });
}

// Snapshots from the list, the stream and single answers arrive in any order; per registration
// the one furthest along wins.
export function mergeRegistrations(known: Registration[], incoming: Registration[]): Registration[] {
  const byId = new Map(known.map((r) => [r.id, r]));
  for (const r of incoming) {
    const had = byId.get(r.id);
    if (!had || r.sequence >= had.sequence) byId.set(r.id, r);
  }
  return [...byId.values()];
}

// ---- Requests ----

export async function listSubjects(signal?: AbortSignal): Promise<Subject[]> {
  return parseSubjectList(await productRequest('/v1/drama/subjects', { signal, timeoutMs: LIMIT }).then(unlessRefused));
}

export interface SubjectInput {
  id?: string;
  name: string;
  role: SubjectRole;
  description: string;
  imageAssetId: string;
  voiceAssetId: string | null;
  previousId: string | null;
}

// A retry passes the same id, so the service does not make a second subject.
export async function saveSubject(input: SubjectInput): Promise<Subject> {
  const sent = { ...input, id: input.id ?? newRequestId() };
  return parseSubjectAnswer(await productRequest('/v1/drama/subjects', { body: sent, timeoutMs: LIMIT }).then(unlessRefused), sent);
}

export async function subjectLifecycle(id: string, action: 'archive' | 'restore'): Promise<Subject> {
  return parseSubjectAnswer(await productRequest('/v1/drama/subjects/lifecycle', { body: { id, action }, timeoutMs: LIMIT }).then(unlessRefused), { id });
}

export async function subjectDocument(id: string, signal?: AbortSignal): Promise<Subject> {
  return parseSubjectAnswer(await productRequest(`/v1/drama/cloud/documents/subject/${enc(id)}`, { signal, timeoutMs: LIMIT }).then(unlessRefused), { id });
}

export async function uploadDramaAsset(file: File, purpose: string): Promise<DramaAsset> {
  const bytes = await file.arrayBuffer();
  const type = dramaAssetType(file.name, file.type);
  const answer = await productRequest(`/v1/drama/assets?name=${enc(file.name)}&type=${enc(type)}&purpose=${enc(purpose)}`, {
    body: new Blob([bytes]),
    headers: { 'Content-Type': 'application/octet-stream' },
    timeoutMs: keptTimeLimit(file.size),
  }).then(unlessRefused);
  return parseAssetEcho(answer, { name: file.name, type, size: file.size, sha256: await sha256Hex(bytes), purpose });
}

export async function prepareSubjectAsset(id: string): Promise<void> {
  parseAssetState(await productRequest(`/v1/drama/assets/${enc(id)}/prepare-subject`, { body: {}, timeoutMs: LIMIT }).then(unlessRefused), id, 'prepared');
}

export async function deleteDramaAsset(id: string): Promise<void> {
  parseAssetState(await productRequest(`/v1/drama/assets/${enc(id)}`, { method: 'DELETE', timeoutMs: LIMIT }).then(unlessRefused), id, 'deleted');
}

// The bytes of stored media, used only when their size, type and digest are the record's.
export async function readDramaAsset(ref: MediaRef, signal?: AbortSignal): Promise<Blob> {
  return readMedia(`/v1/drama/assets/${enc(ref.assetId)}`, { bytes: ref.bytes, mimeType: ref.mimeType, sha256: ref.sha256 }, signal);
}

export async function draftOptions(signal?: AbortSignal): Promise<DraftOptions> {
  let body: unknown;
  try {
    body = await productRequest('/v1/drama/draft-views/options', { signal, timeoutMs: LIMIT }).then(unlessRefused);
  } catch (error) {
    if (error instanceof Error && error.name === 'AbortError') throw error;
    throw new Error(SETTINGS_UNAVAILABLE);
  }
  return parseDraftOptions(body);
}

export async function createDraftView(prompt: string, options: DraftOptions, id = newRequestId()): Promise<DraftView> {
  return parseDraftAnswer(await productRequest('/v1/drama/draft-views', { body: { id, prompt, options }, timeoutMs: LIMIT }).then(unlessRefused), id);
}

export async function getDraftView(id: string, signal?: AbortSignal): Promise<DraftView> {
  return parseDraftAnswer(await productRequest(`/v1/drama/draft-views/${enc(id)}`, { signal, timeoutMs: LIMIT }).then(unlessRefused), id);
}

export async function listRegistrations(signal?: AbortSignal): Promise<Registration[]> {
  return parseRegistrationList(await productRequest('/v1/drama/registrations', { signal, timeoutMs: LIMIT }).then(unlessRefused));
}

export async function createRegistration(subjectId: string, id = newRequestId()): Promise<Registration> {
  return parseRegistrationAnswer(await productRequest('/v1/drama/registrations', { body: { id, subjectId }, timeoutMs: LIMIT }).then(unlessRefused), { id, subjectId });
}

export async function queryRegistration(id: string): Promise<Registration> {
  return parseRegistrationAnswer(await productRequest(`/v1/drama/registrations/${enc(id)}/query`, { body: {}, timeoutMs: LIMIT }).then(unlessRefused), { id });
}

// Carries a ready registration over to a later version of its subject.
export async function adoptRegistration(id: string, subjectId: string): Promise<Registration> {
  return parseRegistrationAnswer(await productRequest(`/v1/drama/cloud/registrations/${enc(id)}/adopt`, { body: { subjectId }, timeoutMs: LIMIT }).then(unlessRefused), { id, subjectId });
}

// Follows the registrations' live snapshots until the stream ends or the signal aborts; a frame
// that does not validate ends it with the invalid answer.
export async function followRegistrationEvents(onSnapshots: (registrations: Registration[]) => void, signal: AbortSignal): Promise<void> {
  await asDramaAsync(async () => {
    // refusal: an event stream; its status is checked and its body is events, not an answer
    const response = await request('/v1/drama/registrations/events', { signal, headers: { Accept: 'text/event-stream' } });
    if (!response.ok) throw await requestError(response);
    try {
      await readEventStream(response, (frame) => onSnapshots(parseRegistrationList(frame)));
    } catch (error) {
      // A frame that is not JSON at all is as invalid as one that does not validate.
      if (error instanceof SyntaxError) throw dramaInvalid();
      throw error;
    }
  });
}
