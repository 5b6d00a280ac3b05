import { describe, expect, it } from 'vitest';
import { CONNECTORS, WORKFLOWS, type CatalogEntry } from './catalog';
import { listConnectors, listSkills, listWorkflows, normalisePolicy, type MemberPolicy } from './policy';
import { connectorLabel, connectorState, judgeDependency, workflowState, type ConnState, type StatusAnswer } from './state';

const policy = (p: Partial<MemberPolicy>): MemberPolicy => ({ skills: [], connectors: [], workflows: [], ...p });
const ids = (listed: Array<{ entry: CatalogEntry }>) => listed.map((l) => l.entry.id);

describe('catalog', () => {
  it('packages 26 workflows and 12 connectors with unique ids', () => {
    expect(new Set(WORKFLOWS.map((w) => w.id)).size).toBe(26);
    expect(new Set(CONNECTORS.map((c) => c.id)).size).toBe(12);
  });
});

describe('normalisePolicy', () => {
  it.each<[string, Partial<MemberPolicy>, keyof MemberPolicy, string[]]>([
    ['removes the prefixes', { skills: ['skill.proofreading'], workflows: ['workflow.invoice-check'] }, 'workflows', ['invoice-check']],
    ['removes the connector prefix', { connectors: ['connector.hr-office', 'kingdee-erp'] }, 'connectors', ['hr-office', 'kingdee-erp']],
    ['reads the alias', { connectors: ['connector.contract'] }, 'connectors', ['contract-management']],
    ['drops DingTalk from the connector list', { connectors: ['dingtalk-contract-approval', 'connector.dingtalk-contract-approval'] }, 'connectors', []],
    ['adds DingTalk back for the approval skill', { skills: ['skill.contract-approval-management'] }, 'connectors', ['dingtalk-contract-approval']],
    ['keeps skills without prefix', { skills: ['proofreading', ' '] }, 'skills', ['proofreading']],
  ])('%s', (_name, given, list, want) => {
    expect([...normalisePolicy(policy(given))[list]].sort()).toEqual(want);
  });

  it('treats no policy as nothing assigned', () => {
    const assigned = normalisePolicy(null);
    expect([assigned.skills.size, assigned.workflows.size, assigned.connectors.size]).toEqual([0, 0, 0]);
  });
});

describe('listing', () => {
  const everything = policy({
    workflows: WORKFLOWS.map((w) => `workflow.${w.id}`),
    connectors: [...CONNECTORS.map((c) => c.id), 'connector.contract'],
    skills: ['contract-approval-management'],
  });

  it('never lists withheld ids, whatever the policy says', () => {
    const assigned = normalisePolicy(everything);
    expect(ids(listWorkflows(WORKFLOWS, assigned, true))).not.toEqual(expect.arrayContaining(['recruiting-analysis']));
    expect(ids(listWorkflows(WORKFLOWS, assigned, true))).not.toContain('contract-risk-review');
    const connectors = ids(listConnectors(CONNECTORS, assigned, true));
    for (const id of ['liepin-recruiting', 'contract-management', 'outlook', 'marketing-content', 'media-studio']) expect(connectors).not.toContain(id);
    expect(connectors).toContain('dingtalk-contract-approval');
  });

  it('shows the alias connector.contract as no card', () => {
    expect(ids(listConnectors(CONNECTORS, normalisePolicy(policy({ connectors: ['connector.contract'] })), true))).toEqual([]);
  });

  it.each([
    [false, []],
    [true, ['website-production']],
  ])('planned entries with the flag %s', (flag, want) => {
    const listed = listWorkflows(WORKFLOWS, normalisePolicy(policy({ workflows: ['website-production', 'invoice-check'] })), flag);
    expect(listed.filter((l) => l.planned).map((l) => l.entry.id)).toEqual(want);
    expect(ids(listed)).toContain('invoice-check');
  });

  it('lists only what the policy names', () => {
    expect(ids(listWorkflows(WORKFLOWS, normalisePolicy(policy({ workflows: ['invoice-check'] })), false))).toEqual(['invoice-check']);
  });

  it('limits skills to the policy and drops withheld skills', () => {
    const skills = [{ name: 'proofreading' }, { name: 'outlook-mail-calendar' }, { name: 'unassigned' }];
    const assigned = normalisePolicy(policy({ skills: ['skill.proofreading', 'outlook-mail-calendar'] }));
    expect(listSkills(skills, assigned).map((s) => s.name)).toEqual(['proofreading']);
  });
});

