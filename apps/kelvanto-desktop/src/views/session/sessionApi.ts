// The service requests the conversation view makes around one conversation.
import { unlessRefused } from '../../api/errors';
import { productRequest, readJson, request } from '../../api/client';
import { newSessionId } from '../../frame/navigation';
import { ownValue } from '../../util/own';

const enc = encodeURIComponent;

function isRecord(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

export interface UploadedAttachment {
  name: string;
  pages: number;
  reference: Record<string, unknown>;
}

const UPLOAD_TEXT = {
  pdf: {
    type: 'application/pdf',
    unavailable: 'PDF upload is unavailable in this version. Update Kelvanto and try again.',
    failed: 'PDF upload failed. Check the local service connection and try again.',
  },
  office: {
    type: '',
    unavailable: 'Office upload is unavailable in this version. Update Kelvanto and try again.',
    failed: 'Office upload failed. Check the local service connection and try again.',
  },
} as const;

const OFFICE_TYPES: Record<string, string> = {
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
};

// Uploads a PDF or Office file; failures carry the reason shown after "{name} skipped — ".
export async function uploadAttachment(session: string, kind: 'pdf' | 'office', name: string, body: Blob): Promise<UploadedAttachment> {
  const text = UPLOAD_TEXT[kind];
  const ext = name.slice(name.lastIndexOf('.') + 1).toLowerCase();
  const type = kind === 'pdf' ? text.type : (ownValue(OFFICE_TYPES, ext) ?? 'application/octet-stream');
  let response: Response;
  try {
    response = await request(`/v1/sessions/${enc(session)}/attachments/${kind}?name=${enc(name || 'file.pdf')}`, { method: 'POST', body, headers: { 'Content-Type': type } });
  } catch {
    throw new Error(text.failed);
  }
  let answer: unknown = null;
  try {
    answer = await readJson(response);
  } catch {
    answer = null;
  }
  const a = isRecord(answer) ? answer : {};
  if (response.ok && a.ok === true && a.schema_version === 1 && isRecord(a.attachment)) {
    const pages = typeof a.attachment.pages === 'number' ? a.attachment.pages : typeof a.attachment.page_count === 'number' ? a.attachment.page_count : 0;
    return { name, pages, reference: a.attachment };
  }
  const reason = typeof a.error === 'string' && a.error ? a.error : typeof a.detail === 'string' && a.detail ? a.detail : '';
  if (reason) throw new Error(reason);
  if (response.status === 404 || response.status === 501) throw new Error(text.unavailable);
  throw new Error(text.failed);
}

export interface Artifact {
  name: string;
  path: string;
  role: string;
  modified_at: string;
}

export async function getArtifacts(session: string, signal?: AbortSignal): Promise<Artifact[]> {
  const body = await productRequest<unknown>(`/v1/sessions/${enc(session)}/artifacts`, { signal }).then(unlessRefused);
  if (!isRecord(body) || !Array.isArray(body.artifacts)) return [];
  return body.artifacts.filter(isRecord).map((a) => ({
    name: String(a.name ?? ''),
    path: String(a.path ?? ''),
    role: String(a.role ?? ''),
    modified_at: String(a.modified_at ?? ''),
  }));
}

export async function revealArtifact(session: string, path: string): Promise<boolean> {
  const body = await productRequest<unknown>(`/v1/sessions/${enc(session)}/artifacts/reveal`, { method: 'POST', body: { path, mode: 'reveal' } });
  return isRecord(body) && body.ok === true;
}

// Lets the assistant run commands in a workspace folder.
export async function trustWorkspace(path: string): Promise<void> {
  await productRequest('/v1/workspaces/trust', { body: { path, trusted: true } }).then(unlessRefused);
}

// Whether approvals of this session go to the Inbox, as the service keeps it.
export async function getUnattended(session: string, signal?: AbortSignal): Promise<boolean> {
  const body = await productRequest<unknown>(`/v1/sessions/${enc(session)}/unattended`, { signal }).then(unlessRefused);
  return isRecord(body) && body.unattended === true;
}

export async function setUnattended(session: string, unattended: boolean): Promise<boolean> {
  const body = await productRequest<unknown>(`/v1/sessions/${enc(session)}/unattended`, { method: 'POST', body: { unattended } }).then(unlessRefused);
  return isRecord(body) && body.unattended === true;
}

// A request id is kept for the same call until it succeeds, so a retried call is one request.
const requestIds = new Map<string, string>();
function stableRequestId(key: string): string {
  let id = requestIds.get(key);
  if (!id) {
    id = newSessionId();
    requestIds.set(key, id);
  }
  return id;
}

export async function regenerateAnswer(session: string, turn: number, model: string): Promise<void> {
  const key = `regenerate|${session}|retry|${turn}|${model}`;
  const body = await productRequest<unknown>(`/v1/sessions/${enc(session)}/regenerate`, {
    method: 'POST',
    body: { kind: 'retry', turn, request_id: stableRequestId(key), model },
  }).then(unlessRefused);
  if (!isRecord(body) || body.session_id !== session) throw new Error('Could not create a new answer. Try again.');
  requestIds.delete(key);
}

export async function branchChat(session: string, answerTurn: number): Promise<string> {
  const key = `branch|${session}|${answerTurn}`;
  const body = await productRequest<unknown>(`/v1/sessions/${enc(session)}/branch`, {
    method: 'POST',
    body: { answer_turn: answerTurn, request_id: stableRequestId(key) },
  }).then(unlessRefused);
  if (!isRecord(body) || typeof body.session_id !== 'string' || body.session_id === '') throw new Error('Could not branch this chat. Try again.');
  requestIds.delete(key);
  return body.session_id;
}

export async function selectAnswer(session: string, questionTurn: number, answerTurn: number): Promise<void> {
  await productRequest(`/v1/sessions/${enc(session)}/answer`, { method: 'POST', body: { question_turn: questionTurn, answer_turn: answerTurn } }).then(unlessRefused);
}

export async function getTaskUsage(session: string, signal?: AbortSignal): Promise<{ tokens: number; contextPercent: number | null }> {
  const body = await productRequest<unknown>(`/v1/model-usage?task=${enc(session)}`, { signal }).then(unlessRefused);
  const summary = isRecord(body) && isRecord(body.summary) ? body.summary : {};
  const tokens = typeof summary.total_tokens === 'number' ? summary.total_tokens : 0;
  const percent = typeof summary.context_percent === 'number' ? summary.context_percent : null;
  return { tokens, contextPercent: percent };
}
