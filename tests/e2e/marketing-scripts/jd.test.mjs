// The JD reader in Chromium against the analytics page fixture with its module loader.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { assertFailed, assertTimesOut, scriptSuite, script, WEEK } from './harness.mjs';

const HOST = 'ppzh.jd.com';
const PAGE = `https://${HOST}/szweb/view/tradeAnalysis/tradeSummary.html`;
const STORE_LINK = '<a href="https://mall.jd.com/index-1000123.html">店铺首页</a>';
const reader = script('jd');
const P = {
  identities: '/api/common/getUserIdentities.ajax',
  summary: '/api/lowcode/tradeSummary/summary/getSummary.ajax',
  trend: '/api/lowcode/tradeSummary/summary/getTrend.ajax',
  products: '/api/lowcode/productDetail/table/productTable.ajax',
};
const AMOUNT = 'jdr_sch_trade_deal_ord_ord_amt_sz_trade_deal_snapshot';
const ORDERS = 'jdr_sch_trade_deal_ord_ord_qtty_sz_trade_deal_snapshot';
const DEAL_RATE = 'fo_jdr_sch_shop_deal_rate';
const DURATION = 'fo_jdr_sch_traffic_enter_shop__browse_page_avg_duration_shop_last_src';
const SKU_RATE = 'fo_jdr_sch_industry_deal_rate';

const ok = (body) => ({ json: { header: { code: 0 }, errors: [], body } });
const identity = (changes = {}) => ok({ data: [{ shopId: 77, pin: 'other' }, { shopId: 1000123, pin: 'pin-a', userIdentityType: 1, bizName: ' 京东小店 ', ...changes }] });
const sku = (at) => ({ sku_id: 5000 + at, name: ` 商品${at} `, [AMOUNT]: '12.5', [SKU_RATE]: 0.5 });
const productTable = (count, size) => ok({ data: [{ $summary: true }, ...Array.from({ length: count }, (_, at) => sku(at))], size });

function answerAll(fixtures, changes = {}) {
  const answers = {
    identities: identity(),
    summary: ok({ data: [{ [AMOUNT]: '1000.5', [ORDERS]: 12, [DEAL_RATE]: '0.05', [DURATION]: null }] }),
    trend: ok({
      data: [{ trend: { categories: WEEK, series: [{ code: ORDERS, data: [1, 2, null, 4, 5, 6, 7] }, { code: DEAL_RATE, data: WEEK.map(() => 0.1) }] } }],
    }),
    products: productTable(3, 4),
    ...changes,
  };
  for (const [name, answer] of Object.entries(answers)) fixtures.answer(HOST, P[name], answer);
}

