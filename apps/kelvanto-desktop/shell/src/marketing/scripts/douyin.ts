// The Douyin creator reader: the data center's figures of the last 7 or 30 days, read with
// same-origin GET and POST requests from the creator page itself, inside its session and hooks.
import {
  bodyText, clearSlot, complete, coverAddress, cut, dailyTable, DAY_MS, dayOfValue, displayName, fail,
  inPeriod, MAX_DAILY_ROWS, MAX_ITEMS, MAX_NAME_CHARS, MAX_REPLY_CHARS, metricLine, navigate, numberText,
  onOrigin, percentText, periodEndingYesterday, ReadFailure, slotState, snapshotOf, startRead,
  tableWithCovers,
} from './shared';
import type { AnalyticsState, CapturedTable, Loose, Period, Status, StatusAnswer } from './shared';

export const DOUYIN_ORIGIN = 'https://creator.douyin.com';
const OPERATION_PATH = '/creator-micro/data-center/operation';
const PROFILE_PATH = '/web/api/media/user/info/';
const NAMED: readonly Status[] = ['login', 'sync_format', 'sync_limit'];
const TIMEOUT_MS = 15_000;
const MAX_METRICS = 100;
const MAX_WORK_REQUESTS = 21;

type Unit = 'percent' | 'seconds' | undefined;

interface Definition {
  names: string[];
  label: string;
  unit?: Unit;
}

const DEFINITIONS: Definition[] = [
  { names: ['publish_cnt', 'publish_count', 'item_cnt', 'aweme_cnt'], label: '发布数' },
  { names: ['vv', 'play_cnt'], label: '观看数' },
  { names: ['like', 'digg_cnt'], label: '点赞数' },
  { names: ['comment', 'comment_cnt'], label: '评论数' },
  { names: ['share', 'share_count', 'share_cnt'], label: '分享数' },
  { names: ['total_fans_cnt', 'fans_all'], label: '粉丝总数' },
  { names: ['net_fans_cnt', 'net_follow_fans'], label: '净涨粉' },
  { names: ['increase_fans_cnt', 'new_fans_cnt', 'follow_fans_cnt'], label: '新增关注' },
  { names: ['cancel_fans_cnt', 'unfollow_fans'], label: '取消关注' },
  { names: ['completion_rate_5s', 'finish5s'], label: '5秒完播率', unit: 'percent' },
  { names: ['bounce_rate_2s', 'skip2s'], label: '2秒跳出率', unit: 'percent' },
  { names: ['cover_click_ratio'], label: '封面点击率', unit: 'percent' },
  {
    names: ['average_play_duration', 'play_avg_time', 'avg_play_time', 'avg_view_second'],
    label: '平均观看时长',
    unit: 'seconds',
  },
];

const WORK_COLUMNS: [string, string][] = [
  ['view_count', '观看'],
  ['like_count', '点赞'],
  ['comment_count', '评论'],
  ['share_count', '分享'],
];

function valueText(value: unknown, unit: Unit): string {
  const text = numberText(value);
  if (text === '') return '';
  if (unit === 'percent') return percentText(Number(text));
  if (unit === 'seconds') return `${text}秒`;
  return text;
}

// A text of exactly 8 digits is a calendar day written YYYYMMDD.
function dayOf(value: unknown): string {
  if (typeof value === 'string' && /^\d{8}$/.test(value)) {
    const day = `${value.slice(0, 4)}-${value.slice(4, 6)}-${value.slice(6, 8)}`;
    return dayOfValue(`${day}T00:00:00+08:00`) === day ? day : '';
  }
  return dayOfValue(value);
}

async function request(
  state: AnalyticsState,
  method: 'GET' | 'POST',
  path: string,
  params: Record<string, unknown>,
  headers: Record<string, string> = {},
): Promise<Loose> {
  const url = new URL(path, location.origin);
  const init: RequestInit = { method, credentials: 'same-origin', headers: { ...headers } };
  if (method === 'GET') {
    for (const [key, value] of Object.entries(params)) url.searchParams.set(key, String(value));
  } else {
    init.body = JSON.stringify(params);
    init.headers = { ...headers, 'Content-Type': 'application/json' };
  }
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), TIMEOUT_MS);
  let text: string;
  try {
    const response = await fetch(url.href, { ...init, signal: abort.signal });
    if (!response.ok) {
      state.httpStatus = response.status;
      fail('sync_failed');
    }
    text = await response.text();
  } catch (error) {
    if (error instanceof ReadFailure) throw error;
    fail('sync_failed');
  } finally {
    clearTimeout(timer);
  }
  if (text.length > MAX_REPLY_CHARS) fail('sync_limit');
  let reply: Loose;
  try {
    reply = JSON.parse(text);
  } catch {
    fail('sync_failed');
  }
  if (reply?.status_code !== 0) {
    state.responseCode = typeof reply?.status_code === 'number' ? reply.status_code : null;
    fail('sync_failed');
  }
  return reply;
}

