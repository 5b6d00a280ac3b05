import { describe, expect, it } from 'vitest';
import { ZH_CN } from '../../i18n/zh';
import { ownValue } from '../../util/own';
import { CONNECTORS, SKILL_NAMES, WORKFLOWS, WORKFLOW_PROMPT } from './catalog';

describe('the catalog in Chinese', () => {
  it.each([...WORKFLOWS, ...CONNECTORS].map((e) => [e.kind, e.id, e] as const))('%s %s has Chinese for its name, description and result', (_kind, _id, entry) => {
    for (const text of [entry.name, entry.description, entry.uses]) expect(ownValue(ZH_CN, text), text).toBeTruthy();
  });

  // A skill the member's list does not name is still shown by its name, never as "Unnamed skill".
  it.each(WORKFLOWS.flatMap((w) => w.dependencies.filter((id) => !CONNECTORS.some((c) => c.id === id)).map((id) => [w.id, id] as const)))('%s needs %s, which the catalog names in both languages', (_workflow, id) => {
    const name = ownValue(SKILL_NAMES, id);
    expect(name).toBeTruthy();
    expect(ownValue(ZH_CN, name!)).toBeTruthy();
  });

  it('the workflow prompt keeps its placeholders in Chinese', () => {
    expect(ownValue(ZH_CN, WORKFLOW_PROMPT)).toMatch(/\{name\}.*\{description\}/);
    expect(WORKFLOWS[0]!.defaultPrompt).toBe(`Run the ${WORKFLOWS[0]!.name} workflow. ${WORKFLOWS[0]!.description}`);
  });
});