scriptSuite('JD reader', { host: HOST, title: '京东商智', body: STORE_LINK }, (browser) => {

  function read(changes, use) {
    answerAll(browser.fixtures, changes);
    return browser.withPage(PAGE, async (page) => use(await page.watch(reader), page));
  }

  test('reads the week through the page wrappers it finds in the loader', async () => {
    await read(undefined, async (answer, page) => {
      assert.equal(answer.status, 'complete');
      assert.equal(answer.name, '京东小店');
      assert.equal(answer.period, '2026-03-25 至 2026-03-31');
      assert.deepEqual(answer.snapshot, {
        url: PAGE,
        title: '京东商智',
        text: ['成交金额: 1000.5', '成交订单数: 12', '成交转化率: 5.00%', '有表现商品数: 3'].join('\n'),
        tables: [
          { headers: ['日期', '成交订单数'], rows: [[WEEK[0], '1'], [WEEK[1], '2'], [WEEK[3], '4'], [WEEK[4], '5'], [WEEK[5], '6'], [WEEK[6], '7']] },
          { headers: ['日期', '成交转化率'], rows: WEEK.map((day) => [day, '10.00%']) },
          {
            headers: ['商品ID', '商品名称', '成交金额', '成交订单数', '成交客户数', '成交商品件数', '客单价', '成交转化率', '访客数', '浏览量'],
            rows: [0, 1, 2].map((at) => [String(5000 + at), `商品${at}`, '12.5', '', '', '', '', '50.00%', '', '']),
          },
        ],
        synchronized: true,
      });
      const summary = browser.fixtures.sent(HOST, P.summary)[0].body;
      assert.equal(summary.method, 'post');
      assert.equal(summary.timeout, 15000);
      assert.deepEqual({ ...summary.params, indicators: summary.params.indicators.length }, {
        realtime: false, interval: 'DAY', dateType: 'd7', startDate: '2026-03-25', endDate: '2026-03-31',
        compareStartDate: '2026-03-18', compareEndDate: '2026-03-24', compareType: 'hb', channel: 'all', indicators: 12,
      });
      assert.equal(browser.fixtures.sent(HOST, P.identities)[0].body.method, 'get');
      // The loader list is left as it was found.
      assert.equal(await page.page.evaluate(() => window.webpackChunksz_2024.length), 1);
    });
  });

  const FAILURES = [
    { name: 'header code 40002', changes: { summary: { json: { header: { code: 40002 }, body: { data: [] } } } }, status: 'login', phase: 'overview', responseCode: 40002 },
    { name: 'an error entry 20001 under header code 0', changes: { summary: { json: { header: { code: 0 }, errors: [{ code: 20001 }], body: { data: [] } } } }, status: 'sync_access', phase: 'overview', responseCode: 0 },
    { name: 'another header code', changes: { trend: { json: { header: { code: 500 }, body: { data: [] } } } }, status: 'sync_failed', phase: 'overview', responseCode: 500 },
    { name: 'errors that are no list', changes: { trend: { json: { header: { code: 0 }, errors: {}, body: { data: [] } } } }, status: 'sync_format', phase: 'overview' },
    { name: 'HTTP 403 on the overview', changes: { summary: { status: 403, json: {} } }, status: 'sync_access', phase: 'overview', httpStatus: 403 },
    { name: 'HTTP 401', changes: { identities: { status: 401, json: {} } }, status: 'login', phase: 'profile', httpStatus: 401 },
    { name: 'a trend of 6 days', changes: { trend: ok({ data: [{ trend: { categories: WEEK.slice(1), series: [] } }] }) }, status: 'sync_format', phase: 'overview' },
    { name: 'a series seen twice', changes: { trend: ok({ data: [{ trend: { categories: [], series: [{ code: ORDERS, data: [] }, { code: ORDERS, data: [] }] } }] }) }, status: 'sync_format', phase: 'overview' },
    { name: 'a rate above 1', changes: { summary: ok({ data: [{ [DEAL_RATE]: 1.5 }] }) }, status: 'sync_format', phase: 'overview' },
    { name: '202 product entries', changes: { products: productTable(201) }, status: 'sync_limit', phase: 'works' },
    { name: 'a size that matches nothing', changes: { products: productTable(3, 7) }, status: 'sync_format', phase: 'works' },
    { name: 'a product with children', changes: { products: ok({ data: [{ ...sku(1), children: [sku(2)] }] }) }, status: 'sync_format', phase: 'works' },
    { name: 'a shop the account has no identity for', changes: { identities: ok({ data: [{ shopId: 77, pin: 'x', bizName: 'y' }] }) }, status: 'sync_access', phase: 'profile' },
    { name: 'another pin at the identity check', changes: { identities: (_, count) => identity(count === 1 ? {} : { pin: 'pin-b' }) }, status: 'login', phase: 'identity' },
  ];
  for (const item of FAILURES) {
    test(`fails on ${item.name}`, async () => {
      await read(item.changes, (answer, page) => assertFailed(page, answer, item, reader));
    });
  }

  test('201 entries of which one is the summary give 200 products; an empty trend gives no daily tables', async () => {
    const trend = ok({ data: [{ trend: { categories: [], series: [{ code: ORDERS, data: [] }] } }] });
    await read({ products: productTable(200, 201), trend }, async (answer, page) => {
      assert.equal(answer.status, 'complete');
      assert.equal(answer.snapshot.tables.length, 1);
      assert.equal(answer.snapshot.tables[0].rows.length, 200);
    });
  });

  test('a request past 16 s fails the read', async () => {
    answerAll(browser.fixtures, { trend: { hang: true } });
    await assertTimesOut(browser, PAGE, reader, 'overview', 16_000);
  });

  test('page checks before any read', async () => {
    const cases = [
      ['https://example.com/', { status: 'login' }],
      [`https://${HOST}/login.html`, { status: 'login' }],
      ['https://shop.jd.com/jdm/noAuth/index', { status: 'sync_access', phase: 'profile' }],
    ];
    for (const [url, expected] of cases) {
      await browser.withPage(url, async (page) => {
        assert.deepEqual(await page.run(reader), expected, url);
      });
    }
    await browser.withPage('https://sz.jd.com/sz/view/index.html', async (elsewhere) => {
      assert.deepEqual(await elsewhere.run(reader), { status: 'running', phase: 'page' });
      await elsewhere.page.waitForURL(PAGE);
    });
    answerAll(browser.fixtures);
    for (const [config, body, expected] of [
      [{ twoClients: true }, STORE_LINK, { status: 'sync_format', phase: 'page' }],
      [{ twoGetWrappers: true }, STORE_LINK, { status: 'sync_format', phase: 'page' }],
      [{ noLoader: true }, STORE_LINK, { status: 'running', phase: 'page' }],
      [{}, '<a href="https://mall.jd.com/shop.html">店铺</a>', { status: 'running', phase: 'page' }],
    ]) {
      browser.fixtures.page(HOST, { body, config });
      await browser.withPage(PAGE, async (page) => {
        assert.deepEqual(await page.run(reader), expected, JSON.stringify(config));
        assert.equal(await page.slot(), 'absent');
      });
    }
    assert.equal(browser.fixtures.requests.length, 0);
  });
});
