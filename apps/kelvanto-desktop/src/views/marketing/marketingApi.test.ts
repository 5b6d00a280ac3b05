import { describe, expect, it } from 'vitest';
import { MISSING_RECORDS, parseAnalytics, parseOperations } from './marketingApi';

const capture = { platform: 'douyin', name: 'A', days: 7, captured_at: '2026-12-01T08:00:00Z', last_day: '2026-11-30', metrics: { views: 1 } };

describe('marketing answers', () => {
  it.each([null, {}, { records: 'x' }, { reminders: [] }])('operations without a records list fail (%j)', (body) => {
    expect(() => parseOperations(body)).toThrow(MISSING_RECORDS);
  });

  it('applies the history rule to the records and keeps reminders with an id', () => {
    const ops = parseOperations({
      records: [{ id: 'g', kind: 'goal', title: 'a' }, { id: 'g', kind: 'goal', title: 'b' }, { id: 'x', kind: 'plan', archived: true }],
      reminders: [{ id: 'r1', title: 'Review', due: '2026-12-31' }, { title: 'no id' }],
    });
    expect(ops.records.map((r) => r.title)).toEqual(['b']);
    expect(ops.reminders).toEqual([{ id: 'r1', title: 'Review', due: '2026-12-31' }]);
  });

  it('keeps only valid captures and platforms with an id', () => {
    const analytics = parseAnalytics({
      platforms: [{ id: 'douyin', kind: 'account', name: 'D', connected: true }, { kind: 'store' }],
      captures: [capture, { ...capture, days: 9 }],
      history: [capture],
      signOutStates: { douyin: 'signed_in', bad: 3 },
    });
    expect(analytics.platforms).toEqual([{ id: 'douyin', kind: 'account', platform: 'douyin', name: 'D', connected: true }]);
    expect(analytics.captures).toHaveLength(1);
    expect(analytics.history).toHaveLength(1);
    expect(analytics.signOutStates).toEqual({ douyin: 'signed_in' });
    expect(() => parseAnalytics({ platforms: [] })).toThrow();
  });
});
