// Turning whatever a failure carries into what the user reads: the normalised error, the
// scrubbed service message and the presentation of a failed operation.
import { hasTranslation } from '../i18n/locale';
import { scrubProviderNames } from '../i18n/scrub';
import { hasOwnKey, ownValue } from '../util/own';
import { RELAY_PROVIDERS, SENSITIVE_CONTENT_CODES, escapeRegExp } from './providers';
import { cutBeforeWord, scrubSecrets } from './secrets';

export { isCredentialKey, scrubSecrets } from './secrets';

// A translator may say which locale it serves (the page's own does), so that a failure shown
// through it follows the error text rule without every caller passing the locale along.
export type Translator = ((text: string) => string) & { readonly locale?: string };
const identity: Translator = (text) => text;

// The page's translator of the moment, for helpers that turn a failure into words outside a
// component; the locale provider keeps it current.
let pageTranslator: Translator = identity;
export function setPageTranslator(t: Translator): void {
  pageTranslator = t;
}

export class ProductRequestError extends Error {
  readonly status: number;
  readonly code: string;
  readonly details: unknown;
  override readonly cause: unknown;
  readonly relay: boolean;
  // The service answered, and its answer said no: the request reached it and was turned down.
  readonly refused: boolean;
  constructor(init: { status: number; message: string; code?: string; details?: unknown; cause?: unknown; relay?: boolean; refused?: boolean }) {
    // The service's words enter the page here: whatever they carried of addresses and
    // credentials is gone before any view, log or test can see it.
    super(scrubSecrets(init.message));
    this.name = 'ProductRequestError';
    this.status = init.status;
    this.code = init.code ?? '';
    this.details = init.details;
    this.cause = init.cause;
    this.relay = init.relay ?? false;
    this.refused = init.refused ?? false;
  }
}

// Whether a failed request may still have been carried out: its answer was lost or unreadable,
// the service failed midway, or the state it acted on moved on (409). A plain refusal did nothing:
// one read from the answer's own body (no transport status to go by) did nothing either, unless
// the status it names says otherwise.
export function mayHaveActed(error: unknown): boolean {
  // Stopped before sending (aborted, or another account signed in): nothing went out.
  if (!(error instanceof ProductRequestError)) return !(error instanceof Error && (error.name === 'AbortError' || error.name === 'AccountChangedError'));
  if (error.status === 408 || error.status === 409 || error.status >= 500) return true;
  return error.status === 0 && !error.refused;
}

// An answer that says it failed ({ok: false, error}), whatever its status, is a failure of the
// read and never data: it raises the request error with the answer's own words, as a refusal
// (the service answered). `fallback` is said when the answer gives no words of its own.
export function unlessRefused<T>(body: T, fallback = ''): T {
  if (typeof body !== 'object' || body === null || (body as { ok?: unknown }).ok !== false) return body;
  const n = normaliseError(body);
  throw new ProductRequestError({
    status: n.status ?? 0, message: n.message || fallback, code: n.code, details: (body as { details?: unknown }).details, relay: n.relay, refused: true,
  });
}

export interface NormalisedError {
  message: string;
  code: string;
  status: number | null;
  relay: boolean;
}

const TEXT_FIELDS = ['message', 'msg', 'detail', 'error', 'reason', 'error_description', 'error_message', 'errors'];
const RELAY_MARKERS = ['API error', 'Provider detail:', 'Provider error code:', 'The AI relay service returned an error.'];

function namesRelay(text: string): boolean {
  return RELAY_PROVIDERS.some((p) => text.includes(p)) || RELAY_MARKERS.some((m) => text.includes(m));
}

function isHtml(text: string): boolean {
  const lower = text.toLowerCase();
  return lower.includes('<!doctype') || lower.includes('<html') || lower.includes('<script');
}

interface Collected {
  texts: string[];
  code: string;
  status: number | null;
  relay: boolean;
}

