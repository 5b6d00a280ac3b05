// The Pinduoduo shop reader: the last 7 days of the shop's analytics, read through the merchant
// page's own request client (`__mms.fetch`).
import {
  dailyTable, dayMidnight, digitId, displayName, fail, finishShopRead, isObject, jsonTooLong, MAX_ITEMS, metricLine,
  navigate, onOrigin, percentText, periodEndingYesterday, productRow, raced, ReadFailure, running, slotState,
  startRead,
} from './shared';
import type { AnalyticsState, CapturedTable, Loose, Metric, Status, StatusAnswer } from './shared';

export const PINDUODUO_ORIGIN = 'https://mms.pinduoduo.com';
const ANALYTICS_PATH = '/sycm/evaluation/overview';
const NAMED: readonly Status[] = ['login', 'sync_access', 'sync_format', 'sync_limit'];
const TIMEOUT_MS = 15_000;
const PAGE_SIZE = 100;
const MAX_PAGES = 20;

const OVERVIEW: Metric[] = [
  { key: 'payOrdrAmt', label: '成交金额' },
  { key: 'payOrdrCnt', label: '成交订单数' },
  { key: 'payOrdrUsrCnt', label: '成交买家数' },
  { key: 'payOrdrAup', label: '客单价' },
  { key: 'payUvRto', label: '成交转化率', percent: true },
  { key: 'sucRfOrdrAmt1d', label: '退款金额' },
  { key: 'uv', label: '访客数' },
  { key: 'pv', label: '浏览量' },
];

const PRODUCT: Metric[] = [
  { key: 'payOrdrAmt', label: '成交金额' },
  { key: 'payOrdrCnt', label: '成交订单数' },
  { key: 'payOrdrUsrCnt', label: '成交买家数' },
  { key: 'payOrdrGoodsQty', label: '成交商品件数' },
  { key: 'goodsUv', label: '访客数' },
  { key: 'goodsPv', label: '浏览量' },
  { key: 'goodsVcr', label: '成交转化率', percent: true },
  { key: 'goodsFavCnt', label: '收藏数' },
];

const COUNT_LABELS = new Set(['成交订单数', '成交买家数', '访客数', '浏览量', '成交商品件数', '收藏数']);
const SUMMED = new Set(['payOrdrAmt', 'payOrdrCnt', 'sucRfOrdrAmt1d', 'pv']);
const ZERO_ONLY = new Set(['uv', 'payOrdrUsrCnt']);
const GOODS_QTY = '成交商品件数';

// The shown text of a platform value; values of the wrong form end the read.
function shown(value: unknown, metric: Metric): string {
  if (value === undefined || value === null) return '';
  const ok =
    (typeof value === 'number' && Number.isFinite(value) && value >= 0) ||
    (typeof value === 'string' && /^\d+(?:\.\d+)?$/.test(value) && Number.isFinite(Number(value)));
  if (!ok) fail('sync_format');
  const number = Number(value);
  if (COUNT_LABELS.has(metric.label) && !Number.isSafeInteger(number)) fail('sync_format');
  if (metric.percent) {
    if (number > 1) fail('sync_format');
    return percentText(number);
  }
  return String(value);
}

function requestClient(): Loose {
  const client = (window as Loose).__mms?.fetch;
  return client && typeof client.get === 'function' && typeof client.post === 'function' ? client : undefined;
}

