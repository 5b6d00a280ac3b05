// The Connectors view's requests: company connectors and MCP tool servers.
import { serviceTextOf, type ServiceText } from '../../ui/ServiceText';
import { productRequest } from '../../api/client';
import { unlessRefused } from '../../api/errors';
import { isRecord, okRequest, records, text } from '../settings/settingsApi';
import { parseAccounts, parseFilters, type MailFilter, type PanelAccount } from './panelsApi';

export interface ConnectorTool {
  name: string;
  label: string;
  kind: string;
  enabled: boolean;
}

export interface ConnectorField {
  key: string;
  label: string;
  secret: boolean;
}

export interface Connector {
  name: string;
  title: string;
  blurb: ServiceText | '';
  access: ServiceText | '';
  auth: string;
  account: string;
  connected: boolean;
  available: boolean;
  fields: ConnectorField[];
  tools: ConnectorTool[];
  accounts: PanelAccount[];
  // Gmail: mail hidden from agents.
  filters: MailFilter[];
  // HubSpot: the fields agents never see, out of those that may be hidden.
  hiddenFields: string[];
  hideableFields: Array<{ key: string; label: string }>;
}

export function parseConnectors(body: unknown): Connector[] {
  return records(isRecord(body) ? body.connectors : null)
    .map((c) => ({
      name: text(c.name),
      title: text(c.title) || text(c.name),
      blurb: serviceTextOf(c.blurb),
      access: serviceTextOf(c.access),
      auth: text(c.auth),
      account: text(c.account),
      connected: c.connected === true,
      available: c.available !== false,
      fields: records(c.fields).map((f) => ({ key: text(f.key), label: text(f.label) || text(f.key), secret: f.secret === true })).filter((f) => f.key !== ''),
      tools: records(c.tools).map((tool) => ({
        name: text(tool.name), label: text(tool.label) || text(tool.name), kind: text(tool.kind) || 'read', enabled: tool.enabled !== false,
      })),
      accounts: parseAccounts(c.accounts),
      filters: parseFilters(c.filters),
      hiddenFields: Array.isArray(c.hidden_fields) ? c.hidden_fields.filter((f): f is string => typeof f === 'string') : [],
      hideableFields: records(c.hideable_fields).map((f) => ({ key: text(f.key), label: text(f.label) || text(f.key) })).filter((f) => f.key !== ''),
    }))
    .filter((c) => c.name !== '');
}

export async function getConnectors(signal?: AbortSignal): Promise<Connector[]> {
  return parseConnectors(unlessRefused(await productRequest('/v1/connectors', { signal })));
}

const base = (name: string) => `/v1/connectors/${encodeURIComponent(name)}`;

export async function connectWithFields(name: string, fields: Record<string, string>): Promise<void> {
  await okRequest(`${base(name)}/connect`, { fields }, 'Could not connect.');
}

export async function connectInCloud(name: string): Promise<void> {
  await okRequest(`${base(name)}/mcp-connect`, {}, 'Could not connect.');
}

export async function disconnect(name: string): Promise<void> {
  await okRequest(`${base(name)}/disconnect`, {}, 'Could not disconnect.');
}

export async function setToolEnabled(name: string, tool: string, enabled: boolean): Promise<void> {
  await okRequest(`${base(name)}/tools`, { enabled: { [tool]: enabled } }, 'Could not update the tool.', 'PATCH');
}

export interface McpServer {
  name: string;
  config: unknown;
  enabled: boolean;
  oauth: boolean;
  signedIn: boolean;
}

export async function getServers(signal?: AbortSignal): Promise<McpServer[]> {
  const body = unlessRefused(await productRequest('/v1/mcp', { signal }));
  return records(isRecord(body) ? body.servers : null).map((s) => ({
    name: text(s.name), config: s.config, enabled: s.enabled !== false, oauth: text(s.auth) === 'oauth', signedIn: s.signed_in === true,
  })).filter((s) => s.name !== '');
}

const server = (name: string) => `/v1/mcp/${encodeURIComponent(name)}`;

// Pasted server JSON is a map of name → configuration; each entry is added on its own.
export function parseServerJson(pasted: string): Array<{ name: string; config: Record<string, unknown> }> {
  let value: unknown;
  try {
    value = JSON.parse(pasted);
  } catch {
    throw new Error('The pasted text is not valid JSON.');
  }
  if (!isRecord(value)) throw new Error('Paste an object that maps each server name to its configuration.');
  const inner = isRecord(value.mcpServers) ? value.mcpServers : value;
  const entries = Object.entries(inner);
  if (entries.length === 0) throw new Error('Paste an object that maps each server name to its configuration.');
  return entries.map(([name, config]) => {
    if (!isRecord(config)) throw new Error('The configuration of {name} must be an object.'.replace('{name}', name));
    return { name, config };
  });
}

export async function addServer(name: string, config: Record<string, unknown>): Promise<void> {
  unlessRefused(await productRequest('/v1/mcp', { body: { name, config } }));
}

export async function patchServer(name: string, change: Record<string, unknown>): Promise<void> {
  unlessRefused(await productRequest(server(name), { method: 'PATCH', body: change }));
}

export async function removeServer(name: string): Promise<void> {
  unlessRefused(await productRequest(server(name), { method: 'DELETE' }));
}

export async function serverTools(name: string, signal?: AbortSignal): Promise<Array<{ name: string; description: ServiceText | '' }>> {
  const body = unlessRefused(await productRequest(`${server(name)}/tools`, { signal }));
  return records(isRecord(body) ? body.tools : null).map((t) => ({ name: text(t.name), description: serviceTextOf(t.description) }));
}

export async function serverSign(name: string, action: 'connect' | 'signout'): Promise<void> {
  unlessRefused(await productRequest(`${server(name)}/${action}`, { body: {} }));
}

export async function reloadServers(): Promise<void> {
  unlessRefused(await productRequest('/v1/mcp/reload', { body: {} }));
}
