// The JD shop reader: the last 7 days of the shop's analytics, read through the analytics page's
// own credentialed request wrappers, found afresh through its module loader on every start.
import {
  dailyTable, DAY_MS, fail, finishShopRead, isObject, jsonTooLong, MAX_ITEMS, metricLine, navigate,
  numberText, percentText, periodEndingYesterday, productRow, raced, ReadFailure, running, shanghaiDay,
  slotState, startRead, withLoader,
} from './shared';
import type { AnalyticsState, CapturedTable, Loose, Metric, Status, StatusAnswer } from './shared';

export const JD_SHOP_ORIGIN = 'https://shop.jd.com';
export const JD_ANALYTICS_ORIGIN = 'https://sz.jd.com';
export const JD_VIEW_ORIGIN = 'https://ppzh.jd.com';
const STOREFRONT_HOST = 'mall.jd.com';
const TARGET_PATH = '/szweb/view/tradeAnalysis/tradeSummary.html';
const IDENTITIES_PATH = '/api/common/getUserIdentities.ajax';
const NAMED: readonly Status[] = ['login', 'sync_access', 'sync_format', 'sync_limit'];
const CLIENT_TIMEOUT_MS = 15_000;
const RACE_MS = 16_000;
const LOGIN_CODES = new Set([40001, 40002, 40003, 50300, 50303]);
const ACCESS_CODES = new Set([20001, 20002, 40004, 40005]);

const INDICATORS: Metric[] = [
  { key: 'jdr_sch_trade_deal_ord_ord_amt_sz_trade_deal_snapshot', label: '成交金额' },
  { key: 'jdr_sch_trade_deal_ord_ord_qtty_sz_trade_deal_snapshot', label: '成交订单数' },
  { key: 'jdr_sch_user_deal_ord_user_cnt_sz_user_deal_snapshot', label: '成交客户数' },
  { key: 'jdr_sch_trade_deal_ord_sku_qtty_sz_trade_deal_snapshot', label: '成交商品件数' },
  { key: 'fo_jdr_sch_trade_deal_ord_amt_user_sz_trade_deal_snapshot', label: '客单价' },
  { key: 'fo_jdr_sch_shop_deal_rate', label: '成交转化率', percent: true },
  { key: 'jdr_sch_traffic_enter_shop__browse_page_cnt_shop_last_src', label: '访客数' },
  { key: 'jdr_sch_traffic_enter_shop__browse_page_qtty_shop_last_src', label: '浏览量' },
  { key: 'jdr_sch_sku_add_cart_sku_sku_piece_shopping_cart', label: '加购商品件数' },
  {
    key: 'jdr_sch_sku_add_cart_sku_user_qtty_product_user_cart_add_minus_sz_bsg_shoppingcart@increase',
    label: '加购客户数',
  },
  { key: 'fo_jdr_sch_add_cart_user_uv_rate@increase', label: '加购转化率', percent: true },
  { key: 'fo_jdr_sch_traffic_enter_shop__browse_page_avg_duration_shop_last_src', label: '店铺平均停留时长' },
];

const PRODUCT_INDICATORS: Metric[] = [
  ...INDICATORS.slice(0, 5),
  { key: 'fo_jdr_sch_industry_deal_rate', label: '成交转化率', percent: true },
  { key: 'jdr_sch_traffic_brow_sku__page_cnt_traffic_plat_item_di_sz_bsg', label: '访客数' },
  { key: 'jdr_sch_traffic_brow_sku__page_qtty_traffic_plat_item_di_sz_bsg', label: '浏览量' },
];

interface Client {
  get: (request: object) => Promise<unknown>;
  post: (request: object) => Promise<unknown>;
}

function shown(value: unknown, indicator: Metric): string {
  if (value === undefined || value === null) return '';
  const text = numberText(value);
  if (text === '') fail('sync_format');
  if (!indicator.percent) return text;
  const fraction = Number(text);
  if (fraction < 0 || fraction > 1) fail('sync_format');
  return percentText(fraction);
}

// The shop id of the first storefront link on the page.
function currentShopId(): string | undefined {
  const link = Array.from(document.querySelectorAll('a[href]')).find((anchor) =>
    (anchor.getAttribute('href') ?? '').includes(`${STOREFRONT_HOST}/index-`),
  );
  if (!link) return undefined;
  try {
    const url = new URL(link.getAttribute('href') ?? '', location.origin);
    const match = /^\/index-(\d+)\.html$/.exec(url.pathname);
    return url.hostname === STOREFRONT_HOST && match ? match[1] : undefined;
  } catch {
    return undefined;
  }
}

