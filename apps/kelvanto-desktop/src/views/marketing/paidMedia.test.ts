import ExcelJS from 'exceljs';
import { describe, expect, it } from 'vitest';
import { REPORT_LIMIT_MESSAGE, REPORT_MAX_BYTES, buildPreview, campaignChanges, parseCsv, readReport, restoreReplaced } from './paidMedia';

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

describe('removing an import that replaced figures', () => {
  const row = (date: string, spend: number) => ({ line: 2, date, campaign: 'Spring', spend, revenue: null, impressions: null, clicks: null, conversions: null });
  it('gives a trimmed import its days back, and leaves an import removed since removed', () => {
    const older = { id: 'older', kind: 'ad', account: 'Ocean', rows: [row('2026-12-11', 100)] };
    const removed = { id: 'revised', kind: 'ad', account: 'Ocean', rows: [row('2026-12-12', 120)], replaced: [
      { id: 'older', rows: [row('2026-12-12', 100)], whole: null },
      { id: 'gone', rows: [row('2026-12-12', 5)], whole: null },
    ] };
    expect(restoreReplaced(removed, [older, removed])).toEqual([{ ...older, rows: [row('2026-12-11', 100), row('2026-12-12', 100)] }]);
  });
});
