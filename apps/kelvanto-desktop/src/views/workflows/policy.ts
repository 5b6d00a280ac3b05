// What the member policy lets a member see in the Capability Center.
import { ownValue } from '../../util/own';
import type { CatalogEntry } from './catalog';

export interface MemberPolicy {
  skills: string[];
  connectors: string[];
  workflows: string[];
}

export interface Assigned {
  skills: ReadonlySet<string>;
  connectors: ReadonlySet<string>;
  workflows: ReadonlySet<string>;
}

// Ids that never appear in any list, whatever the policy says.
export const WITHHELD = {
  workflows: new Set(['recruiting-analysis', 'contract-risk-review']),
  connectors: new Set(['liepin-recruiting', 'contract-management', 'outlook']),
  skills: new Set(['kelv-liepin-recruiting', 'kelv-regional-gm-recruiting', 'kelv-contract-management', 'outlook-mail-calendar']),
};

// Services with views of their own rather than connector cards.
const NO_CONNECTOR_CARD = new Set(['marketing-content', 'media-studio']);

const DINGTALK = 'dingtalk-contract-approval';
const DINGTALK_SKILL = 'contract-approval-management';
const PREFIXES = ['skill.', 'workflow.', 'connector.'];
const ALIASES: Record<string, string> = { 'connector.contract': 'contract-management' };

function normaliseId(raw: string): string {
  const id = raw.trim();
  const alias = ownValue(ALIASES, id);
  if (alias !== undefined) return alias;
  const prefix = PREFIXES.find((p) => id.startsWith(p));
  return prefix ? id.slice(prefix.length) : id;
}

function normaliseList(list: readonly string[]): Set<string> {
  return new Set(list.map(normaliseId).filter((id) => id !== ''));
}

// The DingTalk connection comes with the contract-approval skill, not with the connector list.
export function normalisePolicy(policy: MemberPolicy | null): Assigned {
  const skills = normaliseList(policy?.skills ?? []);
  const workflows = normaliseList(policy?.workflows ?? []);
  const connectors = normaliseList(policy?.connectors ?? []);
  connectors.delete(DINGTALK);
  if (skills.has(DINGTALK_SKILL)) connectors.add(DINGTALK);
  return { skills, workflows, connectors };
}

export interface Listed {
  entry: CatalogEntry;
  // Planned entries are listed only behind the flag, as "Temporarily unavailable".
  planned: boolean;
}

function listEntries(catalog: readonly CatalogEntry[], named: ReadonlySet<string>, withheld: ReadonlySet<string>, showPlanned: boolean): Listed[] {
  return catalog.flatMap((entry): Listed[] => {
    if (withheld.has(entry.id) || !named.has(entry.id)) return [];
    if (entry.status === 'ready') return [{ entry, planned: false }];
    return showPlanned ? [{ entry, planned: true }] : [];
  });
}

export function listWorkflows(catalog: readonly CatalogEntry[], assigned: Assigned, showPlanned: boolean): Listed[] {
  return listEntries(catalog, assigned.workflows, WITHHELD.workflows, showPlanned);
}

export function listConnectors(catalog: readonly CatalogEntry[], assigned: Assigned, showPlanned: boolean): Listed[] {
  return listEntries(catalog, assigned.connectors, WITHHELD.connectors, showPlanned).filter((item) => !NO_CONNECTOR_CARD.has(item.entry.id));
}

export function listSkills<T extends { name: string }>(skills: readonly T[], assigned: Assigned): T[] {
  return skills.filter((skill) => assigned.skills.has(skill.name) && !WITHHELD.skills.has(skill.name));
}