function readMetrics(reply: Loose, period: Period, lines: string[], tables: CapturedTable[]): void {
  const metrics = reply.metrics;
  if (!Array.isArray(metrics) || metrics.length > MAX_METRICS) fail('sync_format');
  for (const entry of metrics as Loose[]) {
    const definition = DEFINITIONS.find((candidate) => candidate.names.includes(entry?.english_metric_name));
    if (!definition) continue;
    const total = valueText(entry.metric_value, definition.unit);
    if (total !== '') lines.push(metricLine(definition.label, total));
    if (!Array.isArray(entry.trends) || entry.trends.length > MAX_DAILY_ROWS) continue;
    const rows: string[][] = [];
    for (const point of entry.trends as Loose[]) {
      const day = dayOf(point?.date_time);
      const value = valueText(point?.value, definition.unit);
      if (inPeriod(day, period) && value !== '') rows.push([day, value]);
    }
    const table = dailyTable(definition.label, rows);
    if (table) tables.push(table);
  }
}

async function read(state: AnalyticsState, days: number): Promise<void> {
  const profile = async () => {
    const reply = await request(state, 'GET', PROFILE_PATH, {});
    return reply.user as Loose;
  };
  const user = await profile();
  const uid = user?.uid;
  if (!((typeof uid === 'string' && uid !== '') || typeof uid === 'number')) fail('sync_format');
  const name = displayName(user.nickname, 'sync_format');

  const period = periodEndingYesterday(days);
  const lines: string[] = [];
  const tables: CapturedTable[] = [];

  state.phase = 'overview';
  const dashboard = await request(state, 'POST', '/janus/douyin/creator/data/overview/dashboard', { recent_days: days });
  const fans = await request(state, 'GET', '/janus/douyin/creator/data/overview/dashboard/fans', { recent_days: days });
  readMetrics(dashboard, period, lines, tables);
  readMetrics(fans, period, lines, tables);
  if (!tables.some((table) => table.headers[1] === '观看数') || lines.length === 0) fail('sync_format');
  const likes = numberText(user.total_favorited);
  if (likes !== '') lines.push(metricLine('累计获赞', likes));

  state.phase = 'works';
  const rows: string[][] = [];
  const covers: string[] = [];
  const ids = new Set<string>();
  const cursors = new Set<string>();
  let cursor: string | undefined;
  for (let sent = 0; ; sent += 1) {
    if (sent >= MAX_WORK_REQUESTS) fail('sync_limit');
    const query: Record<string, unknown> = {
      start_time: String(period.todayMidnight - days * DAY_MS),
      end_time: String(period.todayMidnight - 1000),
      count: 10,
      order_by: 1,
      fields: 'metrics,review,visibility',
      need_cooperation: true,
      need_long_article: true,
    };
    if (cursor !== undefined) query.max_cursor = cursor;
    const reply = await request(state, 'GET', '/web/api/creator/item/list', query, { 'agw-js-conv': 'str' });
    const works: unknown = reply.items === null && reply.has_more === false ? [] : reply.items;
    if (!Array.isArray(works) || typeof reply.has_more !== 'boolean') fail('sync_format', 'list');
    if (works.length > MAX_ITEMS || rows.length + works.length > MAX_ITEMS) fail('sync_limit');
    for (const work of works as Loose[]) {
      const day = dayOf(work?.create_time);
      if (day === '') fail('sync_format', 'date');
      const description = work.description;
      if (description !== undefined && description !== null && typeof description !== 'string') fail('sync_format', 'title');
      const id = typeof work.id === 'string' || typeof work.id === 'number' ? String(work.id) : '';
      if (id === '') fail('sync_format', 'id');
      if (ids.has(id)) fail('sync_format', 'duplicate');
      if (!inPeriod(day, period)) fail('sync_format', 'period');
      ids.add(id);
      const title = typeof description === 'string' && /\S/.test(description) ? description : '无标题';
      rows.push([cut(title, MAX_NAME_CHARS), day, ...WORK_COLUMNS.map(([field]) => numberText(work.metrics?.[field]))]);
      covers.push(coverAddress(work.cover?.url_list?.[0]));
    }
    if (!reply.has_more) break;
    const next = numberText(reply.max_cursor);
    if (works.length === 0 || !/^\d+$/.test(next) || cursors.has(next)) fail('sync_format', 'cursor');
    cursors.add(next);
    cursor = next;
  }
  if (rows.length > 0) {
    tables.push(tableWithCovers(['作品名称', '发布时间', ...WORK_COLUMNS.map(([, header]) => header)], rows, covers));
  } else if (!lines.some((line) => line.startsWith('发布数: '))) {
    lines.push(metricLine('发布数', '0'));
  }

  state.phase = 'identity';
  const again = await profile();
  if (again?.uid !== uid) fail('login');

  complete(state, {
    accountId: String(uid),
    name,
    period: period.text,
    snapshot: snapshotOf(location.origin + OPERATION_PATH, lines, tables),
  });
}

export function douyinAnalytics(days: number = 7): StatusAnswer | AnalyticsState {
  if (!onOrigin(DOUYIN_ORIGIN)) return { status: 'unsupported' };
  const text = bodyText();
  if (!location.pathname.startsWith('/creator-micro/') || text.includes('验证码登录') || text.includes('扫码登录')) {
    clearSlot();
    return { status: 'login' };
  }
  const held = slotState();
  if (held) return held;
  if (location.pathname !== OPERATION_PATH) return navigate(DOUYIN_ORIGIN, OPERATION_PATH);
  return startRead(NAMED, (state) => read(state, days));
}

export default douyinAnalytics;