function wrappersIn(exports: Loose, method: 'get' | 'post'): Loose[] {
  const pattern = new RegExp(`method\\s*:\\s*(["'])${method}\\1`);
  const found: Loose[] = [];
  if (exports === null || (typeof exports !== 'object' && typeof exports !== 'function')) return found;
  for (const key of Object.keys(exports)) {
    const value = exports[key];
    if (typeof value !== 'function') continue;
    const source = Function.prototype.toString.call(value);
    if (source.includes('withCredentials') && pattern.test(source)) found.push(value);
  }
  return found;
}

type Search = { client: Client } | StatusAnswer;

function searchClient(require: Loose): Search {
  const formatError: StatusAnswer = { status: 'sync_format', phase: 'page' };
  const clients: Client[] = [];
  try {
    for (const id of Object.keys(require.m)) {
      const factory = require.m[id];
      if (!String(factory).includes(IDENTITIES_PATH)) continue;
      const exports = require(id);
      const gets = wrappersIn(exports, 'get');
      const posts = wrappersIn(exports, 'post');
      if (gets.length > 1 || posts.length > 1) return formatError;
      if (gets.length === 1 && posts.length === 1) clients.push({ get: gets[0], post: posts[0] });
    }
  } catch {
    return formatError;
  }
  if (clients.length === 0) return running('page');
  if (clients.length > 1) return formatError;
  return { client: clients[0] as Client };
}

