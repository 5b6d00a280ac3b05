// What every text goes through before display: the names of the AI and voice-synthesis
// providers and their credential variables become neutral service names, and the few service
// messages that carry numbers are recognised so they can be shown translated with them.
import {
  RELAY_CREDENTIAL_VARIABLES, RELAY_PROVIDERS, VOICE_CREDENTIAL_VARIABLE, VOICE_PROVIDER,
} from '../api/providers';

export type Lookup = (text: string, vars?: Record<string, string | number>) => string;

// Credential variables first: their names contain the provider names in capitals.
export function scrubProviderNames(text: string, lookup: (text: string) => string = (t) => t): string {
  let out = text;
  for (const variable of RELAY_CREDENTIAL_VARIABLES) out = out.split(variable).join(lookup('AI service credential'));
  out = out.split(VOICE_CREDENTIAL_VARIABLE).join(lookup('Voice synthesis service credential'));
  for (const provider of RELAY_PROVIDERS) out = out.split(provider).join(lookup('AI service'));
  return out.split(VOICE_PROVIDER).join(lookup('Voice synthesis service'));
}

const STAGES: Record<string, string> = {
  dns: 'Resolving the media hostname',
  connection: 'Connecting or waiting for response headers',
  body: 'Receiving the media file',
};

const PLAN = /^Updated the plan — (\d+) items$/;
const VOICE_HTTP = /^Voice synthesis service request failed \(HTTP (\d{3})\)\.$/;
const DIAGNOSTICS = /^Download diagnostics: stage=(dns|connection|body); elapsed_ms=(\d+); received_bytes=(\d+)\.$/;

// A recognised message in its translated form, or null. `lookup` translates and fills.
export function recogniseMessage(text: string, lookup: Lookup): string | null {
  const plan = PLAN.exec(text);
  if (plan) return lookup('Updated the plan — {count} items', { count: plan[1]! });
  const voice = VOICE_HTTP.exec(text);
  if (voice) return lookup('Voice synthesis service request failed (HTTP {status}).', { status: voice[1]! });
  const lines = text.split('\n');
  const last = DIAGNOSTICS.exec(lines[lines.length - 1]!);
  if (!last) return null;
  const stage = lookup(STAGES[last[1]!]!);
  const tail = lookup('Download diagnostics: {stage}; elapsed {elapsed} ms; received {received} bytes.', {
    stage, elapsed: last[2]!, received: last[3]!,
  });
  return [...lines.slice(0, -1).map((line) => lookup(line)), tail].join('\n');
}
