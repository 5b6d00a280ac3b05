// The Xiaohongshu creator reader: the data center's figures of the last 7 or 30 days from its
// analytics endpoints, through the creator page's own configured request client. The period's
// days come from the platform's own account figures.
import {
  bodyText, clearSlot, complete, coverAddress, cut, dailyTable, DAY_MS, dayMidnight, dayOfValue, displayName,
  fail, inPeriod, isObject, jsonTooLong, MAX_DAILY_ROWS, MAX_ITEMS, MAX_NAME_CHARS, metricLine, numberText,
  onOrigin, percentText, periodText, raced, ReadFailure, running, slotState, snapshotOf, startRead,
  tableWithCovers, withLoader,
} from './shared';
import type { AnalyticsState, CapturedTable, Loose, Status, StatusAnswer } from './shared';

export const XIAOHONGSHU_ORIGIN = 'https://creator.xiaohongshu.com';
const DASHBOARD_PATH = '/statistics/account/v2';
const PROFILE_PATH = '/api/galaxy/creator/home/personal_info';
const NAMED: readonly Status[] = ['login', 'sync_format', 'sync_limit'];
const CLIENT_TIMEOUT_MS = 15_000;
const RACE_MS = 16_000;
const CLIENT_MODULE = 11237;
const PAGE_SIZE = 10;
const MAX_PAGES = 20;

const LOGIN_TEXTS = ['扫码登录', '短信登录', '验证码登录', '手机号登录', '账号密码登录'];

interface PeriodMetric {
  field: string;
  label: string;
  list: string;
  unit: string;
}

const PERIOD_METRICS: PeriodMetric[] = [
  { field: 'implCount', label: '曝光数', list: 'implCountList', unit: '' },
  { field: 'viewCount', label: '观看数', list: 'viewList', unit: '' },
  { field: 'likeCount', label: '点赞数', list: 'likeList', unit: '' },
  { field: 'commentCount', label: '评论数', list: 'commentList', unit: '' },
  { field: 'collectCount', label: '收藏数', list: 'collectList', unit: '' },
  { field: 'shareCount', label: '分享数', list: 'shareList', unit: '' },
  { field: 'netRiseFansCount', label: '净涨粉', list: 'netRiseFansCountList', unit: '' },
  { field: 'riseFansCount', label: '新增关注', list: 'riseFansList', unit: '' },
  { field: 'lossFansCount', label: '取消关注', list: 'lossFansCountList', unit: '' },
  { field: 'homeViewCount', label: '主页访客', list: 'homeViewList', unit: '' },
  { field: 'publishNoteNum', label: '发布数', list: 'publishNoteNumList', unit: '' },
  { field: 'coverClickRate', label: '封面点击率', list: 'coverClickRateList', unit: '%' },
  { field: 'videoFullViewRate', label: '视频完播率', list: 'videoFullViewRateList', unit: '%' },
  { field: 'avgViewTime', label: '平均观看时长', list: 'avgViewTimeList', unit: '秒' },
  { field: 'viewTimeAvg', label: '观看总时长', list: 'viewTimeList', unit: '秒' },
  { field: 'homeConversionRiseFansRate', label: '主页转粉率', list: 'homeConversionRiseFansRateList', unit: '%' },
];

const PROFILE_LINES: [string, string][] = [
  ['fansCount', '粉丝总数'],
  ['fans', '粉丝总数'],
  ['favedCount', '获赞与收藏'],
];

const WORK_COLUMNS: [string, string][] = [
  ['impCount', '曝光'],
  ['readCount', '观看'],
  ['coverClickRate', '封面点击率'],
  ['likeCount', '点赞'],
  ['commentCount', '评论'],
  ['favCount', '收藏'],
  ['increaseFansCount', '涨粉'],
  ['shareCount', '分享'],
  ['viewTimeAvg', '人均观看时长'],
  ['danmakuCount', '弹幕'],
];