const STATUS_IN_TEXT = /HTTP\s*[([:=]?\s*(\d{3})\b|status_code\s*[=:]\s*(\d{3})\b|[Uu]nexpected [Ss]tatus\s*[([:=]?\s*(\d{3})\b/;

function collectText(raw: string, into: Collected, depth: number): void {
  // (the word cut in two there is dropped, not shown in part)
  let text = cutBeforeWord(raw.trim(), 16_384);
  if (text === '' || isHtml(text)) return;
  if (namesRelay(text)) into.relay = true;
  const providers = RELAY_PROVIDERS.map(escapeRegExp).join('|');
  const apiError = new RegExp(`^(${providers})\\s+API error\\s*\\((\\d{3})\\)\\s*:\\s*([\\s\\S]*)$`).exec(text);
  if (apiError) {
    into.status ??= Number(apiError[2]);
    text = apiError[3]!.trim();
    text = scrubProviderNames(text);
  } else if (into.status === null) {
    // The first status the text names, whichever of the three forms names it.
    const found = STATUS_IN_TEXT.exec(text);
    if (found) into.status = Number(found[1] ?? found[2] ?? found[3]);
  }
  // A text that ends with a JSON object: walk the object instead.
  const brace = text.indexOf('{');
  if (brace >= 0 && text.endsWith('}') && depth < 6) {
    try {
      const parsed: unknown = JSON.parse(text.slice(brace));
      const before = text.slice(0, brace).trim().replace(/[:\-–]\s*$/, '').trim();
      if (before !== '') into.texts.push(before);
      walk(parsed, into, depth + 1);
      return;
    } catch {
      // not JSON after all: keep the text
    }
  }
  into.texts.push(text);
}

function walk(value: unknown, into: Collected, depth: number): void {
  if (depth > 6 || value === null || value === undefined) return;
  if (typeof value === 'string') {
    collectText(value, into, depth);
    return;
  }
  if (Array.isArray(value)) {
    for (const item of value.slice(0, 16)) walk(item, into, depth + 1);
    return;
  }
  if (value instanceof Error) {
    const err = value as Error & { code?: unknown; status?: unknown };
    if (typeof err.code === 'string' && into.code === '') into.code = err.code;
    if (typeof err.status === 'number' && err.status > 0 && into.status === null) into.status = err.status;
    collectText(err.message, into, depth);
    return;
  }
  if (typeof value !== 'object') return;
  const obj = value as Record<string, unknown>;
  for (const key of ['code', 'error_code', 'type']) {
    const code = obj[key];
    if (into.code === '' && (typeof code === 'string' || typeof code === 'number') && String(code) !== '') {
      into.code = String(code);
      break;
    }
  }
  for (const key of ['status', 'httpStatus']) {
    const status = obj[key];
    if (into.status === null && typeof status === 'number' && Number.isInteger(status) && status > 0) into.status = status;
  }
  for (const key of TEXT_FIELDS) if (hasOwnKey(obj, key)) walk(obj[key], into, depth + 1);
  if (typeof obj.param === 'string' && obj.param !== '') into.texts.push(`Parameter: ${obj.param}`);
  if (Array.isArray(obj.loc) && obj.loc.length > 0) into.texts.push(`Parameter: ${obj.loc.join('.')}`);
  const metadata = obj.metadata;
  if (metadata && typeof metadata === 'object' && hasOwnKey(metadata, 'raw')) walk((metadata as { raw: unknown }).raw, into, depth + 1);
  const requestId = obj.request_id ?? obj.requestId;
  if (typeof requestId === 'string' && /^[A-Za-z0-9_.:-]{1,128}$/.test(requestId)) into.texts.push(`Request ID: ${requestId}`);
}

export function normaliseError(value: unknown): NormalisedError {
  const into: Collected = { texts: [], code: '', status: null, relay: false };
  walk(value, into, 0);
  if (hasOwnKey(SENSITIVE_CONTENT_CODES, into.code)) into.relay = true;
  const distinct = [...new Set(into.texts.filter((t) => t !== ''))];
  // Scrubbed before the cut, so that no half of a secret straddling it is left to show.
  return { message: scrubSecrets(distinct.join('\n')), code: into.code.slice(0, 160), status: into.status, relay: into.relay };
}

const PROVIDER_PHRASES = [
  'Invalid API key', 'Insufficient balance', 'Insufficient quota', 'Rate limit exceeded', 'Too many requests',
  'Permission denied', 'Access denied', 'Model not found', 'Request timed out', 'Connection refused',
  'Connection reset', 'Connection error', 'fetch failed', 'Service unavailable', 'Internal server error',
  'Maximum context length exceeded', 'Content policy violation', 'Invalid parameter', 'Unsupported parameter',
  'Unsupported resolution', 'Unsupported duration', 'Input image', 'Input video', 'Input audio', 'internal failure',
  'Upstream service unavailable', 'Company direct-request control rejected the request',
];
const LABELS = ['Request ID:', 'Parameter:', 'Provider detail:', 'Provider error code:'];

const REAL_PERSON_IMAGE = SENSITIVE_CONTENT_CODES['InputImageSensitiveContentDetected.PrivacyInformation']!;
const REAL_PERSON_VIDEO = SENSITIVE_CONTENT_CODES['InputVideoSensitiveContentDetected.PrivacyInformation']!;

export function scrubServiceMessage(input: string, t: Translator = identity): string {
  // 1. secrets
  let text = scrubSecrets(input);
  // 2. the real-person refusals
  text = text.replace(/[^.\n]*\binput image\b[^.\n]*\breal person\b[^.\n]*\.?/gi, REAL_PERSON_IMAGE);
  text = text.replace(/[^.\n]*\binput video\b[^.\n]*\breal person\b[^.\n]*\.?/gi, REAL_PERSON_VIDEO);
  // 3. translation: the whole text, each line, then the known phrases
  const whole = t(text);
  if (whole !== text) {
    text = whole;
  } else {
    text = text
      .split('\n')
      .map((line) => t(line))
      .join('\n');
    for (const phrase of PROVIDER_PHRASES) {
      const translated = t(phrase);
      if (translated !== phrase) {
        text = text.replace(new RegExp(`(?<![A-Za-z])${escapeRegExp(phrase)}(?![A-Za-z])`, 'g'), translated);
      }
    }
  }
  // 4. provider names and labels
  text = scrubProviderNames(text, t);
  for (const label of LABELS) text = text.split(label).join(t(label));
  return text;
}

export function relayFailureText(error: NormalisedError, t: Translator = identity): string {
  const lines: string[] = [];
  const scrubbed = error.message === '' ? '' : scrubServiceMessage(error.message, t);
  const head = t('The AI relay service returned an error.');
  if (!scrubbed.includes(head)) lines.push(head);
  const sensitive = ownValue(SENSITIVE_CONTENT_CODES, error.code);
  if (sensitive && !scrubbed.includes(t(sensitive))) lines.push(t(sensitive));
  lines.push(scrubbed !== '' ? scrubbed : t('No specific failure reason was returned.'));
  const statusLine = `HTTP ${error.status}`;
  if (error.status !== null && !scrubbed.split('\n').includes(statusLine)) lines.push(statusLine);
  if (error.code !== '') lines.push(`${t('Provider error code:')} ${error.code}`);
  return lines.join('\n');
}

export const REASONS: Record<string, string> = {
  ENOSPC: 'There is not enough disk space. Free space or choose another save location.',
  EACCES: 'Access to the file or folder was denied. Check its permissions or choose another location.',
  EPERM: 'The system denied this operation. Check application and file permissions.',
  EROFS: 'This location is read-only. Choose a writable folder.',
  ENOENT: 'The file or folder is no longer available. Choose it again.',
  EBUSY: 'The file or device is in use. Close the application using it, then try again.',
  EMFILE: 'Too many files are open. Close unused previews or applications, then try again.',
  QuotaExceededError: 'Application storage has reached its limit. Free storage space before saving again.',
  NotAllowedError: 'Access was denied. Check application permissions in system settings.',
  SecurityError: 'The system or browser blocked this operation. Check its security and permission settings.',
  NotFoundError: 'The requested file or device is unavailable. Select or connect it again.',
  NotReadableError: 'The file or device could not be read. Check access permissions and whether another application is using it.',
  TimeoutError: 'The request timed out. If you submitted a task, check its status before submitting again.',
  SyntaxError: 'The data could not be read. Check the file format or refresh the operation.',
  AbortError: 'The operation was cancelled. If a task was already submitted, check its status.',
  VIDEO_DOWNLOAD_HTTP: 'The video download address is unavailable. Retrieve the original task result before downloading again.',
  VIDEO_DOWNLOAD_FORMAT: 'The download did not return an MP4 video. Retrieve the original task result before downloading again.',
  VIDEO_DOWNLOAD_LIMIT: 'This video exceeds the export size limit.',
  VIDEO_DOWNLOAD_EMPTY: 'The video is empty.',
  VIDEO_DOWNLOAD_INCOMPLETE: 'The video download is incomplete.',
  VIDEO_DOWNLOAD_LOCAL: 'Invalid local video',
  VIDEO_DOWNLOAD_ADDRESS: 'Invalid video address.',
  VIDEO_DOWNLOAD_UNREADABLE: 'Could not download this video.',
  CREDIT_INSUFFICIENT: 'Company credits are insufficient. Ask your administrator to replenish them before confirming again.',
  RequestRefusedError: 'The service is running but did not accept this request from the app. Restart the app; if it happens again, report it.',
};

const STATUS_REASONS: Record<string, string> = {
  400: 'The service rejected the input. Check the required fields and selected options.',
  401: 'Your sign-in has expired. Sign in again and retry the operation.',
  403: 'Your account cannot perform this operation. Contact your administrator to check permissions.',
  404: 'The requested item is unavailable. Refresh the list or select it again.',
  408: REASONS.TimeoutError!,
  409: 'The item or request state has changed. Refresh its status before trying again.',
  413: 'The upload exceeds the service size limit. Reduce or compress the files before uploading again.',
  415: 'The service does not support this file format. Choose a supported format.',
  422: 'The service could not accept these values. Check the input requirements.',
  429: 'The service is receiving too many requests. Wait before trying again.',
  500: 'The service could not complete the operation. Refresh its status or contact your administrator.',
  502: 'The service received an invalid upstream response. Refresh its status or contact your administrator.',
  503: 'The service is temporarily unavailable. Refresh its status later.',
  504: REASONS.TimeoutError!,
};

const TRANSPORT_MESSAGES = ['Failed to fetch', 'fetch failed', 'Load failed', 'Network request failed', 'NetworkError when attempting to fetch resource'];
const TRANSPORT_CODES = ['ECONNRESET', 'ECONNREFUSED', 'ENOTFOUND', 'EAI_AGAIN', 'ERR_NETWORK'];
export const TRANSPORT_REASON = 'The connection failed. Check your network; if you submitted a task, check its status before submitting again.';

function messageCode(message: string): string | null {
  if (/ENOSPC|no space left on device|os error 28/i.test(message)) return 'ENOSPC';
  if (/EACCES|permission denied|os error 13/i.test(message)) return 'EACCES';
  if (/EROFS|read-only file system/i.test(message)) return 'EROFS';
  if (/ENOENT|no such file or directory/i.test(message)) return 'ENOENT';
  if (/EBUSY|resource busy|being used by another process/i.test(message)) return 'EBUSY';
  if (/TimeoutError|(connection|operation) timed out/i.test(message)) return 'TimeoutError';
  if (message.includes('Company credits are insufficient.')) return 'CREDIT_INSUFFICIENT';
  return null;
}

function errorName(error: unknown): string {
  if (error instanceof Error || (typeof DOMException !== 'undefined' && error instanceof DOMException)) return (error as Error).name;
  return '';
}

function isServiceError(error: unknown): boolean {
  if (error instanceof ProductRequestError) return true;
  return typeof error === 'object' && error !== null && typeof (error as { error?: unknown }).error === 'string';
}

function readsTranslated(message: string, t: Translator): boolean {
  const english = scrubServiceMessage(message);
  if (t(english) !== english) return true;
  return english.split('\n').filter((line) => line.trim() !== '').every((line) => t(line) !== line);
}

// Whether a failure is one the page raised itself with exactly this text (a comparison, never
// a way to show the text).
export function failedWith(error: unknown, text: string): boolean {
  return error instanceof Error && error.message === text;
}

// The one way a view turns a failure into words: its own sentence for the operation, then the
// reasons, the service's message scrubbed and under the error text rule, and the status.
export function presentFailure(sentence: string, error: unknown, t: Translator = pageTranslator): string {
  const n = normaliseError(error);
  const lines: string[] = [t(sentence)];
  const push = (line: string) => {
    if (line !== '' && !lines.includes(line)) lines.push(line);
  };
  if (n.relay || (error instanceof ProductRequestError && error.relay)) {
    for (const line of relayFailureText(n, t).split('\n')) push(line);
    return lines.join('\n');
  }
  let key: string | null = null;
  if (hasOwnKey(REASONS, n.code)) key = n.code;
  else if (hasOwnKey(REASONS, errorName(error))) key = errorName(error);
  else {
    const found = messageCode(n.message);
    if (found && (found === 'CREDIT_INSUFFICIENT' || n.status === null)) key = found;
  }
  const transport =
    key === null &&
    (n.status === null || n.status === 0) &&
    (TRANSPORT_MESSAGES.some((m) => n.message.includes(m)) || TRANSPORT_CODES.includes(n.code));
  const reason = key === null ? undefined : ownValue(REASONS, key);
  if (reason !== undefined) push(t(reason));
  else if (transport) push(t(TRANSPORT_REASON));
  else {
    const statusReason = n.status === null ? undefined : ownValue(STATUS_REASONS, String(n.status));
    if (statusReason !== undefined) push(t(statusReason));
    const scrubbed = n.message === '' ? '' : scrubServiceMessage(n.message, t);
    const generic = /^Product request failed: \d+$/.test(n.message);
    const translatable = hasTranslation(n.message);
    const chinese = /[\u3400-\u9fff]/.test(n.message);
    const shown = translatable || (typeof error === 'string' && chinese) || isServiceError(error);
    // The error text rule: in Chinese an English message the dictionary does not know gives way
    // to the sentence and reasons above.
    if (scrubbed !== '' && !generic && shown && (t.locale !== 'zh-CN' || chinese || readsTranslated(n.message, t))) push(scrubbed);
  }
  if (n.status !== null && n.status > 0) push(`HTTP ${n.status}`);
  return lines.join('\n');
}

// The short form of the same path, for views that show a failure's own words: the service's
// message, scrubbed, when the error text rule lets it be shown (translated, Chinese, or English
// in the English locale), else the view's sentence; a failure that has a reason of its own (a
// lost connection, a known code, the AI relay) or nothing to say is presented in full.
export function shownFailure(sentence: string, error: unknown, t: Translator = pageTranslator): string {
  const n = normaliseError(error);
  const known = hasOwnKey(REASONS, n.code) || hasOwnKey(REASONS, errorName(error)) || (n.status === null && messageCode(n.message) !== null);
  const transport = (n.status === null || n.status === 0) && (TRANSPORT_MESSAGES.some((m) => n.message.includes(m)) || TRANSPORT_CODES.includes(n.code));
  const relay = n.relay || (error instanceof ProductRequestError && error.relay);
  if (known || transport || relay || n.message === '' || /^Product request failed: \d+$/.test(n.message)) return presentFailure(sentence, error, t);
  const chinese = /[\u3400-\u9fff]/.test(n.message);
  if (t.locale === 'zh-CN' && !chinese && !readsTranslated(n.message, t)) return t(sentence);
  return scrubServiceMessage(n.message, t);
}

// The text a failure carries, secrets scrubbed and nothing else: for the few places that pass a
// native rejection's own words on (into a new error, to the embedded contract page, into the
// detail of the start-up failure record, which its screen scrubs again), never for display,
// which goes through `presentFailure` or `rejectionMessage`.
export function carriedText(error: unknown): string {
  if (typeof error === 'string') return scrubSecrets(error);
  if (error instanceof Error) return scrubSecrets(error.message);
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return scrubSecrets((error as { message: string }).message);
  }
  return '';
}

export interface DeletionAnswer {
  ok?: boolean;
  code?: string;
  cause_code?: string;
  deleted?: boolean;
  blocked_files?: string[];
}

export function deletionReason(answer: DeletionAnswer, t: Translator = identity): string {
  if (answer.code === 'SESSION_FILES_IN_USE') {
    const files = (answer.blocked_files ?? []).map((f) => `• ${f}`);
    return [t('Close these files in WPS, Office or other applications, then retry deletion. The task has been kept.'), ...files].join('\n');
  }
  if (answer.deleted === true) return t('The task log is deleted, but some files still need cleanup. Retry to finish deleting them.');
  switch (answer.code) {
    case 'SESSION_DELETE_RECOVERY_FAILED':
      return t('Deletion recovery is incomplete. Keep the task files in place and retry.');
    case 'SESSION_DELETE_FAILED':
      if (answer.cause_code === 'EACCES' || answer.cause_code === 'EPERM') {
        return t('Could not delete the task because access to its local data was denied. Check file permissions and retry. The task has been kept.');
      }
      if (answer.cause_code === 'EBUSY') {
        return t('Could not delete the task because its local data is in use. Close applications using it and retry. The task has been kept.');
      }
      return t('Could not delete the task. Retry, or restart the app and try again. The task has been kept.');
    case 'SESSION_DELETE_STOP_FAILED':
      return t('Could not prepare the conversation for deletion. Retry, or restart the app and try again. The task has been kept.');
    case 'SESSION_DELETE_IN_PROGRESS':
      return t('This task is already being deleted. Wait a moment and refresh the list.');
    default:
      return t('Task deletion was not confirmed. Check the connection, then refresh or retry.');
  }
}