async function read(state: AnalyticsState, client: Loose): Promise<void> {
  const call = async (operation: 'get' | 'post', path: string, params: object, options?: object): Promise<Loose> => {
    let reply: unknown;
    try {
      reply = await raced(
        () => (options ? client[operation](path, params, options) : client[operation](path, params)),
        TIMEOUT_MS,
      );
    } catch (error) {
      if (error instanceof ReadFailure) throw error;
      const failure = error as Loose;
      if (typeof failure?.errorCode === 'number') state.responseCode = failure.errorCode;
      if (failure?.status === 401) fail('login');
      if (failure?.status === 403) fail('sync_access');
      fail('sync_failed');
    }
    if (reply === undefined || reply === null) fail('sync_format');
    if (jsonTooLong(reply)) fail('sync_limit');
    return reply;
  };

  const profile = async () => {
    const mall = await call('get', '/earth/api/mallInfo/commonMallInfo', {});
    const id = digitId(mall?.mall_id);
    if (id === undefined) fail('sync_format');
    return { id, name: displayName(mall?.mall_name, 'sync_format') };
  };

  const shop = await profile();
  const period = periodEndingYesterday(7);
  const periodParams = { queryType: 7, queryDate: period.last, startDate: period.first, endDate: period.last };
  const range = { beginDate: period.first, endDate: period.last };

  state.phase = 'overview';
  const [tradeReady, flowReady, trade, flow, overview] = await Promise.all([
    call('post', '/sydney/api/mallInfo/queryMallDataPageReadyTime', {}),
    call('post', '/sydney/api/mallFlow/queryMallFlowOverViewReadyTime', {}),
    call('post', '/sydney/api/mallTrade/queryMallTradeList', periodParams),
    call('post', '/sydney/api/mallFlow/queryMallFlowOverViewList', range),
    call('post', '/sydney/api/mallFlow/queryMallFlowOverView', range, { spiderFont: true }),
  ]);
  if (readyDay(tradeReady) !== period.last || readyDay(flowReady) !== period.last) fail('sync_failed');
  if (!Array.isArray(trade?.dayList) || trade.dayList.length > 7 || trade.delayData === 1) fail('sync_format');
  if (!Array.isArray(flow) || flow.length > 31) fail('sync_format');
  if (!isObject(overview) || overview.delayData === 1) fail('sync_format');

  const tradeDays = new Map<string, Loose>();
  for (const row of trade.dayList as Loose[]) {
    const day = row?.stateDate;
    if (typeof day !== 'string' || !period.days.includes(day) || tradeDays.has(day)) fail('sync_format');
    tradeDays.set(day, row);
  }
  const flowDays = new Map<string, Loose>();
  for (const row of flow as Loose[]) {
    const day = row?.statDate;
    if (typeof day !== 'string' || Number.isNaN(dayMidnight(day))) fail('sync_format');
    if (!period.days.includes(day)) continue;
    if (flowDays.has(day)) fail('sync_format');
    flowDays.set(day, row);
  }

  const totals = new Map<string, string>();
  const dailyTables: CapturedTable[] = [];
  for (const metric of OVERVIEW) {
    const total = shown(overview[metric.key], metric);
    if (total !== '') totals.set(metric.key, total);
    const rows: string[][] = [];
    const raw: number[] = [];
    for (const day of period.days) {
      const tradeRow = tradeDays.get(day);
      const source = tradeRow?.[metric.key] !== undefined && tradeRow?.[metric.key] !== null ? tradeRow : flowDays.get(day);
      const value = shown(source?.[metric.key], metric);
      if (value === '') continue;
      rows.push([day, value]);
      raw.push(Number(source[metric.key]));
    }
    const table = dailyTable(metric.label, rows);
    if (table) dailyTables.push(table);
    if (totals.has(metric.key) || raw.length !== period.days.length) continue;
    if (SUMMED.has(metric.key)) {
      const sum = Math.round(raw.reduce((a, b) => a + b, 0) * 100) / 100;
      if (!Number.isFinite(sum)) fail('sync_format');
      totals.set(metric.key, shown(sum, metric));
    } else if (ZERO_ONLY.has(metric.key) && raw.every((value) => value === 0)) {
      totals.set(metric.key, '0');
    }
  }

  const amount = totals.get('payOrdrAmt');
  const buyers = totals.get('payOrdrUsrCnt');
  const visitors = totals.get('uv');
  if (!totals.has('payOrdrAup') && amount !== undefined && buyers !== undefined && Number(buyers) > 0) {
    totals.set('payOrdrAup', (Number(amount) / Number(buyers)).toFixed(2));
  }
  if (!totals.has('payUvRto') && buyers !== undefined && visitors !== undefined && Number(visitors) > 0) {
    totals.set('payUvRto', shown(Number(buyers) / Number(visitors), OVERVIEW[4] as Metric));
  }

  state.phase = 'works';
  const rows: string[][] = [];
  const seen = new Set<string>();
  let expected: number | undefined;
  for (let pageNum = 1; expected === undefined || rows.length < expected; pageNum += 1) {
    if (pageNum > MAX_PAGES) fail('sync_limit');
    const page = await call('post', '/sydney/api/goodsDataShow/queryGoodsDetailVOList', {
      ...periodParams,
      sortCol: 0,
      sortType: 1,
      pageNum,
      pageSize: PAGE_SIZE,
      goodsId: '',
    });
    const total = page?.totalNum;
    if (!Number.isInteger(total) || total < 0 || !Array.isArray(page.goodsDetailList) || page.delayData === 1) {
      fail('sync_format');
    }
    if (total > MAX_ITEMS) fail('sync_limit');
    if (expected !== undefined && total !== expected) fail('sync_format');
    expected = total as number;
    const items = page.goodsDetailList as Loose[];
    if (items.length > PAGE_SIZE || rows.length + items.length > expected) fail('sync_format');
    if (items.length === 0 && rows.length < expected) fail('sync_format');
    for (const item of items) {
      rows.push(productRow(seen, item?.goodsId, item?.goodsName, () => PRODUCT.map((metric) => shown(item[metric.key], metric))));
    }
  }

  const quantityColumn = 2 + PRODUCT.findIndex((metric) => metric.label === GOODS_QTY);
  let goodsQty: string | undefined;
  if (rows.every((row) => row[quantityColumn] !== '')) {
    goodsQty = shown(
      rows.reduce((sum, row) => sum + Number(row[quantityColumn]), 0),
      { key: 'payOrdrGoodsQty', label: GOODS_QTY },
    );
  }

  const lines: string[] = [];
  for (const metric of OVERVIEW) {
    const total = totals.get(metric.key);
    if (total !== undefined) lines.push(metricLine(metric.label, total));
  }
  if (goodsQty !== undefined) lines.push(metricLine(GOODS_QTY, goodsQty));
  await finishShopRead(state, {
    url: PINDUODUO_ORIGIN + ANALYTICS_PATH,
    name: shop.name,
    period,
    lines,
    dailyTables,
    productLabels: PRODUCT.map((metric) => metric.label),
    rows,
    sameShop: async () => (await profile()).id === shop.id,
  });
}

// The platform answers its ready day as a YYYY-MM-DD text.
function readyDay(reply: unknown): string {
  return typeof reply === 'string' ? reply : '';
}

export function pinduoduoAnalytics(): StatusAnswer | AnalyticsState {
  if (!onOrigin(PINDUODUO_ORIGIN) || /login|passport/i.test(location.pathname)) return { status: 'login' };
  if (location.pathname !== ANALYTICS_PATH) return navigate(PINDUODUO_ORIGIN, ANALYTICS_PATH);
  const held = slotState();
  if (held) return held;
  const client = requestClient();
  if (!client) return running('page');
  return startRead(NAMED, (state) => read(state, client));
}

export default pinduoduoAnalytics;