// A field under its camel-case name, else under its snake-case form.
function field(source: Loose, camel: string): unknown {
  const value = source?.[camel];
  if (value !== undefined && value !== null) return value;
  return source?.[camel.replace(/[A-Z]/g, (letter) => `_${letter.toLowerCase()}`)];
}

function workValue(note: Loose, column: string): string {
  const text = numberText(field(note, column));
  if (text === '') return '';
  if (column === 'coverClickRate') return percentText(Number(text));
  if (column === 'viewTimeAvg') return `${text}秒`;
  return text;
}

function onDashboard(text: string): boolean {
  const linked = Array.from(document.querySelectorAll('a[href]')).some((link) => link.getAttribute('href') === DASHBOARD_PATH);
  return linked || text.includes('账号概览') || text.includes('数据看板');
}

function showsLogin(): boolean {
  const path = location.pathname;
  if (path === '/login' || path.startsWith('/login/')) return true;
  const text = bodyText();
  if (/APP\s*扫一扫登录/.test(text) || text.includes('APP扫码登录')) return true;
  return !onDashboard(text) && LOGIN_TEXTS.some((login) => text.includes(login));
}

async function read(state: AnalyticsState, client: Loose, days: number): Promise<void> {
  const request = async (path: string, params: object = {}): Promise<Loose> => {
    let reply: Loose;
    try {
      reply = await raced(
        () => client.get(path, { params, transform: false, extractData: false, timeout: CLIENT_TIMEOUT_MS }),
        RACE_MS,
      );
    } catch (error) {
      if (error instanceof ReadFailure) throw error;
      const response = (error as Loose)?.response;
      const status = response?.status;
      if (Number.isInteger(status) && status >= 100 && status <= 599) state.httpStatus = status;
      if (Number.isSafeInteger(response?.data?.code)) state.responseCode = response.data.code;
      fail('sync_failed');
    }
    if (!isObject(reply)) fail('sync_format');
    if (jsonTooLong(reply)) fail('sync_limit');
    const code = reply.code;
    const codeIsZero = code === undefined || code === null || code === '' || code === 0;
    if (reply.success === false || !codeIsZero) {
      state.responseCode = typeof code === 'number' ? code : null;
      fail('sync_failed');
    }
    const data = reply.data;
    if (!isObject(data)) fail('sync_format');
    if ('result' in data) {
      const result = data.result;
      if (!isObject(result) || typeof result.success !== 'boolean' || !Number.isSafeInteger(result.code)) fail('sync_format');
      if (!result.success || result.code !== 0) {
        state.responseCode = result.code;
        fail('sync_failed');
      }
    }
    return data;
  };

  const accountOf = (profile: Loose): unknown => field(profile, 'redNum');
  const profile = await request(PROFILE_PATH);
  const accountId = accountOf(profile);
  if (!((typeof accountId === 'string' && accountId !== '') || typeof accountId === 'number')) fail('sync_format');

  state.phase = 'overview';
  const base = await request('/api/galaxy/v2/creator/datacenter/account/base');
  const figures = days === 30 ? base.thirty : base.seven;
  if (!isObject(figures)) fail('sync_format');
  const first = dayOfValue(field(figures, 'beginTime'));
  const last = dayOfValue(field(figures, 'endTime'));
  if (first === '' || last === '') fail('sync_format');
  const firstMidnight = dayMidnight(first);
  const lastMidnight = dayMidnight(last);
  if (Math.round((lastMidnight - firstMidnight) / DAY_MS) + 1 !== days) fail('sync_format');
  const period = { first, last };

  const lines: string[] = [];
  const tables: CapturedTable[] = [];
  for (const metric of PERIOD_METRICS) {
    const total = numberText(field(figures, metric.field));
    if (total !== '') lines.push(metricLine(metric.label, total + metric.unit));
    const daily = field(figures, metric.list);
    if (!Array.isArray(daily) || daily.length > MAX_DAILY_ROWS) continue;
    const rows: string[][] = [];
    for (const entry of daily as Loose[]) {
      const day = dayOfValue(entry?.date);
      const value = numberText(entry?.count);
      if (value !== '' && inPeriod(day, period)) rows.push([day, value + metric.unit]);
    }
    const table = dailyTable(metric.label, rows);
    if (table) tables.push(table);
  }
  if (!tables.some((table) => table.headers[1] === '观看数')) fail('sync_format');
  const nickname = field(profile, 'nickname');
  const name = displayName(typeof nickname === 'string' && nickname !== '' ? nickname : field(profile, 'name'), 'sync_format');
  for (const [key, label] of PROFILE_LINES) {
    const text = numberText(field(profile, key));
    if (text !== '') lines.push(metricLine(label, text));
  }

  state.phase = 'works';
  const rows: string[][] = [];
  const covers: string[] = [];
  let total: number | undefined;
  for (let page = 1; total === undefined || rows.length < total; page += 1) {
    if (page > MAX_PAGES) fail('sync_format');
    const reply = await request('/api/galaxy/creator/datacenter/note/analyze/list', {
      page_num: page,
      page_size: PAGE_SIZE,
      type: 0,
      post_begin_time: firstMidnight,
      post_end_time: lastMidnight + DAY_MS - 1000,
    });
    const hasNotes = 'noteInfos' in reply || 'note_infos' in reply;
    const emptyAcknowledgement =
      page === 1 &&
      numberText(field(figures, 'publishNoteNum')) === '0' &&
      reply.result?.success === true &&
      reply.result?.code === 0 &&
      !hasNotes &&
      !('total' in reply);
    if (emptyAcknowledgement) {
      total = 0;
      break;
    }
    const pageTotal = reply.total;
    if (!Number.isSafeInteger(pageTotal) || pageTotal < 0) fail('sync_format');
    if (pageTotal > MAX_ITEMS) fail('sync_limit');
    total = pageTotal as number;
    const raw = 'noteInfos' in reply ? reply.noteInfos : reply.note_infos;
    const notes = raw === null && total === 0 ? [] : raw;
    if (!Array.isArray(notes) || notes.length > PAGE_SIZE || rows.length + notes.length > total) fail('sync_format');
    if (notes.length === 0 && rows.length < total) fail('sync_format');
    for (const note of notes as Loose[]) {
      const title = field(note, 'title');
      const day = dayOfValue(field(note, 'postTime'));
      if (typeof title !== 'string' || !inPeriod(day, period)) fail('sync_format');
      rows.push([cut(title, MAX_NAME_CHARS), day, ...WORK_COLUMNS.map(([column]) => workValue(note, column))]);
      covers.push(coverAddress(field(note, 'coverUrl')));
    }
  }
  if (rows.length > 0) tables.push(tableWithCovers(['作品名称', '发布时间', ...WORK_COLUMNS.map(([, header]) => header)], rows, covers));

  state.phase = 'identity';
  const again = await request(PROFILE_PATH);
  if (accountOf(again) !== accountId) fail('login');

  complete(state, {
    accountId: String(accountId),
    name,
    period: periodText(first, last),
    snapshot: snapshotOf(location.origin + DASHBOARD_PATH, lines, tables),
  });
}

export function xiaohongshuAnalytics(days: number = 7): StatusAnswer | AnalyticsState {
  if (!onOrigin(XIAOHONGSHU_ORIGIN)) return { status: 'unsupported' };
  if (showsLogin()) {
    clearSlot();
    return { status: 'login' };
  }
  const held = slotState();
  if (held) return held;
  const loader = (window as Loose).webpackChunkugc;
  if (!Array.isArray(loader)) return running('page');
  let client: Loose;
  try {
    client = withLoader(loader, 'kelvanto-analytics-', (require) => require(CLIENT_MODULE).LV);
  } catch {
    return running('page');
  }
  if (typeof client?.get !== 'function') return running('page');
  return startRead(NAMED, (state) => read(state, client, days));
}

export default xiaohongshuAnalytics;
