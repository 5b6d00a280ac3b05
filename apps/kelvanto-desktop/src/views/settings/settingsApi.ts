// The local service requests of the Settings tabs.
import { serviceTextOf, type ServiceText } from '../../ui/ServiceText';
import { productRequest, readJson, request, requestError } from '../../api/client';
import { mayHaveActed, unlessRefused } from '../../api/errors';
import { PASSWORD_FAILED_MESSAGE, passwordOutcome, type PasswordOutcome } from './password';

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export function records(value: unknown): Record<string, unknown>[] {
  return Array.isArray(value) ? value.filter(isRecord) : [];
}

// A request whose answer is {ok, error}: ok false (or a failure status) raises its error text.
export async function okRequest(path: string, body: unknown, fallback: string, method = 'POST'): Promise<Record<string, unknown>> {
  const response = await request(path, { method, body });
  const answer = await readJson(response).catch(() => ({}));
  const record = isRecord(answer) ? answer : {};
  if (!response.ok || record.ok === false) throw new Error(text(record.error) || text(record.detail) || fallback);
  return record;
}

export async function changePassword(currentPassword: string, newPassword: string): Promise<PasswordOutcome> {
  let response: Response;
  try {
    response = await request('/v1/account/password', { body: { currentPassword, newPassword } });
  } catch (error) {
    // Stopped before it was sent (another account signed in, or cancelled): nothing changed.
    return mayHaveActed(error) ? passwordOutcome(0, {}) : { kind: 'failed', message: PASSWORD_FAILED_MESSAGE };
  }
  const body = await readJson(response).catch(() => null);
  return passwordOutcome(response.status, body);
}

export interface DeviceLink {
  enabled: boolean;
  paired: Array<{ id: string; name: string }>;
  fallbackUrl: string;
}

function parseDeviceLink(body: unknown): DeviceLink {
  const record = isRecord(body) ? body : {};
  return {
    enabled: record.enabled === true,
    paired: records(record.paired).map((p) => ({ id: text(p.id), name: text(p.name) || text(p.id) })).filter((p) => p.id !== ''),
    fallbackUrl: text(record.fallback_url),
  };
}

export async function getDeviceLink(signal?: AbortSignal): Promise<DeviceLink> {
  return parseDeviceLink(unlessRefused(await productRequest('/v1/device-link/status', { signal })));
}

export async function setDeviceLink(enabled: boolean): Promise<DeviceLink> {
  return parseDeviceLink(unlessRefused(await productRequest('/v1/device-link/enabled', { body: { enabled } })));
}

// An answer without the pairing address has nothing to scan: the page's own sentence says so.
export const PAIRING_MISSING = 'The service did not return a pairing code. Try again.';

export async function createPairing(): Promise<{ code: string; url: string }> {
  const response = await request('/v1/device-link/pairing', { method: 'POST' });
  if (!response.ok) throw await requestError(response);
  const body = unlessRefused(await readJson(response).catch(() => ({})));
  const record = isRecord(body) ? body : {};
  const url = text(record.pairing_url) || text(record.url);
  if (url === '') throw new Error(PAIRING_MISSING);
  return { code: text(record.code), url };
}

export async function revokePhone(id: string): Promise<void> {
  unlessRefused(await productRequest(`/v1/device-link/paired/${encodeURIComponent(id)}`, { method: 'DELETE' }));
}

export async function getTrustedWorkspaces(signal?: AbortSignal): Promise<string[]> {
  const body = unlessRefused(await productRequest('/v1/workspaces/trusted', { signal }));
  return records(isRecord(body) ? body.workspaces : null).map((w) => text(w.path)).filter((p) => p !== '');
}

export async function revokeTrust(path: string): Promise<void> {
  unlessRefused(await productRequest('/v1/workspaces/trust', { body: { path, trusted: false } }));
}

export async function setContextBar(shown: boolean): Promise<void> {
  unlessRefused(await productRequest('/v1/settings/context-bar', { body: { context_bar: shown } }));
}

export async function setScratchBase(path: string): Promise<void> {
  await okRequest('/v1/settings/scratch-base', { path }, 'Could not use that location.');
}

export interface UsageRow {
  label: string;
  calls: number;
  taskId?: string;
  // A model's name as the usage answer gives it (`label`), for a model no list of the page names.
  name?: string;
}

export interface ModelUsage {
  timezone: string;
  calls: number;
  byModel: UsageRow[];
  byTask: UsageRow[];
  // All the tasks the filters match; `byTask` is one page of them.
  totalTasks: number;
}

