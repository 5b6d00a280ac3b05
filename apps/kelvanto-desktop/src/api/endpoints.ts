// The local service's endpoints used by the frame and the conversation, with the checks the
// page applies before it trusts an answer.
import { productRequest, readJson, request, requestError } from './client';
import { ProductRequestError, normaliseError, scrubServiceMessage, unlessRefused } from './errors';
import { HttpStatusError, InvalidResponseError, type HealthAnswer } from '../startup/waitForService';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export async function getHealth(signal?: AbortSignal): Promise<HealthAnswer> {
  // refusal: the health answer's own fields are the service's state, read by its callers
  const response = await request('/v1/health', { signal });
  if (!response.ok) throw new HttpStatusError(response.status, `Health check failed (HTTP ${response.status}).`);
  let body: unknown;
  try {
    body = JSON.parse(await response.text());
  } catch {
    throw new InvalidResponseError('The health answer is not JSON.');
  }
  if (!isRecord(body)) throw new InvalidResponseError('The health answer is not a JSON object.');
  return body as HealthAnswer;
}

export interface AccountStatus {
  ok: boolean;
  signed_in: boolean;
  // The service has a company (enterprise) set up; independent of anyone being signed in.
  configured: boolean;
  account: { id: string; email: string; display_name: string } | null;
  local_user_id: string | null;
  // The subscription: the role's plan, when it ends and the company knowledge it opens.
  entitlement: { plan: string; valid_until: string; knowledge_scopes: string[] } | null;
  brand_policy: { name?: string; logo_data_url?: string; theme?: { color: string; mode: string }; schema_version?: number } | null;
  enterprise_base_url: string;
  deployment_edition: string;
  access_granted: boolean;
  enabled_modules: string[];
  // `approval_required`: the approval kinds the company applies ("command_execution", "file_changes", "external_sending").
  member_policy: { skills: string[]; connectors: string[]; workflows: string[]; approval_required?: string[] } | null;
  policy_error: string | null;
  credits_enabled: boolean;
}

function stringList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

export function parseAccountStatus(body: unknown): AccountStatus {
  if (!isRecord(body)) throw new InvalidResponseError('The account status is not a JSON object.');
  const account = isRecord(body.account)
    ? { id: text(body.account.id), email: text(body.account.email), display_name: text(body.account.display_name) }
    : null;
  const policy = isRecord(body.member_policy)
    ? {
        skills: stringList(body.member_policy.skills), connectors: stringList(body.member_policy.connectors), workflows: stringList(body.member_policy.workflows),
        approval_required: stringList(body.member_policy.approval_required),
      }
    : null;
  const entitlement = isRecord(body.entitlement)
    ? { plan: text(body.entitlement.plan), valid_until: text(body.entitlement.valid_until), knowledge_scopes: stringList(body.entitlement.knowledge_scopes) }
    : null;
  return {
    ok: body.ok !== false,
    signed_in: body.signed_in === true,
    configured: body.configured === true,
    account,
    local_user_id: typeof body.local_user_id === 'string' && body.local_user_id !== '' ? body.local_user_id : null,
    entitlement,
    brand_policy: isRecord(body.brand_policy) ? (body.brand_policy as AccountStatus['brand_policy']) : null,
    enterprise_base_url: text(body.enterprise_base_url).replace(/\/+$/, ''),
    deployment_edition: text(body.deployment_edition),
    access_granted: body.access_granted === true,
    enabled_modules: stringList(body.enabled_modules),
    member_policy: policy,
    policy_error: typeof body.policy_error === 'string' && body.policy_error !== '' ? body.policy_error : null,
    credits_enabled: body.credits_enabled === true,
  };
}

// A refresh asks the service to read the account again from the company, its brand included.
export function accountStatusPath(refresh: boolean): string {
  return `/v1/account/status?refresh=${refresh}${refresh ? '&refresh_brand=true' : ''}`;
}

export async function getAccountStatus(refresh: boolean, signal?: AbortSignal): Promise<AccountStatus> {
  const response = await request(accountStatusPath(refresh), { signal });
  // The request error: the views show its status and reason, not a text made up of the status.
  if (!response.ok) throw await requestError(response);
  return parseAccountStatus(await readJson(response));
}

// The account key: the local user id when signed in, else the enterprise and account id.
export function accountKey(status: AccountStatus | null): string {
  if (!status || !status.signed_in) return '';
  if (status.local_user_id) return status.local_user_id;
  return JSON.stringify([status.enterprise_base_url.replace(/\/+$/, ''), status.account?.id ?? '']);
}

