import { describe, expect, it } from 'vitest';
import { homeTitle, needsWorkspace, quickStarts } from './home';

describe('home', () => {
  it.each([
    ['chat', 'cowork', 'Ready whenever you are.'],
    ['task', 'cowork', 'What shall we work on?'],
    ['task', 'chat', 'How can I help?'],
    ['task', 'code', "Let's build something."],
  ] as const)('%s with %s', (kind, agent, title) => expect(homeTitle(kind, agent)).toBe(title));

  it('quick-start cards follow the member policy', () => {
    const cards = quickStarts({ skills: ['image-generation'], workflows: ['workflow.office-quick-demo'], connectors: [] });
    expect(cards.map((c) => c.enabled)).toEqual([true, false, true, false]);
    expect(cards[1]!.reason).toBe('Website design is not assigned to this account. Refresh company access in the Capability Center.');
    expect(quickStarts(null).every((c) => !c.enabled && c.reason === 'Company capability access is unavailable. Refresh it in the Capability Center.')).toBe(true);
  });

  it.each([
    ['cowork', [], true],
    ['code', [], true],
    ['writer', [], false],
    ['cowork', [{ id: 'cowork', needs_workspace: false }], false],
    ['writer', [{ id: 'writer', needs_workspace: true }], true],
  ] as const)('%s needs a workspace: %s', (agent, personas, expected) => expect(needsWorkspace(agent, [...personas])).toBe(expected));
});