function num(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export async function getModelUsage(path: string, signal?: AbortSignal): Promise<ModelUsage> {
  const response = await request(path, { signal });
  if (response.status === 401) throw new Error('Your sign-in has expired. Sign in again to view model usage.');
  if (response.status === 403) throw new Error('You do not have permission to view model usage.');
  if (!response.ok) throw new Error('Could not load model usage.');
  const body = unlessRefused(await readJson(response));
  const record = isRecord(body) ? body : {};
  const summary = isRecord(record.summary) ? record.summary : {};
  return {
    timezone: text(record.timezone) || 'Asia/Shanghai',
    calls: num(summary.calls),
    byModel: records(record.by_model).map((r) => ({ label: text(r.model), calls: num(r.calls), name: text(r.label) })),
    byTask: records(record.by_task).map((r) => ({ label: text(r.title) || text(r.task_id), calls: num(r.calls), taskId: text(r.task_id) })),
    totalTasks: num(record.total_tasks),
  };
}

export async function getOfficeStatus(signal?: AbortSignal): Promise<{ installed: boolean; version: string }> {
  const body = unlessRefused(await productRequest('/v1/officecli/status', { signal }));
  const record = isRecord(body) ? body : {};
  return { installed: record.installed === true, version: text(record.version) };
}

export async function installOffice(): Promise<void> {
  await okRequest('/v1/officecli/install', {}, 'Could not check the OfficeCLI installation.');
}

export interface ComputerStatus {
  assigned: boolean;
  availability: string;
  enabled: boolean;
  permissions: Record<string, boolean>;
}

export async function getComputerStatus(signal?: AbortSignal): Promise<ComputerStatus> {
  const body = unlessRefused(await productRequest('/v1/computer/status', { signal }));
  const record = isRecord(body) ? body : {};
  const permissions = isRecord(record.permissions) ? record.permissions : {};
  return {
    assigned: record.assigned !== false,
    availability: text(record.availability),
    // Enabled is its own fact: an enabled Computer Use may still lack permissions.
    enabled: typeof record.enabled === 'boolean' ? record.enabled : text(record.availability) !== 'disabled',
    permissions: Object.fromEntries(Object.entries(permissions).map(([k, v]) => [k, v === true])),
  };
}

export async function setComputerEnabled(enabled: boolean): Promise<void> {
  unlessRefused(await productRequest('/v1/computer/settings', { body: { enabled } }));
}

// The health check answers like the status; `ok` false or an `error` is a failed check.
export async function checkComputerHealth(): Promise<void> {
  const body = await productRequest('/v1/computer/health', { body: {} });
  if (isRecord(body) && (body.ok === false || text(body.error) !== '')) throw new Error(text(body.error) || 'Health check failed.');
}

export async function requestComputerPermission(kind: string): Promise<void> {
  unlessRefused(await productRequest('/v1/computer/permission', { body: { kind } }));
}

export interface PluginEntry {
  name: string;
  version: string;
  description: ServiceText | '';
  category: string;
  // null when the answer does not say: a fact is shown only when it is known.
  network: boolean | null;
  installTarget: string;
  deprecated: boolean;
  modelBinding: ServiceText | '';
  providerConfiguration: ServiceText | '';
}

function plugin(r: Record<string, unknown>): PluginEntry {
  return {
    name: text(r.name), version: text(r.verified_version) || text(r.version), description: serviceTextOf(r.description), category: text(r.category),
    network: typeof r.network_access === 'boolean' ? r.network_access : null, installTarget: text(r.install_target) || text(r.name), deprecated: r.deprecated === true,
    modelBinding: serviceTextOf(r.model_binding), providerConfiguration: serviceTextOf(r.provider_configuration),
  };
}

export async function getPlugins(signal?: AbortSignal): Promise<PluginEntry[]> {
  const body = unlessRefused(await productRequest('/v1/plugins', { signal }));
  return records(isRecord(body) ? body.plugins : null).map(plugin);
}

export type MarketSort = 'downloads' | 'name';

export async function getPluginMarket(q: string, category: string, sort: MarketSort, signal?: AbortSignal): Promise<PluginEntry[]> {
  const query = new URLSearchParams({ q, sort });
  if (category !== '') query.set('category', category);
  const response = await request(`/v1/plugins/market?${query.toString()}`, { signal });
  if (!response.ok) throw await requestError(response);
  const body = unlessRefused(await readJson(response).catch(() => ({})));
  return records(isRecord(body) ? body.entries : null).map(plugin);
}

export async function uploadSkill(file: File): Promise<string> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  const answer = await okRequest('/v1/skills/upload', { data_b64: btoa(binary), filename: file.name }, 'Could not upload the Skill package.');
  const token = text(answer.token);
  if (token === '') throw new Error('Could not upload the Skill package.');
  return token;
}

export async function confirmSkillUpload(token: string, workspace: string): Promise<void> {
  await okRequest('/v1/skills/upload/confirm', { token, scope: 'global', workspace }, 'Could not install the Skill package.');
}
