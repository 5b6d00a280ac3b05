import ExcelJS from 'exceljs';
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { REPORT_LIMIT_MESSAGE, REPORT_MAX_BYTES, buildPreview, campaignChanges, heldImports, importChanges, parseCsv, readReport, removalChanges, type AdRecord, type PaidRow } from './paidMedia';
import { currentRecords } from './rules';

const HEADER = 'date,campaign,spend,revenue,clicks';
const row = (i: number) => `2026-11-${String((i % 28) + 1).padStart(2, '0')},Spring,${100 + i},${300 + i},${i}`;
const csv = (lines: string[]) => [HEADER, ...lines].join('\n');
const file = (name: string, text: string, size?: number) => {
  const bytes = new TextEncoder().encode(text);
  return { name, size: size ?? bytes.byteLength, arrayBuffer: async () => bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer };
};

describe('paid-media limits', () => {
  it.each([
    { name: '1,500 data rows pass', text: csv(Array.from({ length: 1500 }, (_, i) => row(i))), ok: true },
    { name: '1,501 data rows are refused', text: csv(Array.from({ length: 1501 }, (_, i) => row(i))), ok: false },
    { name: 'two header rows are refused', text: ['Campaign report,,,,', HEADER, row(1)].join('\n'), ok: false },
    { name: 'a header without data is refused', text: HEADER, ok: false },
  ])('$name', async ({ text, ok }) => {
    const read = readReport(file('report.csv', text));
    if (ok) expect((await read).rows).toHaveLength(1500);
    else await expect(read).rejects.toThrow(REPORT_LIMIT_MESSAGE);
  });

  it('refuses a file over 8 MiB before reading it', async () => {
    let read = false;
    const big = { name: 'big.csv', size: REPORT_MAX_BYTES + 1, arrayBuffer: async () => ((read = true), new ArrayBuffer(0)) };
    await expect(readReport(big)).rejects.toThrow(REPORT_LIMIT_MESSAGE);
    expect(read).toBe(false);
    await expect(readReport(file('edge.csv', csv([row(1)]), REPORT_MAX_BYTES))).resolves.toBeTruthy();
  });
});

describe('import preview', () => {
  it('maps English and Chinese column titles and marks invalid rows', () => {
    const preview = buildPreview('r.csv', parseCsv('日期,广告计划,消耗,成交金额,展现\n2026/11/02,双十一,100,350,9000\n2026-13-01,双十一,100,1,1\n2026-11-03,双十一,abc,1,1\n2026-11-04,,1,1,1'));
    expect(preview.mapping).toEqual({ date: 0, campaign: 1, spend: 2, revenue: 3, impressions: 4, clicks: null, conversions: null });
    expect(preview.missing).toEqual([]);
    expect(preview.rows.map((r) => r.error ?? 'ok')).toEqual(['ok', 'Invalid date', 'Invalid spend', 'Missing campaign']);
    expect(preview.rows[0]).toMatchObject({ date: '2026-11-02', spend: 100, revenue: 350, impressions: 9000 });
    expect(preview.invalid).toBe(3);
  });

  it.each([
    ['日期,计划名称,消耗(元),成交金额(元)'],
    ['Date,Campaign,Cost (USD),Revenue (USD)'],
  ])('finds columns whose titles carry a unit: %s', (header) => {
    expect(buildPreview('r.csv', parseCsv(`${header}\n2026-11-01,A,1,2`)).missing).toEqual([]);
  });

  it('names the required columns a report lacks', () => {
    const preview = buildPreview('r.csv', parseCsv('date,campaign,clicks\n2026-11-01,A,3'));
    expect(preview.missing).toEqual(['spend', 'revenue']);
    expect(preview.rows[0]!.error).toBeTruthy();
  });

  it('reads the first sheet of an Excel workbook', async () => {
    const workbook = new ExcelJS.Workbook();
    const sheet = workbook.addWorksheet('Report');
    sheet.addRow(['Date', 'Campaign', 'Spend', 'Revenue']);
    sheet.addRow(['2026-11-01', 'Launch', 200, 500]);
    sheet.addRow(['2026-11-02', 'Launch', 100, { formula: '2*100', result: 200 }]);
    const buffer = (await workbook.xlsx.writeBuffer()) as ArrayBuffer;
    const preview = await readReport({ name: 'r.xlsx', size: buffer.byteLength, arrayBuffer: async () => buffer });
    expect(preview.rows.map((r) => [r.date, r.campaign, r.spend, r.revenue, r.error])).toEqual([
      ['2026-11-01', 'Launch', 200, 500, undefined],
      ['2026-11-02', 'Launch', 100, 200, undefined],
    ]);
  });
});

