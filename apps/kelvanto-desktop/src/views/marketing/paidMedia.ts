// Paid-media reports imported by hand: a CSV or Excel file with one header row and at most
// 1,500 data rows, mapped to the fields campaign performance needs.
import Papa from 'papaparse';

export const REPORT_MAX_BYTES = 8 * 1024 * 1024;
export const REPORT_MAX_ROWS = 1500;
export const REPORT_LIMIT_MESSAGE = 'Report must contain one header row and up to 1,500 data rows (8 MiB maximum).';
export const REPORT_UNREADABLE = 'The report could not be read. Export it again as CSV or Excel.';

export type PaidField = 'date' | 'campaign' | 'spend' | 'revenue' | 'impressions' | 'clicks' | 'conversions';
export const REQUIRED_FIELDS: readonly PaidField[] = ['date', 'campaign', 'spend', 'revenue'];
export const OPTIONAL_FIELDS: readonly PaidField[] = ['impressions', 'clicks', 'conversions'];

// Column titles as advertising platforms export them, compared without case and spaces.
const HEADER_NAMES: Readonly<Record<PaidField, readonly string[]>> = {
  date: ['date', 'day', '日期', '时间', '统计日期'],
  campaign: ['campaign', 'campaignname', '计划', '计划名称', '广告计划', '推广计划'],
  spend: ['spend', 'cost', 'amountspent', '消耗', '花费', '消耗金额'],
  revenue: ['revenue', 'gmv', 'sales', 'purchasevalue', '成交金额', '销售额', '支付金额'],
  impressions: ['impressions', 'views', '展现', '展示数', '曝光'],
  clicks: ['clicks', '点击', '点击数'],
  conversions: ['conversions', 'orders', 'purchases', '转化', '转化数', '订单数'],
};

export interface PaidRow {
  line: number;
  date: string;
  campaign: string;
  spend: number | null;
  revenue: number | null;
  impressions: number | null;
  clicks: number | null;
  conversions: number | null;
  error?: string;
}

export interface ImportPreview {
  fileName: string;
  // The file's bytes as SHA-256 hex, to recognise the same report imported again.
  fingerprint: string;
  // The rows as read, kept so that the columns can be mapped again by hand.
  table: string[][];
  header: string[];
  mapping: Record<PaidField, number | null>;
  missing: PaidField[];
  rows: PaidRow[];
  invalid: number;
}

export class ReportError extends Error {}

// A unit in brackets ("消耗(元)", "Cost (USD)") does not change what a column holds.
function normalise(title: string): string {
  return title.toLowerCase().replace(/[(（[【][^)）\]】]*[)）\]】]/g, '').replace(/[\s_\-()（）]/g, '');
}

export function mapColumns(header: string[]): Record<PaidField, number | null> {
  const mapping = {} as Record<PaidField, number | null>;
  const titles = header.map(normalise);
  for (const field of [...REQUIRED_FIELDS, ...OPTIONAL_FIELDS]) {
    const index = titles.findIndex((t) => HEADER_NAMES[field].includes(t));
    mapping[field] = index >= 0 ? index : null;
  }
  return mapping;
}

function cellText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (value instanceof Date) return value.toISOString().slice(0, 10);
  return String(value).trim();
}

function parseNumber(text: string): number | null {
  const cleaned = text.replace(/[,¥$￥%\s]/g, '');
  if (cleaned === '' || !/^-?\d+(\.\d+)?$/.test(cleaned)) return null;
  return Number(cleaned);
}

function parseDate(text: string): string | null {
  const m = /^(\d{4})[-/.年](\d{1,2})[-/.月](\d{1,2})日?$/.exec(text);
  if (!m) return null;
  const iso = `${m[1]}-${m[2]!.padStart(2, '0')}-${m[3]!.padStart(2, '0')}`;
  const d = new Date(`${iso}T00:00:00Z`);
  return Number.isNaN(d.getTime()) || d.toISOString().slice(0, 10) !== iso ? null : iso;
}

// A row is a header when it holds text and no number or date: data rows always carry figures.
function looksLikeHeader(row: string[]): boolean {
  const filled = row.filter((c) => c !== '');
  return filled.length > 0 && filled.every((c) => parseNumber(c) === null && parseDate(c) === null);
}

