import { describe, expect, it } from 'vitest';
import { currentRecords, exportZipName, isCompetitorLink, isDay, weightedAttainment } from './rules';

describe('operations history', () => {
  it.each([
    { name: 'a later entry replaces an earlier one', history: [{ id: 'g1', kind: 'goal', title: 'old' }, { id: 'g1', kind: 'goal', title: 'new' }], ids: ['g1'], titles: ['new'] },
    { name: 'an archived record is hidden', history: [{ id: 'g1', kind: 'goal', title: 'a' }, { id: 'g1', kind: 'goal', title: 'a', archived: true }], ids: [], titles: [] },
    { name: 'a record restored after archiving shows again', history: [{ id: 'p', kind: 'plan', archived: true }, { id: 'p', kind: 'plan', title: 'back' }], ids: ['p'], titles: ['back'] },
    { name: 'entries without an id are dropped', history: [{ kind: 'goal' }, null, 'x', { id: '', kind: 'goal' }, { id: 'r', kind: 'review', title: 'ok' }], ids: ['r'], titles: ['ok'] },
    { name: 'distinct ids keep their order', history: [{ id: 'a', kind: 'goal', title: '1' }, { id: 'b', kind: 'plan', title: '2' }], ids: ['a', 'b'], titles: ['1', '2'] },
  ])('$name', ({ history, ids, titles }) => {
    const records = currentRecords(history as unknown[]);
    expect(records.map((r) => r.id)).toEqual(ids);
    expect(records.map((r) => r.title)).toEqual(titles);
  });
});

describe('competitor links', () => {
  it.each([
    ['https://shop.example.com/item/1', true],
    ['http://example.com', true],
    ['B08N5WRWNW', true],
    ['  B08N5WRWNW ', true],
    ['B08N5WRWN', false],
    ['B08N5WRWNW1', false],
    ['B08N5-RWNW', false],
    ['ftp://example.com/file', false],
    ['javascript:alert(1)', false],
    ['example.com', false],
    ['https://user:pw@example.com', false],
    ['', false],
  ])('%s → %s', (link, ok) => expect(isCompetitorLink(link)).toBe(ok));
});

describe('export-all name', () => {
  it.each([
    ['', 'New task.zip'],
    ['   ', 'New task.zip'],
    ['Spring launch', 'Spring launch.zip'],
    ['a\\b/c:d*e?f"g<h>i|j\u0001k', 'a_b_c_d_e_f_g_h_i_j_k.zip'],
    ['x'.repeat(80), `${'x'.repeat(60)}.zip`],
    ['春'.repeat(70), `${'春'.repeat(60)}.zip`],
  ])('%j → %s', (title, name) => expect(exportZipName(title)).toBe(name));
});

describe('weighted attainment', () => {
  it.each([
    [[], null],
    [[{ target: 100, actual: 50, weight: 1 }], 0.5],
    [[{ target: 100, actual: 150, weight: 1 }, { target: 10, actual: 0, weight: 3 }], 0.25],
    [[{ target: 0, actual: 5, weight: 1 }], null],
  ])('%j → %s', (goals, value) => expect(weightedAttainment(goals)).toBe(value));
});

describe('calendar days', () => {
  it.each([
    ['2026-12-31', true], ['2028-02-29', true], ['2026-02-29', false], ['2026-02-31', false], ['2026-04-31', false], ['2026-13-01', false], ['2026-1-01', false], ['', false],
  ])('%s is a day: %s', (value, day) => {
    expect(isDay(value)).toBe(day);
  });
});
