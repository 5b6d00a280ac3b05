import { describe, expect, it } from 'vitest';
import { sessionSummary } from '../../api/endpoints';
import { NAME_RULE, UNAVAILABLE_PATHS, checkProjectName, materialLines, readPathState, saveBlocker, taskState, type PathState } from './projectRules';

describe('project name', () => {
  it.each([
    ['Evening news', { ok: true, name: 'Evening news' }],
    ['  Weather desk  ', { ok: true, name: 'Weather desk' }],
    ['123456789012345', { ok: true, name: '123456789012345' }],
    ['  123456789012345  ', { ok: true, name: '123456789012345' }],
    ['晚间新闻直播间特别节目策划与执行', { ok: false, error: NAME_RULE }],
    ['晚间新闻直播间特别节目策划与执', { ok: true, name: '晚间新闻直播间特别节目策划与执' }],
    ['1234567890123456', { ok: false, error: NAME_RULE }],
    ['     ', { ok: false, error: NAME_RULE }],
    ['', { ok: false, error: NAME_RULE }],
  ])('%j', (text, expected) => {
    expect(checkProjectName(text)).toEqual(expected);
  });
});

describe('path states and saving', () => {
  it.each([
    ['available', 'available'],
    ['missing', 'missing'],
    ['denied', 'denied'],
    ['invalid', 'invalid'],
    ['overlap', 'overlap'],
    ['gone', 'unchecked'],
    [undefined, 'unchecked'],
  ])('%j reads as %s', (value, state) => {
    expect(readPathState(value)).toBe(state);
  });

  const cases: Array<[string, Array<[string, PathState]>, string | null]> = [
    ['all available', [['/a', 'available'], ['/out', 'available']], null],
    ['one material missing', [['/a', 'missing'], ['/out', 'available']], UNAVAILABLE_PATHS],
    ['output overlaps', [['/a', 'available'], ['/a/out', 'overlap']], UNAVAILABLE_PATHS],
    ['a path never checked', [['/a', 'unchecked']], UNAVAILABLE_PATHS],
    ['nothing to check', [], null],
  ];
  it.each(cases)('%s', (_name, entries, expected) => {
    expect(saveBlocker(entries.map(([p]) => p), new Map(entries))).toBe(expected);
  });

  it('a path absent from the check blocks saving', () => {
    expect(saveBlocker(['/a', '/b'], new Map([['/a', 'available' as PathState]]))).toBe(UNAVAILABLE_PATHS);
  });
});

describe('typed material paths', () => {
  it('keeps one path per line, trimmed, without blanks or repeats', () => {
    expect(materialLines(' /srv/a.md \r\n\n/srv/docs\n/srv/a.md\n  ')).toEqual(['/srv/a.md', '/srv/docs']);
  });
});

describe('task state', () => {
  it.each([
    [{ attention: 2 }, 'Waiting for confirmation'],
    [{ execution: { state: 'partial' } }, 'Partially completed'],
    [{ execution: { state: 'partial' }, liveness: 'working' }, null],
    [{ execution: { state: 'scheduled' } }, 'Waiting for next run'],
    [{ execution: { state: 'not_started' } }, 'Not started'],
    [{}, null],
  ])('%j', (fields, expected) => {
    expect(taskState(sessionSummary('s', fields))).toBe(expected);
  });
});
