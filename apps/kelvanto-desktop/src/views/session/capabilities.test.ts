import { describe, expect, it } from 'vitest';
import { skillStart } from '../workflows/skillStart';
import { capabilityFields, capabilityLabel, isContractWorkflow, matchSkills, menuChoices, slashQuery, type CapabilityChoice } from './capabilities';

const SKILLS = [
  { name: 'proofreading', title: 'Proofreading', description: 'Fix typos and house style' },
  { name: 'kelv-contract-management', title: 'Contract management', description: 'Withheld whatever the policy says' },
  { name: 'storyboard', title: 'Storyboard', description: 'Shots and timing' },
];

describe('capabilities of a task message', () => {
  it.each<[string, CapabilityChoice | undefined, Record<string, string>]>([
    ['nothing', undefined, {}],
    ['a skill picked with "/"', { skill: 'proofreading', source: 'slash' }, { skill: 'proofreading', skill_source: 'slash' }],
    ['a workflow', { skill: 'invoice-check', source: 'workflow', workflowId: 'invoice-check' }, { skill: 'invoice-check', skill_source: 'workflow', workflow_id: 'invoice-check' }],
    ['a connector', { skill: 'kingdee-erp', source: 'connector', connectorId: 'kingdee-erp' }, { skill: 'kingdee-erp', skill_source: 'connector', connector_id: 'kingdee-erp' }],
  ])('%s is sent as its fields', (_name, choice, fields) => expect(capabilityFields(choice)).toEqual(fields));

  it.each([
    ['/', ''],
    ['/Proof', 'proof'],
    ['/proof more', null],
    ['a /proof', null],
    ['', null],
  ])('"%s" opens the picker with %j', (draft, query) => expect(slashQuery(draft)).toBe(query));

  it('matches skills by name, title or description', () => {
    expect(matchSkills(SKILLS, '').map((s) => s.name)).toHaveLength(3);
    expect(matchSkills(SKILLS, 'timing').map((s) => s.name)).toEqual(['storyboard']);
    expect(matchSkills(SKILLS, 'nothing like it')).toEqual([]);
  });

  it('offers what the member policy assigns, without withheld or planned entries', () => {
    const choices = menuChoices(
      { skills: ['skill.proofreading', 'kelv-contract-management'], workflows: ['workflow.invoice-check', 'contract-risk-review', 'website-production'], connectors: ['connector.kingdee-erp', 'connector.contract', 'media-studio'] },
      SKILLS,
    );
    expect(choices.skills.map((s) => s.name)).toEqual(['proofreading']);
    expect(choices.workflows.map((w) => w.workflowId)).toEqual(['invoice-check']);
    expect(choices.connectors.map((c) => c.connectorId)).toEqual(['kingdee-erp']);
    expect(menuChoices(null, SKILLS)).toEqual({ skills: [], workflows: [], connectors: [] });
  });

  it.each<[CapabilityChoice | undefined, boolean]>([
    [{ skill: 'kelv-contract-workflow', source: 'workflow', workflowId: 'kelv-contract-workflow' }, true],
    [{ skill: 'bresko-lease-entry', source: 'workflow', workflowId: 'bresko-lease-entry' }, true],
    [{ skill: 'image-generation', source: 'workflow', workflowId: 'image-generation' }, false],
    [{ skill: 'contract', source: 'slash' }, false],
    [undefined, false],
  ])('%j is a contract workflow: %s', (choice, expected) => expect(isContractWorkflow(choice)).toBe(expected));

  it.each<[CapabilityChoice, string]>([
    [{ skill: 'invoice-check', source: 'workflow', workflowId: 'invoice-check' }, 'Invoice check'],
    [{ skill: 'kingdee-erp', source: 'connector', connectorId: 'kingdee-erp' }, 'Kingdee ERP'],
    [{ skill: 'skill-storyboard', source: 'skill' }, 'Storyboard'],
    [{ skill: 'storyboard', source: 'slash', label: 'Storyboard' }, 'Storyboard'],
    [{ skill: 'skill-unknown', source: 'skill' }, 'unknown'],
  ])('%j is shown as %s', (choice, label) => expect(capabilityLabel(choice, SKILLS)).toBe(label));

  it('a skill started from its card carries its name to the chip', () => {
    const start = skillStart({ name: 'proofreading', title: 'Proofreading', prompt: '' }, (text, vars) => text.replace('{name}', vars?.name ?? ''));
    expect(start.capability).toEqual({ skill: 'skill-proofreading', source: 'skill', label: 'Proofreading' });
    expect(capabilityLabel(start.capability!)).toBe('Proofreading');
  });
});
