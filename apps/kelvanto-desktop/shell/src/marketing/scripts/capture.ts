// The explicit capture: one synchronous read of what the page renders (address, title, body text,
// visible data tables and their work covers). It reads no form values or page state and writes
// nothing into the page.
import { type CapturedTable, coverAddress, cut, MAX_ITEMS, MAX_TITLE_CHARS, tableWithCovers } from './shared';

const TABLE = 'table, [role="table"], [role="grid"]';
const ROW = 'tr, [role="row"]';
const HEADER_CELL = 'th, [role="columnheader"]';
const DATA_CELL = 'td, [role="cell"], [role="gridcell"]';

const MAX_TABLES = 20;
const MAX_HEADERS = 32;
const MAX_CELL_CHARS = 300;
const MAX_BODY_CHARS = 100_000;

const WORK_COLUMNS = new Set([
  '作品',
  '作品名称',
  '作品信息',
  '视频名称',
  '视频信息',
  '内容标题',
  '标题',
  '笔记基础信息',
  '笔记标题',
  '笔记名称',
]);

export interface PageCapture {
  url: string;
  title: string;
  text: string;
  tables: CapturedTable[];
}

function visible(element: Element): element is HTMLElement {
  return (
    element instanceof HTMLElement &&
    element.getClientRects().length > 0 &&
    getComputedStyle(element).visibility !== 'hidden'
  );
}

// Rendered text (innerText leaves out what was typed into form fields), trimmed, then cut.
function cellText(element: Element): string {
  const rendered = element instanceof HTMLElement ? element.innerText : (element.textContent ?? '');
  return cut(rendered.trim(), MAX_CELL_CHARS);
}

function cover(cell: Element | undefined): string {
  if (!cell) return '';
  const image = Array.from(cell.querySelectorAll('img')).find(visible);
  if (!(image instanceof HTMLImageElement)) return '';
  return coverAddress(image.currentSrc || image.src);
}

function captureTable(table: Element): CapturedTable | undefined {
  const rows = Array.from(table.querySelectorAll(ROW)).filter(visible);
  const heading = rows.find((row) => row.querySelector(HEADER_CELL) !== null);
  if (!heading) return undefined;
  const headers = Array.from(heading.querySelectorAll(HEADER_CELL)).map(cellText);
  if (headers.length === 0 || headers.length > MAX_HEADERS) return undefined;

  const candidates = rows
    .filter((row) => row !== heading && row.querySelector(HEADER_CELL) === null)
    .slice(0, MAX_ITEMS)
    .map((row) => Array.from(row.querySelectorAll(DATA_CELL)))
    .filter((cells) => cells.length === headers.length);
  if (candidates.length === 0) return undefined;

  const work = headers.findIndex((header) => WORK_COLUMNS.has(header.replace(/\s/g, '')));
  const cellRows = candidates.map((cells) => cells.map(cellText));
  if (work < 0) return { headers, rows: cellRows };
  return tableWithCovers(
    headers,
    cellRows,
    candidates.map((cells) => cover(cells[work])),
  );
}

export function capturePage(): PageCapture {
  const tables: CapturedTable[] = [];
  const seen = new Set<string>();
  for (const table of Array.from(document.querySelectorAll(TABLE))) {
    if (tables.length >= MAX_TABLES) break;
    if (!visible(table) || table.parentElement?.closest(TABLE)) continue;
    const captured = captureTable(table);
    if (!captured) continue;
    const form = JSON.stringify(captured);
    if (seen.has(form)) continue;
    seen.add(form);
    tables.push(captured);
  }
  return {
    url: location.href,
    title: cut(document.title, MAX_TITLE_CHARS),
    text: document.body ? cut(document.body.innerText, MAX_BODY_CHARS) : '',
    tables,
  };
}

export default capturePage;
