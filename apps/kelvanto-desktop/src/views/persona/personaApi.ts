// One persona's details and its switches.
import { serviceTextOf, type ServiceText } from '../../ui/ServiceText';
import { productRequest } from '../../api/client';
import { unlessRefused } from '../../api/errors';
import { isRecord, records, text } from '../settings/settingsApi';

export interface PersonaDetails {
  id: string;
  name: string;
  tagline: string;
  enabled: boolean;
  description: ServiceText | '';
  tools: string[];
  recommends: Array<{ ref: string; tier: string; reason: ServiceText | ''; connected: boolean }>;
  defaults: Array<{ connector: string; connected: boolean }>;
  models: string[];
  mode: string;
  workspace: string;
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

export function parsePersona(id: string, body: unknown): PersonaDetails {
  if (!isRecord(body)) throw new Error('Could not load this persona.');
  return {
    id,
    name: text(body.name) || id,
    tagline: text(body.tagline),
    enabled: body.enabled === true,
    description: serviceTextOf(body.description),
    tools: texts(body.tools),
    recommends: records(body.recommends).map((r) => ({ ref: text(r.ref), tier: text(r.tier), reason: serviceTextOf(r.reason), connected: r.connected === true })),
    defaults: records(body.default_connections).map((d) => ({ connector: text(d.connector), connected: d.connected === true })),
    models: texts(body.recommended_models),
    mode: text(body.default_mode),
    workspace: text(body.workspace),
  };
}

const base = (id: string) => `/v1/personas/${encodeURIComponent(id)}`;

export async function getPersona(id: string, signal?: AbortSignal): Promise<PersonaDetails> {
  return parsePersona(id, unlessRefused(await productRequest(base(id), { signal })));
}

export async function setPersonaEnabled(id: string, enabled: boolean): Promise<void> {
  unlessRefused(await productRequest(`${base(id)}/enable`, { body: { enabled } }));
}

export async function setPersonaConnection(id: string, connector: string, enabled: boolean): Promise<void> {
  unlessRefused(await productRequest(`${base(id)}/connections`, { body: { connector, enabled } }));
}
