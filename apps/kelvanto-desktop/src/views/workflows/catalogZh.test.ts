import { describe, expect, it } from 'vitest';
import { ZH_CN } from '../../i18n/zh';
import { ownValue } from '../../util/own';
import { CONNECTORS, WORKFLOWS, WORKFLOW_PROMPT } from './catalog';

describe('the catalog in Chinese', () => {
  it.each([...WORKFLOWS, ...CONNECTORS].map((e) => [e.kind, e.id, e] as const))('%s %s has Chinese for its name, description and result', (_kind, _id, entry) => {
    for (const text of [entry.name, entry.description, entry.uses]) expect(ownValue(ZH_CN, text), text).toBeTruthy();
  });

  it('the workflow prompt keeps its placeholders in Chinese', () => {
    expect(ownValue(ZH_CN, WORKFLOW_PROMPT)).toMatch(/\{name\}.*\{description\}/);
    expect(WORKFLOWS[0]!.defaultPrompt).toBe(`Run the ${WORKFLOWS[0]!.name} workflow. ${WORKFLOWS[0]!.description}`);
  });
});
