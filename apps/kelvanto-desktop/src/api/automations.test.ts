import { describe, expect, it } from 'vitest';
import { parseAutomations } from './automations';

describe('parseAutomations', () => {
  it('reads the task list, dropping entries without an id', () => {
    expect(
      parseAutomations({
        tasks: [
          { id: 'a1', title: 'Brief', enabled: false, schedule_raw: { cron: '0 8 * * *', timezone: 'UTC' }, unseen_runs: 3, unseen_failed: true },
          { id: 'a2' },
          { title: 'no id' },
          'not a task',
        ],
      }),
    ).toEqual([
      { id: 'a1', title: 'Brief', enabled: false, cron: '0 8 * * *', timezone: 'UTC', unseenRuns: 3, unseenFailed: true },
      { id: 'a2', title: '', enabled: true, cron: '', timezone: '', unseenRuns: 0, unseenFailed: false },
    ]);
  });

  it.each([
    ['an empty answer', {}, []],
    ['a negative unseen count', { tasks: [{ id: 'a', unseen_runs: -2 }] }, [0]],
  ])('%s', (_name, body, unseen) => expect(parseAutomations(body).map((a) => a.unseenRuns)).toEqual(unseen));

  it.each([[[]], [{ tasks: {} }], [null]])('refuses %j', (body) => expect(() => parseAutomations(body)).toThrow());
});