describe('campaign ROAS change', () => {
  const preview = buildPreview('r.csv', parseCsv(csv(['2026-11-01,A,100,200,1', '2026-11-05,A,100,400,1', '2026-11-09,A,100,900,1', '2026-11-02,B,0,50,1', '2026-11-04,B,10,40,1'])));
  it.each([
    { from: '2026-11-01', to: '2026-11-30', campaign: 'A', first: 2, last: 9, change: 7 },
    { from: '2026-11-02', to: '2026-11-06', campaign: 'A', first: 4, last: 4, change: 0 },
    { from: '2026-11-01', to: '2026-11-30', campaign: 'B', first: null, last: 4, change: null },
  ])('$campaign from $from to $to', ({ from, to, campaign, first, last, change }) => {
    const found = campaignChanges(preview.rows, from, to).find((c) => c.campaign === campaign)!;
    expect([found.firstRoas, found.lastRoas, found.change]).toEqual([first, last, change]);
  });
});

// The imports as the service keeps them: every save appends its records to the history, and the
// live records are the latest entry of each id that is not archived.
function adService(initial: AdRecord[] = []) {
  const history: unknown[] = [...initial];
  const live = () => currentRecords(history).filter((r) => r.kind === 'ad');
  return { history, live, save: (changes: AdRecord[]) => void history.push(...changes) };
}
const counted = (records: AdRecord[]) =>
  records.flatMap((r) => (r.rows as PaidRow[]).map((row) => [r.account, row.date, row.campaign, row.spend].join(' '))).sort();
const day = (d: number, spend: number, campaign = 'Spring'): PaidRow =>
  ({ line: d + 1, date: `2026-12-${String(d).padStart(2, '0')}`, campaign, spend, revenue: spend * 2, impressions: null, clicks: null, conversions: null });
const span = (from: number, to: number, spend: number, campaign?: string) => Array.from({ length: to - from + 1 }, (_, i) => day(from + i, spend, campaign));

describe('paid-media imports over one another', () => {
  // Four reports, each with its own figures, so that which import counts a row shows in its spend;
  // d is of another account on days a covers.
  const reports: Record<string, { account: string; rows: PaidRow[] }> = {
    a: { account: 'Ocean', rows: span(1, 7, 1) },
    b: { account: 'Ocean', rows: [...span(5, 10, 2), ...span(6, 7, 2, 'Autumn')] },
    c: { account: 'Ocean', rows: span(3, 6, 3) },
    d: { account: 'Tencent', rows: span(2, 8, 4) },
  };
  const recordOf = (file: string, id: string): AdRecord => ({
    id, kind: 'ad', title: `${file}.csv`, account: reports[file]!.account, source: 'report', fingerprint: `sha-${file}`, importedAt: '2026-12-16T09:00:00.000Z', rows: reports[file]!.rows,
  });
  const step = fc.record({ remove: fc.boolean(), file: fc.constantFrom('a', 'b', 'c', 'd'), freshId: fc.boolean() });

  // The model: the files imported, oldest import first; a row counts with the figures of the latest
  // import holding its account, day and campaign.
  it('count exactly the rows of the reports still imported, the latest import of each row winning, in any order', () => {
    fc.assert(fc.property(fc.array(step, { maxLength: 24 }), (steps) => {
      const service = adService();
      let order: string[] = [];
      let ids = 0;
      for (const { remove, file, freshId } of steps) {
        const held = heldImports(service.live()).find((r) => r.fingerprint === `sha-${file}`);
        if (remove) {
          service.save(removalChanges(service.live(), held?.id ?? 'none'));
          order = order.filter((f) => f !== file);
        } else {
          // The page takes the id of the earlier import of the same file; a save retried after a lost answer may not.
          service.save(importChanges(service.live(), recordOf(file, freshId || !held ? `ad-${(ids += 1)}` : held.id)));
          order = [...order.filter((f) => f !== file), file];
        }
        const winner = new Map<string, string>();
        for (const f of order) for (const row of reports[f]!.rows) winner.set(JSON.stringify([reports[f]!.account, row.date, row.campaign]), [reports[f]!.account, row.date, row.campaign, row.spend].join(' '));
        const expected = [...winner.values()].sort();
        const live = service.live();
        expect(counted(live), JSON.stringify(steps)).toEqual(expected);
        expect(counted(heldImports(live) as unknown as AdRecord[])).toEqual(expected);
        // One record per report still imported, each counting rows of its own report only.
        expect(live.map((r) => r.fingerprint).sort()).toEqual(order.map((f) => `sha-${f}`).sort());
        for (const r of live) expect(reports[String(r.fingerprint).slice(4)]!.rows).toEqual(expect.arrayContaining(r.rows as PaidRow[]));
      }
    }), { numRuns: 300, seed: 20261216 });
  });

  it('lists an import whose every row a later one holds with none counted, and counts them again when that one goes', () => {
    const service = adService();
    service.save(importChanges(service.live(), recordOf('c', 'c1')));
    service.save(importChanges(service.live(), recordOf('a', 'a1')));
    expect(heldImports(service.live()).map((r) => [r.id, r.rows.length])).toEqual([['c1', 0], ['a1', 7]]);
    service.save(removalChanges(service.live(), 'a1'));
    expect(counted(service.live())).toEqual(span(3, 6, 3).map((r) => `Ocean ${r.date} Spring 3`));
  });
});

