// Follow-up work on a center's conversation: film maps, the agent's pending guidance question,
// poster archives, and the short-video intake with its preflight and plan events. Every answer is
// checked before the view uses it.
import { productRequest, request, requestError } from '../../api/client';
import { ProductRequestError, unlessRefused } from '../../api/errors';
import { readEventStream } from '../../api/sse';
import { isRecord, text } from './marketingApi';

const enc = encodeURIComponent;

export interface FilmMap {
  id: string;
  title: string;
  seconds: number | null;
}

export function parseFilmMaps(body: unknown): FilmMap[] {
  if (!isRecord(body) || !Array.isArray(body.maps)) throw new Error('Invalid film map response');
  return body.maps.filter(isRecord).flatMap((m) => {
    const id = text(m.id);
    if (id === '') return [];
    const seconds = typeof m.seconds === 'number' && Number.isFinite(m.seconds) && m.seconds >= 0 ? m.seconds : null;
    return [{ id, title: text(m.title) || id, seconds }];
  });
}

export async function getFilmMaps(session: string, signal?: AbortSignal): Promise<FilmMap[]> {
  return parseFilmMaps(await productRequest(`/v1/marketing/film-maps/${enc(session)}`, { signal }).then(unlessRefused));
}

export interface GuidanceQuestion {
  callId: string;
  question: string;
  options: string[];
}

// The pending question, or null when the agent is not waiting for an answer.
export function parseGuidance(body: unknown): GuidanceQuestion | null {
  if (!isRecord(body) || !isRecord(body.guidance)) throw new Error('Invalid guidance response');
  const pending = body.guidance.pending;
  if (pending === null || pending === undefined) return null;
  if (!isRecord(pending) || text(pending.callId) === '' || text(pending.question) === '') throw new Error('Invalid guidance response');
  const options = Array.isArray(pending.options) ? pending.options.filter((o): o is string => typeof o === 'string' && o !== '') : [];
  return { callId: text(pending.callId), question: text(pending.question), options };
}

export async function getGuidance(session: string, signal?: AbortSignal): Promise<GuidanceQuestion | null> {
  return parseGuidance(await productRequest(`/v1/marketing/guidance/${enc(session)}`, { signal }).then(unlessRefused));
}

export async function answerGuidance(session: string, callId: string, answer: string): Promise<GuidanceQuestion | null> {
  return parseGuidance(await productRequest(`/v1/marketing/guidance/${enc(session)}`, { method: 'POST', body: { callId, answer } }).then(unlessRefused));
}

export interface PosterChannel {
  id: string;
  width: number;
  height: number;
  layers: string[];
}

export interface PosterPreview {
  channels: PosterChannel[];
  version: number;
  fingerprint: string;
}

export const POSTER_CHANGED = 'The poster changed. Review the current files before saving.';
export const POSTER_ACCESS = 'Poster archive access could not be verified. Your files remain in this project.';
export const POSTER_UNREADABLE = 'The poster files could not be read. Keep the original files and retry.';

// A refused archive request, as the sentence the user sees.
export function posterFailure(error: unknown): string {
  const status = error instanceof ProductRequestError ? error.status : 0;
  if (status === 409) return POSTER_CHANGED;
  if (status === 401 || status === 403 || status === 503) return POSTER_ACCESS;
  return POSTER_UNREADABLE;
}

function dimension(value: unknown): number {
  return typeof value === 'number' && Number.isInteger(value) && value > 0 ? value : 0;
}

export function parsePosterPreview(body: unknown): PosterPreview {
  if (!isRecord(body) || !Array.isArray(body.channels)) throw new Error(POSTER_UNREADABLE);
  const version = body.version;
  if (typeof version !== 'number' || !Number.isInteger(version) || version < 0 || text(body.fingerprint) === '') throw new Error(POSTER_UNREADABLE);
  const channels = body.channels.filter(isRecord).map((c) => ({
    id: text(c.id),
    width: dimension(c.width),
    height: dimension(c.height),
    layers: Array.isArray(c.layers) ? c.layers.filter((l): l is string => typeof l === 'string') : [],
  }));
  return { channels, version, fingerprint: text(body.fingerprint) };
}

async function posterRequest(session: string, body: Record<string, unknown>): Promise<unknown> {
  try {
    return await productRequest(`/v1/marketing/poster-archives/${enc(session)}`, { method: 'POST', body }).then(unlessRefused);
  } catch (error) {
    throw new Error(posterFailure(error));
  }
}

export async function previewPoster(session: string, caption: string): Promise<PosterPreview> {
  return parsePosterPreview(await posterRequest(session, { action: 'preview', caption }));
}

// Saves against the version that was read; a poster changed since then is refused (409).
export async function archivePoster(session: string, read: PosterPreview, copy: string, caption: string): Promise<number> {
  const body = await posterRequest(session, { confirmed: true, copy, caption, expected: read.version, fingerprint: read.fingerprint });
  if (!isRecord(body) || typeof body.version !== 'number' || !Number.isInteger(body.version)) throw new Error(POSTER_UNREADABLE);
  return body.version;
}

