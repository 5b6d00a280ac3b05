// What a task message can ask for besides its text: a skill, a workflow or a connector, chosen
// in the add menu, with "/" at the start of the text, or brought in by a start (Capability
// Center, quick-start card). The member policy decides which are offered.
import type { ConversationStart } from '../../frame/FrameContext';
import { CONNECTORS, WORKFLOWS, findEntry } from '../workflows/catalog';
import { listConnectors, listSkills, listWorkflows, normalisePolicy, type MemberPolicy } from '../workflows/policy';

export type CapabilityChoice = NonNullable<ConversationStart['capability']>;

// The fields a task's user message carries for its capability.
export function capabilityFields(choice: CapabilityChoice | undefined): Record<string, string> {
  if (!choice) return {};
  const fields: Record<string, string> = { skill: choice.skill, skill_source: choice.source };
  if (choice.source === 'workflow' && choice.workflowId) fields.workflow_id = choice.workflowId;
  if (choice.source === 'connector' && choice.connectorId) fields.connector_id = choice.connectorId;
  return fields;
}

// The name shown on the composer's capability chip; a skill chosen without its name takes the
// name the skill catalog gives it.
export function capabilityLabel(choice: CapabilityChoice, skills: readonly SkillLike[] = []): string {
  if (choice.source === 'workflow' && choice.workflowId) return findEntry(WORKFLOWS, choice.workflowId)?.name ?? choice.workflowId;
  if (choice.source === 'connector' && choice.connectorId) return findEntry(CONNECTORS, choice.connectorId)?.name ?? choice.connectorId;
  if (choice.label) return choice.label;
  const name = choice.skill.replace(/^skill-/, '');
  return skills.find((s) => s.name === name || s.name === choice.skill)?.title || name;
}

// Contract workflows take only a PDF or a document.
export function isContractWorkflow(choice: CapabilityChoice | undefined): boolean {
  if (choice?.source !== 'workflow' || !choice.workflowId) return false;
  return findEntry(WORKFLOWS, choice.workflowId)?.category === 'Contracts';
}

// The skill picker opens for a "/" at the start of the text; what follows it filters.
export function slashQuery(draft: string): string | null {
  const match = /^\/(\S*)$/.exec(draft);
  return match ? match[1]!.toLowerCase() : null;
}

export interface SkillLike {
  name: string;
  title: string;
  description: string;
}

export function matchSkills<T extends SkillLike>(skills: readonly T[], query: string): T[] {
  if (query === '') return [...skills];
  return skills.filter((s) => [s.name, s.title, s.description].some((text) => text.toLowerCase().includes(query)));
}

export interface MenuChoices<T extends SkillLike> {
  skills: T[];
  workflows: CapabilityChoice[];
  connectors: CapabilityChoice[];
}

// What the add menu offers this member: assigned skills, ready workflows and connectors.
export function menuChoices<T extends SkillLike>(policy: MemberPolicy | null, skills: readonly T[]): MenuChoices<T> {
  const assigned = normalisePolicy(policy);
  return {
    skills: listSkills(skills, assigned),
    workflows: listWorkflows(WORKFLOWS, assigned, false).map(({ entry }) => ({ skill: entry.skill || entry.id, source: 'workflow', workflowId: entry.id, label: entry.name })),
    connectors: listConnectors(CONNECTORS, assigned, false).map(({ entry }) => ({ skill: entry.id, source: 'connector', connectorId: entry.id, label: entry.name })),
  };
}

export function skillChoice(skill: SkillLike, source: 'slash' | 'skill'): CapabilityChoice {
  return { skill: skill.name, source, label: skill.title || skill.name };
}