// Records saved before a report's rows were kept whole: each held the rows it counted, and a newer
// import the rows it took from older ones (`replaced`, with the whole record of one it took every
// row of, archived meanwhile).
describe('paid-media imports saved in the earlier form', () => {
  // Imported on the given day of the month, of the file named by the id's first letter.
  const legacy = (id: string, on: number, rows: PaidRow[], replaced: unknown[] = []): AdRecord =>
    ({ id, kind: 'ad', title: `${id}.csv`, account: 'Ocean', source: 'report', fingerprint: `sha-${id.slice(0, 1)}`, importedAt: `2026-12-${on}T00:00:00.000Z`, rows, replaced });
  const c = legacy('c', 11, span(3, 6, 3));
  // c, then a over it: c was taken whole and archived.
  const aOverC = legacy('a', 12, span(1, 7, 1), [{ id: 'c', rows: span(3, 6, 3), whole: c }]);
  // ... then c again as a new record, as earlier versions did: a gave up days 3–6 to it.
  const cAgain = legacy('c2', 13, span(3, 6, 3), [{ id: 'a', rows: span(3, 6, 1), whole: null }]);
  const aUnder = { ...aOverC, rows: [day(1, 1), day(2, 1), day(7, 1)] };
  const archivedC = { ...c, archived: true };

  // Each case: the history, what the user does, the rows counted then and the reports still imported.
  it.each<[string, AdRecord[], (live: AdRecord[]) => AdRecord[], string[], string[]]>([
    ['an import that replaced figures, removed: the trimmed import gets its day back, one removed since stays removed',
      [legacy('older', 14, [day(11, 100)]), legacy('revised', 15, [day(12, 120)], [{ id: 'older', rows: [day(12, 100)], whole: null }, { id: 'gone', rows: [day(12, 5)], whole: null }])],
      (live) => removalChanges(live, 'revised'), ['Ocean 2026-12-11 Spring 100', 'Ocean 2026-12-12 Spring 100'], ['older.csv']],
    ['the report taken whole by a later one, imported again: it takes its days back under its own record',
      [c, archivedC, aOverC], (live) => importChanges(live, { id: heldImports(live).find((r) => r.fingerprint === 'sha-c')!.id, kind: 'ad', title: 'c.csv', account: 'Ocean', source: 'report', fingerprint: 'sha-c', importedAt: '2026-12-16T00:00:00.000Z', rows: span(3, 6, 3) }),
      ['Ocean 2026-12-01 Spring 1', 'Ocean 2026-12-02 Spring 1', ...span(3, 6, 3).map((r) => `Ocean ${r.date} Spring 3`), 'Ocean 2026-12-07 Spring 1'], ['a.csv', 'c.csv']],
    ['the later import that took a report whole, removed: the report counts again',
      [c, archivedC, aOverC], (live) => removalChanges(live, 'a'), span(3, 6, 3).map((r) => `Ocean ${r.date} Spring 3`), ['c.csv']],
    ['the same report imported twice as two records, the second removed: the first does not come back when the report between goes',
      [c, archivedC, aOverC, aUnder, cAgain], (live) => removalChanges(live, 'c2'), span(1, 7, 1).map((r) => `Ocean ${r.date} Spring 1`), ['a.csv']],
  ])('%s', (_case, history, act, expected, standing) => {
    const service = adService(history);
    service.save(act(service.live()));
    expect(counted(service.live())).toEqual(expected);
    expect(heldImports(service.live()).map((r) => r.title)).toEqual(standing);
    // Every import is now kept in the present form, and nothing of the earlier one counts again later.
    expect(service.live().every((r) => Array.isArray(r.reportRows) && r.replaced === undefined)).toBe(true);
    for (const r of service.live()) service.save(removalChanges(service.live(), r.id));
    expect(counted(service.live())).toEqual([]);
  });

  // a, then b over it (a taken whole), then c over days 2–3 of b; b removed gave a back day 1 and
  // noted in c that days 2–3 were a's; then a was removed. Only c's entry still names a, whole.
  it('leaves an import taken whole, given back and then removed, removed', () => {
    const a = legacy('a', 11, span(1, 3, 1));
    const b = legacy('b', 12, span(1, 5, 2), [{ id: 'a', rows: span(1, 3, 1), whole: a }]);
    const c = legacy('c', 13, span(2, 3, 3), [{ id: 'b', rows: span(2, 3, 2), whole: null }, { id: 'a', rows: span(2, 3, 1), whole: a }]);
    const service = adService([{ ...a, archived: true }, { ...b, rows: [day(1, 2), day(4, 2), day(5, 2)] }, c, { ...b, archived: true }, { ...a, rows: [day(1, 1)] }, { ...a, rows: [day(1, 1)], archived: true }]);
    expect(heldImports(service.live()).map((r) => [r.title, r.rows.map((row) => row.date)])).toEqual([['c.csv', ['2026-12-02', '2026-12-03']]]);
    service.save(removalChanges(service.live(), 'c'));
    expect(counted(service.live())).toEqual([]);
    expect(heldImports(service.live())).toEqual([]);
  });
});