// Checks the limits and builds the preview from the file's rows (cells as texts), with the
// columns found by their titles or, once the user chose them, as chosen.
export function buildPreview(fileName: string, table: string[][], chosen?: Record<PaidField, number | null>, fingerprint = ''): ImportPreview {
  const rows = table.map((r) => r.map(cellText)).filter((r) => r.some((c) => c !== ''));
  if (rows.length < 2) throw new ReportError(REPORT_LIMIT_MESSAGE);
  if (looksLikeHeader(rows[1]!)) throw new ReportError(REPORT_LIMIT_MESSAGE);
  const header = rows[0]!;
  const data = rows.slice(1);
  if (data.length > REPORT_MAX_ROWS) throw new ReportError(REPORT_LIMIT_MESSAGE);
  const mapping = chosen ?? mapColumns(header);
  const missing = REQUIRED_FIELDS.filter((f) => mapping[f] === null);
  const at = (row: string[], field: PaidField) => (mapping[field] === null ? '' : row[mapping[field]!] ?? '');
  const parsed = data.map((row, i): PaidRow => {
    const date = parseDate(at(row, 'date'));
    const out: PaidRow = {
      line: i + 2,
      date: date ?? at(row, 'date'),
      campaign: at(row, 'campaign'),
      spend: parseNumber(at(row, 'spend')),
      revenue: parseNumber(at(row, 'revenue')),
      impressions: parseNumber(at(row, 'impressions')),
      clicks: parseNumber(at(row, 'clicks')),
      conversions: parseNumber(at(row, 'conversions')),
    };
    if (missing.length > 0) out.error = 'Required columns are missing.';
    else if (date === null) out.error = 'Invalid date';
    else if (out.campaign === '') out.error = 'Missing campaign';
    else if (out.spend === null || out.spend < 0) out.error = 'Invalid spend';
    else if (out.revenue === null || out.revenue < 0) out.error = 'Invalid revenue';
    return out;
  });
  return { fileName, fingerprint, table: rows, header, mapping, missing, rows: parsed, invalid: parsed.filter((r) => r.error).length };
}

// The preview with one field taken from another column (null: from none).
export function remap(preview: ImportPreview, field: PaidField, column: number | null): ImportPreview {
  const mapping = { ...preview.mapping, [field]: column };
  return buildPreview(preview.fileName, preview.table, mapping, preview.fingerprint);
}

// An import as the center holds it: the report's rows with the platform or account they were
// spent on and where they came from (a report imported by hand, as against a connector).
export interface HeldImport {
  id: string;
  title: string;
  account: string;
  source: string;
  fingerprint: string;
  importedAt: string;
  rows: PaidRow[];
}

export const REPORT_SOURCE = 'report';

// Two platforms may run campaigns of the same name on the same day: a row is the same figure only
// for the same platform or account, source, date and campaign.
function rowKey(account: string, source: string, row: PaidRow): string {
  return JSON.stringify([account.trim(), source, row.date, row.campaign]);
}

export interface PlannedImport {
  // The earlier import of this very file for the same account, replaced whole.
  replacing: HeldImport | null;
  // Earlier imports holding some of the same rows: the newer figures replace theirs.
  overlaps: Array<{ held: HeldImport; rows: number; remaining: PaidRow[] }>;
  // Lines of the preview whose figures replace earlier ones.
  replacedLines: Set<number>;
}

