import { describe, expect, it } from 'vitest';
import { auditPath, eventTime, formatArgs, parseEvents, wordLabel } from './activity';

describe('activity time', () => {
  it.each([
    ['2026-12-13T09:41:07Z', '2026/12/13 09:41:07 UTC'],
    ['2026-12-13T17:20:00+08:00', '2026/12/13 09:20:00 UTC'],
    ['2026-12-11T23:15:42-05:00', '2026/12/12 04:15:42 UTC'],
    ['2026-12-13T08:02:55.120Z', '2026/12/13 08:02:55 UTC'],
    ['2026-12-12 18:00:00', null],
    ['2026-12-12T18:00:00', null],
    ['2026-12-12', null],
    ['yesterday', null],
    ['', null],
    ['2026-13-45T99:00:00Z', null],
  ])('%j', (raw, shown) => {
    expect(eventTime(raw, 'en-ZA', 'UTC')?.replace(/,/g, '') ?? null).toBe(shown);
  });
});

describe('activity words', () => {
  it.each([
    ['connect', 'Connect'], ['disconnect', 'Disconnect'], ['configuration', 'Configuration'], ['ok', 'Succeeded'],
    ['error', 'Failed'], ['failed', 'Failed'], ['local-user', 'Local user'], ['denied', 'Denied'], ['pending', 'Pending'],
    ['approved', 'Approved'], ['call', 'Call'], ['approval', 'Approval'], ['result', 'Result'], ['slack_post', 'slack_post'], ['constructor', 'constructor'], ['toString', 'toString'],
  ])('%s → %s', (word, shown) => {
    expect(wordLabel(word)).toBe(shown);
  });
});

describe('activity request and arguments', () => {
  it.each([
    [{ sessionId: '', connector: '', tool: '' }, '/v1/audit?limit=150'],
    [{ sessionId: ' s-1 ', connector: '', tool: 'slack_post' }, '/v1/audit?limit=150&session_id=s-1&tool=slack_post'],
    [{ sessionId: '', connector: 'a&b', tool: '' }, '/v1/audit?limit=150&connector=a%26b'],
  ])('%j', (filters, path) => {
    expect(auditPath(filters)).toBe(path);
  });

  it.each([
    [{ channel: '#news', text: 'Final.' }, 'channel=#news  text=Final.'],
    [{ count: 2, retry: true, to: null, list: [1, 'a'] }, 'count=2  retry=true  to=null  list=[1,"a"]'],
    [{}, ''],
    [null, ''],
    ['plain', '"plain"'],
  ])('%j', (args, shown) => {
    expect(formatArgs(args)).toBe(shown);
  });

  it('keeps events without ids and drops what is not an object', () => {
    const events = parseEvents({ events: [{ tool: 't' }, 3, null, { id: 'e', status: 'ok' }] });
    expect(events.map((e) => e.id)).toEqual(['event-0', 'e']);
    expect(parseEvents({ events: 'no' })).toEqual([]);
  });
});