describe('connectorState', () => {
  it.each<[string, StatusAnswer | undefined, ConnState]>([
    ['contract-management', undefined, 'unknown'],
    ['contract-management', { failed: true }, 'attention'],
    ['contract-management', { ok: false, configured: true, connected: true }, 'attention'],
    ['contract-management', { error: 'denied', configured: true, connected: true }, 'attention'],
    ['contract-management', { configured: true, connected: true }, 'configured'],
    ['contract-management', { configured: true, connected: false }, 'addable'],
    ['contract-management', { configured: false, connected: true }, 'attention'],
    ['bresko-lease-approval', { configured: false }, 'addable'],
    ['bresko-lease-approval', { configured: true, connected: false }, 'attention'],
    ['bresko-lease-approval', { configured: true, connected: true }, 'configured'],
    ['bresko-lease-approval', { configured: true }, 'configured'],
    ['liepin-recruiting', { logged_in: true }, 'configured'],
    ['liepin-recruiting', { logged_in: false }, 'addable'],
    ['computer', { ready: true }, 'configured'],
    ['computer', { assigned: true, supported: true, availability: 'disabled' }, 'addable'],
    ['computer', { assigned: true, supported: false, availability: 'disabled' }, 'attention'],
    ['computer', { assigned: false, supported: true, availability: 'disabled' }, 'attention'],
    ['computer', { assigned: true, supported: true, availability: 'missing_permissions' }, 'attention'],
    ['computer', { assigned: true, supported: true, availability: 'disabled', error: 'broken' }, 'attention'],
  ])('%s %j is %s', (id, answer, want) => expect(connectorState(id, answer)).toBe(want));

  it.each<[string, ConnState, string]>([
    ['computer', 'attention', 'Permissions required'],
    ['hr-office', 'attention', 'Needs attention'],
    ['hr-office', 'configured', 'Connection ready'],
    ['hr-office', 'addable', 'Connection required'],
    ['hr-office', 'unknown', 'Status not verified'],
  ])('%s %s is labelled %s', (id, state, label) => expect(connectorLabel(id, state, false)).toBe(label));
});

describe('workflowState', () => {
  const connectorIds = new Set(CONNECTORS.map((c) => c.id));
  const assigned = normalisePolicy(policy({ skills: ['bresko-lease', 'proofreading'], connectors: ['bresko-lease-approval', 'hr-office'] }));
  const states = new Map<string, ConnState>([['bresko-lease-approval', 'configured'], ['hr-office', 'addable']]);
  const state = (deps: string[]) => workflowState(deps.map((d) => judgeDependency(d, connectorIds, assigned, states)));

  it.each<[string[], ConnState]>([
    [['bresko-lease', 'bresko-lease-approval'], 'configured'],
    [['bresko-lease-approval', 'unassigned-skill'], 'attention'],
    [['proofreading', 'hr-office'], 'attention'],
    [['proofreading', 'kingdee-erp'], 'attention'],
    [['proofreading', 'computer'], 'attention'],
    [[], 'configured'],
  ])('%j is %s', (deps, want) => expect(state(deps)).toBe(want));

  it('is unknown while an assigned connection is unverified', () => {
    const more = normalisePolicy(policy({ skills: ['proofreading'], connectors: ['enterprise-mail'] }));
    expect(workflowState(['proofreading', 'enterprise-mail'].map((d) => judgeDependency(d, connectorIds, more, states)))).toBe('unknown');
  });

  it('explains an unassigned dependency', () => {
    expect(judgeDependency('kingdee-erp', connectorIds, assigned, states).text).toBe('Ask your administrator to assign this connection.');
    expect(judgeDependency('nope', connectorIds, assigned, states).text).toBe('Ask your administrator to assign this skill.');
  });
});