export async function getPolicyRevision(revision: string, wait: boolean, signal?: AbortSignal): Promise<string> {
  const body = await productRequest<Record<string, unknown>>(
    `/v1/account/policy/changes?revision=${encodeURIComponent(revision)}&wait=${wait}`,
    { signal },
  ).then(unlessRefused);
  const rev = body?.revision;
  if (typeof rev !== 'string' || !/^[A-Za-z0-9-]{1,64}$/.test(rev)) throw new Error('Invalid policy revision');
  return rev;
}

export async function login(email: string, password: string): Promise<{ ok: boolean; error?: string }> {
  const response = await request('/v1/account/login', { body: { email, password } });
  const body = await readJson(response).catch(() => ({}));
  const record = isRecord(body) ? body : {};
  return { ok: response.ok && record.ok === true, error: text(record.error) || undefined };
}

// A refusal is a failure like a lost connection: the account is still signed in.
export async function logout(): Promise<void> {
  unlessRefused(await productRequest('/v1/account/logout', { method: 'POST' }));
}

// The models offered by the model picker. The service's contract does not name a catalogue,
// so the page reads the `models` list of the settings answer ({id, label}); the health answer's
// `model` is the preferred one.
export interface ModelChoice {
  id: string;
  label: string;
}

export interface ServiceSettings {
  default_video_model: string;
  pdf_max_pages: number;
  pdf_max_mb: number;
  context_bar: boolean;
  models: ModelChoice[];
  // The same way, the video models Settings may pick the default from (`video_models`).
  video_models: ModelChoice[];
  credit_reminder: { mode: string; threshold: number } | null;
}

function modelChoices(value: unknown): ModelChoice[] {
  return Array.isArray(value)
    ? value
        .filter(isRecord)
        .map((m) => ({ id: text(m.id), label: text(m.label) || text(m.id) }))
        .filter((m) => m.id !== '')
    : [];
}

export async function getSettings(signal?: AbortSignal): Promise<ServiceSettings> {
  const response = await request('/v1/settings', { signal });
  if (!response.ok) throw await requestError(response);
  // A refusal is no settings: read as data it would show defaults nobody read.
  const body = unlessRefused(await readJson(response));
  if (!isRecord(body)) throw new InvalidResponseError('The settings answer is not a JSON object.');
  const models = modelChoices(body.models);
  const reminder = isRecord(body.credit_reminder) ? body.credit_reminder : null;
  return {
    default_video_model: text(body.default_video_model),
    pdf_max_pages: typeof body.pdf_max_pages === 'number' ? body.pdf_max_pages : 100,
    pdf_max_mb: typeof body.pdf_max_mb === 'number' ? body.pdf_max_mb : 50,
    context_bar: body.context_bar !== false,
    models,
    video_models: modelChoices(body.video_models),
    credit_reminder: reminder ? { mode: text(reminder.mode), threshold: typeof reminder.threshold === 'number' ? reminder.threshold : 0 } : null,
  };
}

export async function postLocale(locale: string): Promise<void> {
  unlessRefused(await productRequest('/v1/settings/locale', { body: { locale } }));
}

export interface SessionSummary {
  session_id: string;
  title: string;
  workspace: string;
  agent: string;
  conversation_mode: 'task' | 'chat';
  model: string;
  mode: string;
  archived: boolean;
  pinned: boolean;
  updated_at: string;
  attention: number;
  liveness: string;
  execution: { state: string } | null;
  // The channels whose messages reach this session.
  subscriptions?: string[];
}

// A session known only by its id (a run or an Inbox item's conversation not yet in the list).
export function sessionSummary(id: string, fields: Partial<SessionSummary> = {}): SessionSummary {
  return {
    session_id: id, title: '', workspace: '', agent: 'cowork', conversation_mode: 'task', model: '', mode: '', archived: false, pinned: false,
    updated_at: '', attention: 0, liveness: '', execution: null, subscriptions: [], ...fields,
  };
}

const HIDDEN_AGENTS = new Set(['kelvanto-short-drama-planner', 'kelvanto-commercial-copy']);

// A subscription is a channel name, or a record naming its channel.
function subscriptionChannels(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const names = value.map((v) => (isRecord(v) ? text(v.channel) : text(v))).filter((name) => name !== '');
  return [...new Set(names)];
}

export function parseSessions(body: unknown): SessionSummary[] {
  if (!isRecord(body) || !Array.isArray(body.sessions)) throw new InvalidResponseError('The session list is not readable.');
  const out: SessionSummary[] = [];
  for (const raw of body.sessions) {
    if (!isRecord(raw) || typeof raw.session_id !== 'string' || raw.session_id === '') continue;
    if (HIDDEN_AGENTS.has(text(raw.agent))) continue;
    const title = text(raw.title);
    const cut = title.indexOf('<marketing-context>');
    out.push({
      session_id: raw.session_id,
      title: (cut >= 0 ? title.slice(0, cut) : title).trim(),
      workspace: text(raw.workspace),
      agent: text(raw.agent) || 'cowork',
      conversation_mode: raw.conversation_mode === 'chat' ? 'chat' : 'task',
      model: text(raw.model),
      mode: text(raw.mode),
      archived: raw.archived === true,
      pinned: raw.pinned === true,
      updated_at: text(raw.updated_at),
      attention: typeof raw.attention === 'number' ? raw.attention : 0,
      liveness: text(raw.liveness),
      execution: isRecord(raw.execution) ? { state: text(raw.execution.state) } : null,
      subscriptions: subscriptionChannels(raw.subscriptions),
    });
  }
  return out;
}

