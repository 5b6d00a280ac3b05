// The WeChat Channels creator reader: the account's statistics of the last 7 or 30 days through
// the assistant page's own user service.
import {
  clearSlot, complete, coverAddress, cut, DAY_MS, dayOfValue, displayName, fail, inPeriod, isObject,
  jsonTooLong, MAX_ITEMS, MAX_NAME_CHARS, metricLine, numberText, onOrigin, periodEndingYesterday, raced,
  shanghaiDay, slotState, snapshotOf, startRead, tableWithCovers,
} from './shared';
import type { AnalyticsState, CapturedTable, Loose, Status, StatusAnswer } from './shared';

export const CHANNELS_ORIGIN = 'https://channels.weixin.qq.com';
const STATISTIC_PATH = '/micro/statistic/cgi-bin/mmfinderassistant-bin/statistic/';
const NAMED: readonly Status[] = ['login', 'sync_format', 'sync_limit'];
const CLIENT_TIMEOUT_MS = 15_000;
const RACE_MS = 16_000;
const PAGE_SIZE = 10;
const MAX_PAGES = 20;

interface Series {
  field: string;
  label: string;
  totalLine: boolean;
}

const OVERVIEW_SERIES: Series[] = [
  { field: 'browse', label: '观看数', totalLine: true },
  { field: 'like', label: '点赞数', totalLine: true },
  { field: 'fav', label: '收藏数', totalLine: true },
  { field: 'comment', label: '评论数', totalLine: true },
  { field: 'forwardAggregation', label: '分享数', totalLine: true },
];

const FANS_SERIES: Series[] = [
  { field: 'add', label: '新增关注', totalLine: true },
  { field: 'netAdd', label: '净涨粉', totalLine: true },
  { field: 'reduce', label: '取消关注', totalLine: true },
  { field: 'total', label: '粉丝总数', totalLine: false },
];

const WORK_COLUMNS: [string, string][] = [
  ['readCount', '观看'],
  ['likeCount', '点赞'],
  ['favCount', '收藏'],
  ['commentCount', '评论'],
  ['forwardAggregationCount', '分享'],
];

function signedIn(): boolean {
  try {
    const stores = (window as Loose).$shareData?.getStores?.();
    return Boolean(stores?.userStore?.finder);
  } catch {
    return false;
  }
}

async function read(state: AnalyticsState, days: number): Promise<void> {
  const service = (window as Loose).$shareData.getUserService();
  const checked = async (call: () => Promise<unknown>): Promise<Loose> => {
    const reply: Loose = await raced(call, RACE_MS);
    if (reply === undefined || reply === null || jsonTooLong(reply)) fail('sync_limit');
    if (reply.errCode !== 0) {
      state.responseCode = typeof reply.errCode === 'number' ? reply.errCode : null;
      fail('sync_failed');
    }
    if (!isObject(reply.data)) fail('sync_format');
    return reply.data;
  };
  const statistic = (name: string, data: object) =>
    checked(() =>
      service.post({ url: location.origin + STATISTIC_PATH + name, data, timeout: CLIENT_TIMEOUT_MS, retry: { count: 0 } }),
    );
  const authData = () => checked(() => service.getAuthData({}));

  const account = (await authData()).finderUser;
  if (!isObject(account) || typeof account.finderUsername !== 'string' || account.finderUsername === '') {
    fail('sync_format');
  }
  const accountId: string = account.finderUsername;
  const name = displayName(account.nickname, 'sync_format');

  const period = periodEndingYesterday(days);
  const range = {
    interval: 3,
    startTs: String(period.firstMidnight / 1000),
    endTs: String(period.lastMidnight / 1000),
  };
  const lines: string[] = [];
  const tables: CapturedTable[] = [];
  const applySeries = (source: Loose, series: Series) => {
    const values = source[series.field];
    if (values === undefined) return;
    if (!Array.isArray(values) || values.length !== days) fail('sync_format');
    const texts = values.map(numberText);
    if (texts.some((text) => text === '')) fail('sync_format');
    tables.push({
      headers: ['日期', series.label],
      rows: texts.map((text, at) => [shanghaiDay(period.firstMidnight + at * DAY_MS), text]),
    });
    if (series.totalLine) lines.push(metricLine(series.label, String(texts.reduce((sum, text) => sum + Number(text), 0))));
  };

  state.phase = 'overview';
  const overview = await statistic('new_post_total_data', range);
  if (!isObject(overview.totalData) || !Array.isArray(overview.totalData.browse)) fail('sync_format');
  for (const series of OVERVIEW_SERIES) applySeries(overview.totalData, series);
  const fans = await statistic('fans_trend', range);
  for (const series of FANS_SERIES) applySeries(fans, series);
  const followers = numberText(Array.isArray(fans.total) ? fans.total[fans.total.length - 1] : account.fansCount);
  if (followers !== '') lines.push(metricLine('粉丝总数', followers));

  state.phase = 'works';
  const rows: string[][] = [];
  const covers: string[] = [];
  const seen = new Set<string>();
  let expected: number | undefined;
  for (let currentPage = 1; expected === undefined || rows.length < expected; currentPage += 1) {
    if (currentPage > MAX_PAGES) fail('sync_limit');
    const page = await statistic('post_list', {
      pageSize: PAGE_SIZE,
      currentPage,
      sort: 0,
      order: 0,
      startTime: period.firstMidnight / 1000,
      endTime: period.todayMidnight / 1000 - 1,
    });
    const total = page.totalCount;
    if (!Array.isArray(page.list) || !Number.isInteger(total) || total < 0) fail('sync_format');
    if (total > MAX_ITEMS) fail('sync_limit');
    if (expected !== undefined && total !== expected) fail('sync_format');
    expected = total as number;
    const works = page.list as Loose[];
    if ((works.length === 0 && rows.length < expected) || rows.length + works.length > expected) fail('sync_limit');
    for (const work of works) {
      const id = work?.objectId;
      if (typeof id !== 'string' || id === '' || seen.has(id)) fail('sync_format');
      const day = dayOfValue(work.createTime);
      const description = work.desc?.description;
      if (day === '' || typeof description !== 'string') fail('sync_format');
      if (!inPeriod(day, period)) fail('sync_format');
      seen.add(id);
      rows.push([cut(description, MAX_NAME_CHARS), day, ...WORK_COLUMNS.map(([field]) => numberText(work[field]))]);
      covers.push(coverAddress(work.desc?.media?.[0]?.coverUrl));
    }
  }
  lines.push(metricLine('发布数', String(rows.length)));
  if (rows.length > 0) tables.push(tableWithCovers(['作品名称', '发布时间', ...WORK_COLUMNS.map(([, header]) => header)], rows, covers));

  state.phase = 'identity';
  const again = (await authData()).finderUser;
  if (again?.finderUsername !== accountId) fail('login');

  complete(state, {
    accountId,
    name,
    period: period.text,
    snapshot: snapshotOf(`${location.origin}/platform/statistic/post`, lines, tables),
  });
}

export function channelsAnalytics(days: number = 7): StatusAnswer | AnalyticsState {
  if (!onOrigin(CHANNELS_ORIGIN)) return { status: 'unsupported' };
  if (location.pathname.includes('login') || !signedIn()) {
    clearSlot();
    return { status: 'login' };
  }
  const held = slotState();
  if (held) return held;
  return startRead(NAMED, (state) => read(state, days));
}

export default channelsAnalytics;