async function read(state: AnalyticsState, client: Client): Promise<void> {
  const request = async (url: string, params?: object): Promise<Loose> => {
    let reply: Loose;
    try {
      reply = await raced(
        () =>
          params
            ? client.post({ url, params, timeout: CLIENT_TIMEOUT_MS })
            : client.get({ url, timeout: CLIENT_TIMEOUT_MS }),
        RACE_MS,
      );
    } catch (error) {
      if (error instanceof ReadFailure) throw error;
      const failure = error as Loose;
      const status = failure?.response?.status ?? failure?.status;
      if (typeof status === 'number') state.httpStatus = status;
      if (status === 401) fail('login');
      if (status === 403) fail('sync_access');
      fail('sync_failed');
    }
    if (reply === undefined || reply === null || jsonTooLong(reply)) fail('sync_limit');
    const errors = reply.errors;
    if (errors !== undefined && errors !== null && !Array.isArray(errors)) fail('sync_format');
    const code = reply.header?.code;
    const errorList: Loose[] = Array.isArray(errors) ? errors : [];
    if (code !== 0 || errorList.length > 0) {
      state.responseCode = typeof code === 'number' ? code : null;
      if (LOGIN_CODES.has(code)) fail('login');
      if (ACCESS_CODES.has(code) || errorList.some((entry) => ACCESS_CODES.has(entry?.code))) fail('sync_access');
      fail('sync_failed');
    }
    if (!isObject(reply.body) || !Array.isArray(reply.body.data)) fail('sync_format');
    return reply.body;
  };

  const profile = async () => {
    const body = await request(IDENTITIES_PATH);
    const shopId = currentShopId();
    if (shopId === undefined) fail('sync_access');
    const entry = (body.data as Loose[]).find((item) => item !== null && String(item?.shopId) === shopId);
    if (!entry || typeof entry.pin !== 'string' || entry.pin === '') fail('sync_access');
    const bizName = entry.bizName;
    if (typeof bizName !== 'string' || !/\S/.test(bizName) || bizName.length > 100) fail('sync_access');
    return { shopId, pin: entry.pin as string, type: entry.userIdentityType as unknown, name: bizName.trim() };
  };

  const shop = await profile();
  const period = periodEndingYesterday(7);
  const params = {
    realtime: false,
    interval: 'DAY',
    dateType: 'd7',
    startDate: period.first,
    endDate: period.last,
    compareStartDate: shanghaiDay(period.firstMidnight - 7 * DAY_MS),
    compareEndDate: shanghaiDay(period.firstMidnight - DAY_MS),
    compareType: 'hb',
    channel: 'all',
  };

  state.phase = 'overview';
  const lines: string[] = [];
  const summary = await request('/api/lowcode/tradeSummary/summary/getSummary.ajax', {
    ...params,
    indicators: INDICATORS.map((indicator) => indicator.key),
  });
  if (summary.data.length > 1) fail('sync_format');
  const totals = summary.data[0];
  for (const indicator of INDICATORS) {
    const value = shown(totals?.[indicator.key], indicator);
    if (value !== '') lines.push(metricLine(indicator.label, value));
  }

  const trendReply = await request('/api/lowcode/tradeSummary/summary/getTrend.ajax', {
    ...params,
    indicators: INDICATORS.map((indicator) => indicator.key),
    trendType: 'segment',
  });
  if (trendReply.data.length > 1) fail('sync_format');
  const dailyTables: CapturedTable[] = [];
  if (trendReply.data.length === 1) {
    const trend = trendReply.data[0]?.trend;
    const categories = trend?.categories;
    if (!Array.isArray(categories) || !Array.isArray(trend.series)) fail('sync_format');
    if (categories.length > 0 && (categories.length !== 7 || categories.some((day, at) => day !== period.days[at]))) {
      fail('sync_format');
    }
    const seenCodes = new Set<string>();
    for (const series of trend.series as Loose[]) {
      const indicator = INDICATORS.find((candidate) => candidate.key === series?.code);
      if (!indicator || seenCodes.has(indicator.key)) fail('sync_format');
      if (!Array.isArray(series.data) || series.data.length !== categories.length) fail('sync_format');
      seenCodes.add(indicator.key);
      const rows: string[][] = [];
      (series.data as unknown[]).forEach((value, at) => {
        const text = shown(value, indicator);
        if (text !== '') rows.push([categories[at] as string, text]);
      });
      const table = dailyTable(indicator.label, rows);
      if (table) dailyTables.push(table);
    }
  }

  state.phase = 'works';
  const products = await request('/api/lowcode/productDetail/table/productTable.ajax', {
    ...params,
    proType: 'sku',
    onlyAttention: false,
    indicators: PRODUCT_INDICATORS.map((indicator) => indicator.key),
  });
  const entries = products.data as Loose[];
  if (entries.length > MAX_ITEMS + 1) fail('sync_limit');
  const items = entries.filter((entry) => entry?.$summary !== true);
  const size = products.size;
  if (items.length > MAX_ITEMS || (typeof size === 'number' && size > MAX_ITEMS + 1)) fail('sync_limit');
  if (size !== undefined && size !== null) {
    if (!Number.isInteger(size) || size < 0 || (size !== items.length && size !== entries.length)) fail('sync_format');
  }
  const seen = new Set<string>();
  const rows = items.map((item) => {
    if (Array.isArray(item?.children) && item.children.length > 0) fail('sync_format');
    return productRow(seen, item?.sku_id, item?.name, () => PRODUCT_INDICATORS.map((indicator) => shown(item[indicator.key], indicator)));
  });

  await finishShopRead(state, {
    url: JD_VIEW_ORIGIN + TARGET_PATH,
    name: shop.name,
    period,
    lines,
    dailyTables,
    productLabels: PRODUCT_INDICATORS.map((indicator) => indicator.label),
    rows,
    sameShop: async () => {
      const again = await profile();
      return again.shopId === shop.shopId && again.pin === shop.pin && again.type === shop.type;
    },
  });
}

export function jdAnalytics(): StatusAnswer | AnalyticsState {
  if (![JD_SHOP_ORIGIN, JD_ANALYTICS_ORIGIN, JD_VIEW_ORIGIN].includes(location.origin)) return { status: 'login' };
  if (/login|passport/i.test(location.pathname)) return { status: 'login' };
  if (location.pathname.includes('/noAuth/')) return { status: 'sync_access', phase: 'profile' };
  if (location.origin !== JD_VIEW_ORIGIN || location.pathname !== TARGET_PATH) return navigate(JD_VIEW_ORIGIN, TARGET_PATH);
  const held = slotState();
  if (held) return held;
  const loader = (window as Loose).webpackChunksz_2024;
  if (currentShopId() === undefined || !Array.isArray(loader)) return running('page');
  let require: Loose;
  try {
    require = withLoader(loader, 'kelvanto-jd-', (handed) => handed);
  } catch {
    return running('page');
  }
  if (typeof require !== 'function' || !isObject(require.m)) return running('page');
  const search = searchClient(require);
  if (!('client' in search)) return search;
  const client = search.client;
  return startRead(NAMED, (state) => read(state, client));
}

export default jdAnalytics;