// What a newer import took from an earlier one: the rows it replaced, and the earlier import whole
// where it took every row (that import is then removed), so removing the newer one gives them back.
export interface ReplacedRows {
  id: string;
  rows: PaidRow[];
  whole: Record<string, unknown> | null;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const rowsOf = (r: Record<string, unknown>) => (Array.isArray(r.rows) ? (r.rows as PaidRow[]) : []);
const sourceOf = (r: Record<string, unknown>) => text(r.source) || REPORT_SOURCE;
const replacedOf = (r: Record<string, unknown>) => (Array.isArray(r.replaced) ? (r.replaced as ReplacedRows[]) : []);

// The rows an import holds, as keys of account, source, day and campaign.
export function heldKeys(record: Record<string, unknown>): Set<string> {
  return new Set(rowsOf(record).map((row) => rowKey(text(record.account), sourceOf(record), row)));
}

// The records to save when `removed` goes: each import it replaced rows of gets them back, except
// rows another import still held has for the same account, source, day and campaign (that one now
// stands over the import they came from, and gives them back when it goes), rows it holds again
// itself (imported again since), and except an import removed since (one it did not remove itself
// stays removed). A row is given back once.
export function restoreReplaced<T extends Record<string, unknown> & { id: string }>(removed: T, held: T[]): T[] {
  const live = held.filter((r) => r.id !== removed.id);
  const holder = new Map<string, string>();
  for (const r of live) for (const key of heldKeys(r)) holder.set(key, r.id);
  const changed = new Map<string, T>();
  const current = (id: string) => changed.get(id) ?? live.find((r) => r.id === id);
  for (const entry of replacedOf(removed)) {
    if (!Array.isArray(entry.rows)) continue;
    // An import taken whole comes back with the rows given back only: its record holds them all.
    const base = current(entry.id) ?? (entry.whole ? ({ ...entry.whole, id: entry.id, rows: [] } as unknown as T) : null);
    if (!base) continue;
    const back: PaidRow[] = [];
    const passed = new Map<string, PaidRow[]>();
    for (const row of entry.rows) {
      const key = rowKey(text(base.account), sourceOf(base), row);
      const at = holder.get(key);
      if (at === undefined) {
        back.push(row);
        holder.set(key, entry.id);
      } else if (at !== entry.id) passed.set(at, [...(passed.get(at) ?? []), row]);
    }
    if (back.length > 0) {
      const { archived: _removed, ...kept } = base;
      changed.set(entry.id, { ...kept, rows: [...rowsOf(kept), ...back] } as unknown as T);
    }
    for (const [id, rows] of passed) {
      const over = current(id)!;
      changed.set(id, { ...over, replaced: [...replacedOf(over), { id: entry.id, rows, whole: entry.whole }] });
    }
  }
  return [...changed.values()];
}

// The imports whose record of rows they replaced changes now that `taker` holds its rows again
// itself (imported again): those rows are no longer theirs to give back to it when they go, or the
// day would count twice. Rows they took from other imports stay theirs to give back. Only the
// changed imports are returned.
export function releaseTaken<T extends Record<string, unknown> & { id: string }>(records: T[], taker: Record<string, unknown> & { id: string }): T[] {
  const taken = heldKeys(taker);
  return records.flatMap((r) => {
    const replaced = replacedOf(r);
    const kept = replaced.flatMap((entry) => {
      const rows = entry.id !== taker.id || !Array.isArray(entry.rows) ? entry.rows : entry.rows.filter((row) => !taken.has(rowKey(text(r.account), sourceOf(r), row)));
      return Array.isArray(rows) && rows.length === 0 ? [] : [{ ...entry, rows }];
    });
    const changed = kept.length !== replaced.length || kept.some((entry, i) => entry.rows !== replaced[i]!.rows);
    return changed ? [{ ...r, replaced: kept }] : [];
  });
}

// What importing the preview's valid rows for `account` does to the imports held.
export function planImport(preview: ImportPreview, account: string, source: string, earlier: HeldImport[]): PlannedImport {
  const replacing = preview.fingerprint === '' ? null : earlier.find((r) => r.fingerprint === preview.fingerprint && r.account.trim() === account.trim() && r.source === source) ?? null;
  const incoming = new Map(preview.rows.filter((r) => !r.error).map((r) => [rowKey(account, source, r), r.line]));
  const replacedLines = new Set<number>();
  const overlaps: PlannedImport['overlaps'] = [];
  for (const held of earlier) {
    if (held.id === replacing?.id) continue;
    const remaining = held.rows.filter((row) => {
      const line = incoming.get(rowKey(held.account, held.source, row));
      if (line === undefined) return true;
      replacedLines.add(line);
      return false;
    });
    if (remaining.length < held.rows.length) overlaps.push({ held, rows: held.rows.length - remaining.length, remaining });
  }
  return { replacing, overlaps, replacedLines };
}

// Chinese advertising platforms often export CSV in GB18030/GBK: text that is not valid UTF-8 is
// read as GB18030 (a superset of GBK); a byte-order mark decides first.
export function decodeReport(buffer: ArrayBuffer): string {
  const bytes = new Uint8Array(buffer);
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return new TextDecoder('utf-16le').decode(bytes);
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return new TextDecoder('utf-16be').decode(bytes);
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return new TextDecoder('gb18030').decode(bytes);
  }
}

