// A month goal filled from captures of several stores: a store whose only capture of the month
// covers mostly the month before is left out of the sum, and the figure says so, instead of
// reading as every store's month.
import { describe, expect, it } from 'vitest';
import { goalFigure, type Measured } from './center';
import type { OperationRecord } from './rules';

const goal = { id: 'g1', kind: 'goal', title: 'December sales', metric: 'views', target: 250_000, month: '2026-12' } as unknown as OperationRecord;
const capture = (platform: string, name: string, days: number, last_day: string, views: number): Measured => ({ platform, name, days, last_day, metrics: { views } });

describe('a month goal from the captures of several stores', () => {
  it.each([
    ['a 30-day store capture of the 2nd beside a week of another store', [capture('taobao', 'Lanhe Flagship', 30, '2026-12-02', 410_000), capture('jd', 'Lanhe JD', 7, '2026-12-07', 92_640)]],
    ['a week ending on the 3rd beside a week ending on the 9th', [capture('pinduoduo', 'Lanhe PDD', 7, '2026-12-03', 18_000), capture('jd', 'Lanhe JD', 7, '2026-12-09', 92_640)]],
  ])('%s: the store left out is said, not silently dropped from the month', (_case, captures) => {
    const figure = goalFigure(goal, captures);
    // the figure counts only the store whose capture is the month's; that another was left out is known
    expect(figure.value).toBe(92_640);
    expect(figure.outside).toBe(true);
  });
});