export async function getSessions(signal?: AbortSignal): Promise<SessionSummary[]> {
  const response = await request('/v1/sessions', { signal });
  if (!response.ok) throw await requestError(response);
  return parseSessions(unlessRefused(await readJson(response)));
}

export interface StoredMessage {
  role: string;
  text: string;
  request_id?: string;
  [key: string]: unknown;
}

export async function getSessionMessages(id: string, signal?: AbortSignal): Promise<StoredMessage[]> {
  const response = await request(`/v1/sessions/${encodeURIComponent(id)}/messages`, { signal });
  if (!response.ok) throw await requestError(response);
  const body = unlessRefused(await readJson(response));
  if (!isRecord(body) || !Array.isArray(body.messages)) throw new InvalidResponseError('The conversation is not readable.');
  return body.messages.filter(isRecord).map((m) => ({ ...m, role: text(m.role), text: text(m.text) }));
}

export async function patchSession(id: string, change: { title?: string; pinned?: boolean; archived?: boolean }): Promise<boolean> {
  const body = await productRequest<Record<string, unknown>>(`/v1/sessions/${encodeURIComponent(id)}`, { method: 'PATCH', body: change });
  return isRecord(body) && body.ok === true;
}

export interface DeletionAnswerFull {
  ok: boolean;
  code: string;
  cause_code?: string;
  deleted?: boolean;
  blocked_files?: string[];
  error?: string;
}

export async function deleteSession(id: string): Promise<DeletionAnswerFull> {
  let response: Response;
  try {
    response = await request(`/v1/sessions/${encodeURIComponent(id)}`, { method: 'DELETE' });
  } catch {
    return { ok: false, code: 'SESSION_DELETE_NETWORK_ERROR' };
  }
  const body = await readJson(response).catch(() => ({}));
  const record = isRecord(body) ? body : {};
  return {
    ok: response.ok && record.ok === true,
    code: text(record.code) || `HTTP_${response.status}`,
    cause_code: text(record.cause_code) || undefined,
    deleted: record.deleted === true,
    blocked_files: stringList(record.blocked_files),
    error: text(record.error) || text(record.detail) || undefined,
  };
}

export interface Persona {
  id: string;
  name: string;
  family: string;
  needs_workspace: boolean;
  // A bundle the user installed (it may be deleted); the built-in ones may not.
  installed?: boolean;
  // Whether it is shown in the picker; absent when the service does not say.
  enabled?: boolean;
}

export async function getPersonas(signal?: AbortSignal): Promise<Persona[]> {
  const response = await request('/v1/personas', { signal });
  if (!response.ok) throw await requestError(response);
  // A refusal is not an empty list of personas.
  const body = unlessRefused(await readJson(response));
  if (!isRecord(body) || !Array.isArray(body.personas)) return [];
  return body.personas
    .filter(isRecord)
    .map((p) => ({
      id: text(p.id), name: text(p.name), family: text(p.family), needs_workspace: p.needs_workspace === true, installed: p.installed === true,
      ...(typeof p.enabled === 'boolean' ? { enabled: p.enabled } : {}),
    }))
    .filter((p) => p.id !== '');
}

// Outside the desktop the service offers its own folder picker: the chosen folder, or null when
// nothing was chosen. A refusal raises its error, its message already scrubbed because some
// choosers show it as it stands.
export async function pickWorkspaceFromService(): Promise<string | null> {
  const response = await request('/v1/workspaces/pick', { method: 'POST' });
  if (!response.ok) throw scrubbed(await requestError(response));
  const body = await readJson(response).catch(() => ({}));
  if (!isRecord(body)) return null;
  if (body.ok === false && body.cancelled !== true) {
    const { message, code } = normaliseError(body);
    if (message !== '') throw scrubbed(new ProductRequestError({ status: 0, message, code }));
  }
  return body.ok === true && typeof body.path === 'string' && body.path !== '' ? body.path : null;
}

function scrubbed(error: ProductRequestError): ProductRequestError {
  return new ProductRequestError({ status: error.status, message: scrubServiceMessage(error.message), code: error.code, relay: error.relay, refused: error.refused });
}