async function fingerprintOf(buffer: ArrayBuffer): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new Uint8Array(buffer));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export function parseCsv(text: string): string[][] {
  const result = Papa.parse<string[]>(text.replace(/^\uFEFF/, ''), { skipEmptyLines: 'greedy' });
  return result.data;
}

async function readExcel(buffer: ArrayBuffer): Promise<string[][]> {
  const { default: ExcelJS } = await import('exceljs');
  const workbook = new ExcelJS.Workbook();
  await workbook.xlsx.load(buffer);
  const sheet = workbook.worksheets[0];
  if (!sheet) return [];
  const out: string[][] = [];
  sheet.eachRow({ includeEmpty: false }, (row) => {
    const cells: string[] = [];
    for (let c = 1; c <= sheet.columnCount; c += 1) {
      const value = row.getCell(c).value as unknown;
      const plain = value !== null && typeof value === 'object' && !(value instanceof Date) && 'result' in value ? (value as { result: unknown }).result : value;
      const rich = plain !== null && typeof plain === 'object' && 'richText' in plain ? (plain as { richText: Array<{ text: string }> }).richText.map((r) => r.text).join('') : plain;
      cells.push(cellText(rich));
    }
    out.push(cells);
  });
  return out;
}

export function isExcelName(name: string): boolean {
  return /\.xlsx$/i.test(name);
}

// Reads a picked file: the size is checked before a byte is parsed.
export async function readReport(file: { name: string; size: number; arrayBuffer(): Promise<ArrayBuffer> }): Promise<ImportPreview> {
  if (file.size > REPORT_MAX_BYTES) throw new ReportError(REPORT_LIMIT_MESSAGE);
  const buffer = await file.arrayBuffer();
  let table: string[][];
  try {
    table = isExcelName(file.name) ? await readExcel(buffer) : parseCsv(decodeReport(buffer));
  } catch {
    throw new ReportError(REPORT_UNREADABLE);
  }
  return buildPreview(file.name, table, undefined, await fingerprintOf(buffer));
}

export interface CampaignChange {
  account: string;
  campaign: string;
  firstDate: string;
  lastDate: string;
  firstRoas: number | null;
  lastRoas: number | null;
  change: number | null;
  spend: number;
  revenue: number;
}

// ROAS on the first and last observed dates of each campaign within [from, to]; a date whose
// spend is zero has no ROAS, and so no change.
// Campaigns of the same name on two platforms are two campaigns.
export function campaignChanges(rows: Array<PaidRow & { account?: string }>, from: string, to: string): CampaignChange[] {
  const byCampaign = new Map<string, Map<string, { spend: number; revenue: number }>>();
  for (const row of rows) {
    if (row.error || row.date < from || row.date > to) continue;
    const key = JSON.stringify([row.account ?? '', row.campaign]);
    const dates = byCampaign.get(key) ?? new Map();
    const day = dates.get(row.date) ?? { spend: 0, revenue: 0 };
    day.spend += row.spend ?? 0;
    day.revenue += row.revenue ?? 0;
    dates.set(row.date, day);
    byCampaign.set(key, dates);
  }
  const roas = (d: { spend: number; revenue: number }) => (d.spend > 0 ? d.revenue / d.spend : null);
  return [...byCampaign.entries()].map(([key, dates]) => {
    const [account, campaign] = JSON.parse(key) as [string, string];
    const days = [...dates.keys()].sort();
    const first = dates.get(days[0]!)!;
    const last = dates.get(days[days.length - 1]!)!;
    const firstRoas = roas(first);
    const lastRoas = roas(last);
    const totals = [...dates.values()].reduce((s, d) => ({ spend: s.spend + d.spend, revenue: s.revenue + d.revenue }), { spend: 0, revenue: 0 });
    return {
      account,
      campaign,
      firstDate: days[0]!,
      lastDate: days[days.length - 1]!,
      firstRoas,
      lastRoas,
      change: firstRoas === null || lastRoas === null ? null : lastRoas - firstRoas,
      ...totals,
    };
  });
}
