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

// An import as the center holds it: the report's rows it counts now, with the platform or account
// they were spent on and where they came from (a report imported by hand, as against a connector).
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
  overlaps: Array<{ held: HeldImport; rows: number }>;
  // Lines of the preview whose figures replace earlier ones.
  replacedLines: Set<number>;
}

// A paid-media record as the operations history keeps it. `reportRows` are every valid row the
// report brought, `rows` those it counts (the rows no later import holds), and `sequence` the order
// of imports: the latest import of a row is the one that counts it.
export type AdRecord = Record<string, unknown> & { id: string };

// A report still imported, with all its rows.
interface Standing {
  record: AdRecord;
  account: string;
  source: string;
  fingerprint: string;
  sequence: number;
  importedAt: string;
  rows: PaidRow[];
  // Where it stands in the history, for imports made at the same moment.
  index: number;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const rowsOf = (v: unknown) => (Array.isArray(v) ? (v as PaidRow[]) : []);
const sourceOf = (r: Record<string, unknown>) => text(r.source) || REPORT_SOURCE;
const sequenceOf = (r: Record<string, unknown>) => (typeof r.sequence === 'number' && Number.isFinite(r.sequence) ? r.sequence : 0);
const byImport = (a: Standing, b: Standing) => a.sequence - b.sequence || a.importedAt.localeCompare(b.importedAt) || a.index - b.index;

// Records written before the report's rows were kept whole held only the rows they counted, and
// each newer import the rows it had taken in `replaced` (with the whole record of an import it took
// every row of, which was archived meanwhile): a report's rows are gathered back from those. Such
// an archived import stands while imports standing hold every row it had when it was taken: one
// that counted a row of its own again (given back when its taker went) and is archived now was
// removed by the user.
function legacyRows(records: AdRecord[]): { standing: AdRecord[]; taken: Map<string, PaidRow[]> } {
  const standing = new Map(records.map((r) => [r.id, r]));
  const taken = new Map<string, PaidRow[]>();
  const wholes = new Map<string, AdRecord>();
  let pending = [...records];
  while (pending.length > 0) {
    for (const r of pending) {
      if (!Array.isArray(r.replaced)) continue;
      for (const entry of r.replaced as unknown[]) {
        if (!isRecord(entry) || typeof entry.id !== 'string' || entry.id === '') continue;
        taken.set(entry.id, [...(taken.get(entry.id) ?? []), ...rowsOf(entry.rows)]);
        if (isRecord(entry.whole) && !wholes.has(entry.id)) wholes.set(entry.id, { ...entry.whole, id: entry.id });
      }
    }
    // Rows taken only add up, so an import found held whole stays so as more are read.
    pending = [];
    for (const [id, whole] of wholes) {
      if (standing.has(id)) continue;
      const held = new Set((taken.get(id) ?? []).map((row) => JSON.stringify([row.date, row.campaign])));
      if (!rowsOf(whole.rows).every((row) => held.has(JSON.stringify([row.date, row.campaign])))) continue;
      standing.set(id, whole);
      pending.push(whole);
    }
  }
  return { standing: [...standing.values()], taken };
}

// The reports still imported, oldest import first: a later import of the same file for the same
// account and source replaced the earlier one whole.
function standingImports(records: AdRecord[]): Standing[] {
  const { standing, taken } = legacyRows(records);
  const all = standing.map((record, index): Standing => {
    const rows = Array.isArray(record.reportRows)
      ? rowsOf(record.reportRows)
      : [...new Map([...rowsOf(record.rows), ...(taken.get(record.id) ?? [])].map((row) => [JSON.stringify(row), row])).values()].sort((a, b) => a.line - b.line);
    return { record, account: text(record.account).trim(), source: sourceOf(record), fingerprint: text(record.fingerprint), sequence: sequenceOf(record), importedAt: text(record.importedAt), rows, index };
  }).sort(byImport);
  const file = (s: Standing) => (s.fingerprint === '' ? null : JSON.stringify([s.fingerprint, s.account, s.source]));
  const latest = new Map(all.map((s) => [file(s), s]));
  return all.filter((s) => file(s) === null || latest.get(file(s)) === s);
}

// The rows each import counts: per account, source, day and campaign, those of the latest import
// holding it.
function counted(imports: Standing[]): Map<string, PaidRow[]> {
  const holder = new Map<string, Standing>();
  for (const s of imports) for (const row of s.rows) holder.set(rowKey(s.account, s.source, row), s);
  return new Map(imports.map((s) => [s.record.id, s.rows.filter((row) => holder.get(rowKey(s.account, s.source, row)) === s)]));
}

// The imports as the page shows them, one whose every row a later import holds included (it counts
// again when that one goes).
export function heldImports(records: AdRecord[]): HeldImport[] {
  const imports = standingImports(records);
  const rows = counted(imports);
  return imports.map(({ record, account, source, fingerprint, importedAt }) => ({
    id: record.id, title: text(record.title), account, source, fingerprint, importedAt, rows: rows.get(record.id) ?? [],
  }));
}

// The records to save so that the history holds `imports` and nothing else of the live `records`,
// `first` (the import made or removed) ahead: each with its report's rows and the rows it counts,
// written only where that changes. A record of the earlier form that took nothing and still counts
// every row it holds already says so and stays as it is.
function settle(records: AdRecord[], imports: Standing[], first: string): AdRecord[] {
  const rows = counted(imports);
  const live = new Map(records.map((r) => [r.id, r]));
  const before = new Map<string, string>();
  const stored = (id: string) => {
    if (!before.has(id) && live.has(id)) before.set(id, JSON.stringify(live.get(id)));
    return before.get(id);
  };
  const changes: AdRecord[] = [];
  for (const s of imports) {
    const now = rows.get(s.record.id) ?? [];
    // A record of the present form read back as it is changes only where the rows it counts do;
    // they are taken from its report's rows in order, and a report's lines are its own, so the
    // lines tell (a long history is not written out as text on every import).
    if (live.get(s.record.id) === s.record && Array.isArray(s.record.reportRows) && !('replaced' in s.record) && !('archived' in s.record)) {
      const held = rowsOf(s.record.rows);
      if (held.length === now.length && held.every((row, i) => row.line === now[i]!.line)) continue;
      changes.push({ ...s.record, rows: now });
      continue;
    }
    const { replaced, archived: _archived, ...kept } = s.record;
    const plain = !('reportRows' in kept) && (replaced === undefined || (Array.isArray(replaced) && replaced.length === 0))
      && JSON.stringify(kept.rows) === JSON.stringify(s.rows) && JSON.stringify(now) === JSON.stringify(s.rows);
    if (plain && stored(s.record.id) === JSON.stringify(s.record)) continue;
    const next: AdRecord = { ...kept, reportRows: s.rows, rows: now };
    if (stored(next.id) !== JSON.stringify(next)) changes.push(next);
  }
  const still = new Set(imports.map((s) => s.record.id));
  for (const r of records) if (!still.has(r.id)) changes.push({ ...r, archived: true });
  return changes.sort((a, b) => Number(b.id === first) - Number(a.id === first));
}

// The records to save for importing `incoming` (its `rows` the report's valid rows) over the live
// paid-media `records`: it becomes the latest import, replacing an earlier import of the same file
// for the same account and source, and takes the rows it holds from the imports before it.
export function importChanges(records: AdRecord[], incoming: AdRecord): AdRecord[] {
  const imports = standingImports(records);
  const account = text(incoming.account).trim();
  const fingerprint = text(incoming.fingerprint);
  const same = (s: Standing) => s.record.id === incoming.id || (fingerprint !== '' && s.fingerprint === fingerprint && s.account === account && s.source === sourceOf(incoming));
  const sequence = Math.max(0, ...imports.map((s) => s.sequence)) + 1;
  const record: AdRecord = { ...incoming, sequence };
  const added: Standing = { record, account, source: sourceOf(incoming), fingerprint, sequence, importedAt: text(incoming.importedAt), rows: rowsOf(incoming.rows), index: imports.length };
  return settle(records, [...imports.filter((s) => !same(s)), added], incoming.id);
}

// The records to save for removing import `id`: it is archived, and the rows it held count again
// for the latest import still holding them.
export function removalChanges(records: AdRecord[], id: string): AdRecord[] {
  const imports = standingImports(records);
  if (!imports.some((s) => s.record.id === id)) return [];
  return settle(records, imports.filter((s) => s.record.id !== id), id);
}

// What importing the preview's valid rows for `account` does to the imports held.
export function planImport(preview: ImportPreview, account: string, source: string, earlier: HeldImport[]): PlannedImport {
  const replacing = preview.fingerprint === '' ? null : earlier.find((r) => r.fingerprint === preview.fingerprint && r.account.trim() === account.trim() && r.source === source) ?? null;
  const incoming = new Map(preview.rows.filter((r) => !r.error).map((r) => [rowKey(account, source, r), r.line]));
  const replacedLines = new Set<number>();
  const overlaps: PlannedImport['overlaps'] = [];
  for (const held of earlier) {
    if (held.id === replacing?.id) continue;
    let rows = 0;
    for (const row of held.rows) {
      const line = incoming.get(rowKey(held.account, held.source, row));
      if (line === undefined) continue;
      replacedLines.add(line);
      rows += 1;
    }
    if (rows > 0) overlaps.push({ held, rows });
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