// The short-video intake: a draft form kept by the service, submitted once complete.
export interface IntakeDraft {
  title: string;
  platform: string;
  seconds: string;
  brief: string;
}

export interface Intake {
  draft: IntakeDraft;
  submittedRevision: number | null;
}

export const INVALID_INTAKE = 'Invalid short-video intake response';

export function parseIntake(body: unknown): Intake {
  if (!isRecord(body) || !isRecord(body.intake) || !isRecord(body.intake.draft)) throw new Error(INVALID_INTAKE);
  const draft = body.intake.draft;
  const revision = body.intake.submittedRevision;
  if (revision !== null && revision !== undefined && (typeof revision !== 'number' || !Number.isInteger(revision))) throw new Error(INVALID_INTAKE);
  return {
    draft: { title: text(draft.title), platform: text(draft.platform), seconds: text(draft.seconds), brief: text(draft.brief) },
    submittedRevision: typeof revision === 'number' ? revision : null,
  };
}

// What is missing before a draft can be submitted; empty when it is complete.
export function intakeGaps(draft: IntakeDraft): string[] {
  const gaps: string[] = [];
  if (draft.title.trim() === '') gaps.push('Title');
  if (draft.platform.trim() === '') gaps.push('Platform');
  const seconds = Number(draft.seconds);
  if (!/^\d+$/.test(draft.seconds.trim()) || seconds < 5 || seconds > 180) gaps.push('Duration (5–180 seconds)');
  if (draft.brief.trim() === '') gaps.push('Brief');
  return gaps;
}

export async function getIntake(session: string, signal?: AbortSignal): Promise<Intake> {
  return parseIntake(await productRequest(`/v1/vivazud/intake/${enc(session)}`, { signal }).then(unlessRefused));
}

export async function saveIntake(session: string, draft: IntakeDraft, submit: boolean): Promise<Intake> {
  return parseIntake(await productRequest(`/v1/vivazud/intake/${enc(session)}`, { method: 'POST', body: { draft, submit } }).then(unlessRefused));
}

export interface Preflight {
  stage: string;
  credits: number | null;
  seconds: number | null;
}

export function parsePreflight(body: unknown): Preflight {
  if (!isRecord(body) || text(body.stage) === '') throw new Error('Invalid preflight response');
  const quote = isRecord(body.quote) ? body.quote : {};
  const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : null);
  return { stage: text(body.stage), credits: count(quote.credits), seconds: count(quote.seconds) };
}

export async function getPreflight(session: string, signal?: AbortSignal): Promise<Preflight> {
  return parsePreflight(await productRequest(`/v1/vivazud/preflight/${enc(session)}`, { signal }).then(unlessRefused));
}

export async function confirmPreflight(session: string): Promise<Preflight> {
  return parsePreflight(await productRequest(`/v1/vivazud/preflight/${enc(session)}`, { method: 'POST', body: { confirmed: true } }).then(unlessRefused));
}

const RECEIPT_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

export function isReceiptId(value: unknown): value is string {
  return typeof value === 'string' && RECEIPT_ID.test(value);
}

// Records the plan's receipt with the service; the answer must name the same receipt.
export async function registerReceipt(session: string, receiptId: string): Promise<void> {
  const body = await productRequest('/v1/marketing/vivazud/receipt', { method: 'POST', body: { session_id: session, receipt_id: receiptId } }).then(unlessRefused);
  if (!isRecord(body) || !isRecord(body.receipt) || body.receipt.receipt_id !== receiptId) throw new Error('Invalid plan receipt');
}

export interface PlanEvent {
  state: string;
  progress: number;
}

// A plan event counts only when it names the receipt and conversation being tracked.
export function acceptPlanEvent(value: unknown, receipt: string, session: string): PlanEvent | null {
  if (!isRecord(value) || !isReceiptId(value.receipt_id) || value.receipt_id !== receipt || value.session_id !== session) return null;
  const state = text(value.state);
  if (state === '') return null;
  const progress = typeof value.progress === 'number' && Number.isFinite(value.progress) ? Math.min(100, Math.max(0, value.progress)) : 0;
  return { state, progress };
}

export async function followPlan(receipt: string, session: string, onEvent: (event: PlanEvent) => void, signal?: AbortSignal): Promise<void> {
  // refusal: an event stream; its status is checked and its body is events, not an answer
  const response = await request(`/v1/vivazud/plans/${enc(receipt)}/events?session=${enc(session)}`, { signal, headers: { Accept: 'text/event-stream' } });
  if (!response.ok) throw await requestError(response);
  await readEventStream(response, (value) => {
    const event = acceptPlanEvent(value, receipt, session);
    if (event) onEvent(event);
  });
}
