// The Knowledge Base's requests. Failures carry the knowledge texts (knowledgeFailure).
import { serviceTextOf, type ServiceText } from '../../ui/ServiceText';
import { readJson, request, type RequestOptions } from '../../api/client';
import { knowledgeFailure, maxDocumentBytes, readDocument, type KnowledgeDocument, type TextWithVars, type UploadedFile } from './knowledgeRules';

export class KnowledgeError extends Error {
  constructor(
    readonly shown: TextWithVars,
    readonly status: number,
    readonly body: unknown,
  ) {
    super(shown.text);
  }
}

async function call(path: string, options: RequestOptions = {}, upload?: UploadedFile): Promise<unknown> {
  const response = await request(path, options);
  if (response.status === 204) return {};
  let body: unknown = null;
  try {
    body = await readJson(response);
  } catch {
    body = null;
  }
  // An answer that says it failed ({ok: false, error}) is a failure whatever its status.
  if (!response.ok || (isRecord(body) && body.ok === false)) throw new KnowledgeError(knowledgeFailure(response.status, body, upload), response.status, body);
  return body;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export interface KnowledgeScope {
  id: string;
  kind: 'personal' | 'enterprise';
  name: string;
  description: ServiceText | '';
  readyCount: number;
}

export interface Scopes {
  personal: KnowledgeScope[];
  enterprise: KnowledgeScope[];
  maxBytes: number;
}

function readScopes(value: unknown, kind: KnowledgeScope['kind']): KnowledgeScope[] {
  const list = Array.isArray(value) ? value.filter(isRecord) : [];
  return list
    .filter((s) => typeof s.id === 'string' && s.id !== '')
    .map((s) => ({ id: s.id as string, kind, name: text(s.name) || (s.id as string), description: serviceTextOf(s.description), readyCount: typeof s.ready_count === 'number' ? s.ready_count : 0 }));
}

export async function getScopes(signal?: AbortSignal): Promise<Scopes> {
  const body = await call('/v1/knowledge/scopes', { signal });
  const record = isRecord(body) ? body : {};
  return { personal: readScopes(record.personal, 'personal'), enterprise: readScopes(record.enterprise, 'enterprise'), maxBytes: maxDocumentBytes(body) };
}

// `ok` false is a failure; absent counts as done.
function checkOk(body: unknown): void {
  if (isRecord(body) && body.ok === false) {
    const said = text(body.error);
    throw new KnowledgeError({ text: '知识库请求失败（{status}）', vars: { status: 200 }, ...(said === '' ? {} : { service: said }) }, 200, body);
  }
}

const scopePath = (id: string) => `/v1/knowledge/personal/scopes/${encodeURIComponent(id)}`;
const documentPath = (id: string) => `/v1/knowledge/personal/documents/${encodeURIComponent(id)}`;

export async function createScope(name: string, description: string): Promise<void> {
  checkOk(await call('/v1/knowledge/personal/scopes', { method: 'POST', body: { name: name.trim(), description } }));
}

export async function renameScope(id: string, name: string): Promise<void> {
  checkOk(await call(scopePath(id), { method: 'PATCH', body: { name: name.trim() } }));
}

export async function describeScope(id: string, description: string): Promise<void> {
  checkOk(await call(scopePath(id), { method: 'PATCH', body: { description } }));
}

export async function deleteScope(id: string): Promise<void> {
  checkOk(await call(scopePath(id), { method: 'DELETE' }));
}

export async function getDocuments(scope: KnowledgeScope, signal?: AbortSignal): Promise<KnowledgeDocument[]> {
  const body = await call(`/v1/knowledge/${scope.kind}/scopes/${encodeURIComponent(scope.id)}/documents`, { signal });
  const list = isRecord(body) && Array.isArray(body.documents) ? body.documents : [];
  return list.map(readDocument).filter((d): d is KnowledgeDocument => d !== null);
}

// A stored upload names the document it made (null when the answer does not), which the list may
// show only some time after the answer.
export type UploadAnswer = { kind: 'stored'; document: string | null } | { kind: 'duplicate'; conflicts: KnowledgeDocument[] };

// `query` is "" for a first upload, or the duplicate answer's "?duplicate=keep" / "?replaces=…".
export async function uploadDocument(scopeId: string, file: File, query = '', signal?: AbortSignal): Promise<UploadAnswer> {
  try {
    const body = await call(`${scopePath(scopeId)}/documents/upload${query}`, {
      method: 'PUT',
      body: file,
      headers: { 'X-Kelvanto-Filename': encodeURIComponent(file.name), 'Content-Type': file.type || 'application/octet-stream' },
      signal,
    }, { name: file.name, size: file.size });
    const made = isRecord(body) && isRecord(body.document) ? readDocument(body.document) : null;
    return { kind: 'stored', document: made?.id ?? null };
  } catch (error) {
    if (error instanceof KnowledgeError && error.status === 409 && isRecord(error.body) && error.body.code === 'KNOWLEDGE_DUPLICATE') {
      const list = Array.isArray(error.body.documents) ? error.body.documents : [];
      return { kind: 'duplicate', conflicts: list.map(readDocument).filter((d): d is KnowledgeDocument => d !== null) };
    }
    throw error;
  }
}

export async function retryDocument(id: string): Promise<void> {
  await call(`${documentPath(id)}/retry`, { method: 'POST', body: {} });
}

export async function cancelDocument(id: string): Promise<void> {
  await call(`${documentPath(id)}/cancel`, { method: 'POST', body: {} });
}

export async function deleteDocument(id: string): Promise<void> {
  await call(documentPath(id), { method: 'DELETE' });
}

export async function previewDocument(kind: string, id: string, signal?: AbortSignal): Promise<string> {
  const body = await call(`/v1/knowledge/${kind}/documents/${encodeURIComponent(id)}/preview`, { signal });
  return isRecord(body) ? text(body.content) : '';
}

export async function mountOnSession(sessionId: string, scope: KnowledgeScope): Promise<void> {
  const body = await call(`/v1/sessions/${encodeURIComponent(sessionId)}/capabilities`, {
    method: 'POST',
    body: { kind: `knowledge:${scope.kind}`, name: scope.id, mounted: true },
  });
  if (body === null || (isRecord(body) && Object.keys(body).length === 0)) throw new KnowledgeError({ text: '知识库服务返回了空响应。' }, 200, body);
  checkOk(body);
}
