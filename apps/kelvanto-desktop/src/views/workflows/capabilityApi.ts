// What the Capability Center asks the local service: the skill catalog and the connection states.
import { serviceTextOf, type ServiceText } from '../../ui/ServiceText';
import { unlessRefused } from '../../api/errors';
import { productRequest, readJson, request } from '../../api/client';
import type { StatusAnswer } from './state';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export interface Skill {
  name: string;
  title: string;
  description: ServiceText | '';
  category: string;
  defaultPrompt: string;
}

export function parseSkills(body: unknown): Skill[] {
  if (!isRecord(body) || body.ok === false || !Array.isArray(body.skills)) throw new Error('Skill catalog could not be loaded.');
  return body.skills.filter(isRecord).flatMap((skill) =>
    text(skill.name) === ''
      ? []
      : [{
          name: text(skill.name),
          title: text(skill.title) || text(skill.name),
          description: serviceTextOf(skill.description),
          category: text(skill.category),
          defaultPrompt: text(skill.default_prompt),
        }],
  );
}

export async function getSkills(sessionId: string | null, signal?: AbortSignal): Promise<Skill[]> {
  const path = sessionId ? `/v1/sessions/${encodeURIComponent(sessionId)}/skills` : '/v1/skills';
  const response = await request(path, { signal });
  if (!response.ok) throw new Error(`Skill catalog could not be loaded (${response.status}).`);
  return parseSkills(await readJson(response));
}

// The connectors whose state is read from a status endpoint of their own.
export const STATUS_PATHS: Readonly<Record<string, string>> = {
  'contract-management': '/v1/connectors/contract-management/status',
  'bresko-lease-approval': '/v1/connectors/bresko-lease/status',
  'liepin-recruiting': '/v1/connectors/liepin-recruiting/status',
  computer: '/v1/computer/status',
};

function bool(value: unknown): boolean | undefined {
  return typeof value === 'boolean' ? value : undefined;
}

export function parseStatus(id: string, body: unknown): StatusAnswer {
  if (!isRecord(body)) return { failed: true };
  const common = { ok: bool(body.ok), error: typeof body.error === 'string' ? body.error : null };
  if (id === 'computer') {
    const availability = text(body.availability);
    return { ...common, ready: availability === 'ready' || body.ready === true, assigned: bool(body.assigned), supported: bool(body.supported), availability };
  }
  return { ...common, configured: bool(body.configured), connected: bool(body.connected), logged_in: bool(body.logged_in) };
}

export async function getConnectorStatus(id: string, path: string, signal?: AbortSignal): Promise<StatusAnswer> {
  try {
    // refusal: a status answer's `ok` and `error` are the connector's state, shown as needing attention
    return parseStatus(id, await productRequest(path, { signal }));
  } catch (error) {
    if (error instanceof Error && error.name === 'AbortError') throw error;
    return { failed: true };
  }
}

export interface DingTalkConnection {
  connected: boolean;
  account: string;
  id: string;
}

export async function getDingTalk(sessionId: string, signal?: AbortSignal): Promise<DingTalkConnection> {
  const body = await productRequest(`/v1/dingtalk/connection?sessionId=${encodeURIComponent(sessionId)}`, { signal }).then(unlessRefused);
  const record = isRecord(body) ? body : {};
  return { connected: record.connected === true, account: text(record.account), id: text(record.id) };
}

export async function connectDingTalk(sessionId: string, newAccount: boolean): Promise<void> {
  await productRequest('/v1/dingtalk/connection', { body: { sessionId, skill: 'contract-approval-management', profile: 'default', newAccount } }).then(unlessRefused);
}

export async function signOutDingTalk(sessionId: string, id: string): Promise<void> {
  await productRequest('/v1/dingtalk/connection/logout', { body: { sessionId, id } }).then(unlessRefused);
}

export interface LeaseFields {
  address: string;
  account: string;
  password: string;
  browser: string;
}

export async function configureLease(fields: LeaseFields): Promise<void> {
  await productRequest('/v1/connectors/bresko-lease/configure', { body: { fields } }).then(unlessRefused);
}

export async function testLease(): Promise<boolean> {
  const body = await productRequest('/v1/connectors/bresko-lease/test', { body: {} });
  return isRecord(body) && body.ok === true;
}

export async function removeLease(): Promise<void> {
  await productRequest('/v1/connectors/bresko-lease/disconnect', { body: {} }).then(unlessRefused);
}

export async function setComputerEnabled(enabled: boolean): Promise<void> {
  await productRequest('/v1/computer/settings', { body: { enabled } }).then(unlessRefused);
}
