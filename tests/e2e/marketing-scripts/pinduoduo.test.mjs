// The Pinduoduo reader in Chromium against the merchant back-office fixture.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  answerPinduoduo, goodsPages, PINDUODUO_HOST, PINDUODUO_PAGE, PINDUODUO_PATHS, PINDUODUO_TITLE, pinduoduoOk, pinduoduoProduct,
  pinduoduoSnapshot,
} from './fixtures/reader-cases.mjs';
import { assertFailed, assertTimesOut, scriptSuite, script, WEEK } from './harness.mjs';

const HOST = PINDUODUO_HOST;
const PAGE = PINDUODUO_PAGE;
const reader = script('pinduoduo');
const P = PINDUODUO_PATHS;
const ok = pinduoduoOk;
const product = pinduoduoProduct;
const answerAll = (fixtures, changes) => answerPinduoduo(fixtures, WEEK, changes);

scriptSuite('Pinduoduo reader', { host: HOST, title: PINDUODUO_TITLE }, (browser) => {

  function read(changes, use) {
    answerAll(browser.fixtures, changes);
    return browser.withPage(PAGE, async (page) => use(await page.watch(reader), page));
  }

  test('reads the week, its daily tables and two pages of products', async () => {
    await read(undefined, async (answer, page) => {
      assert.equal(answer.status, 'complete');
      assert.equal(answer.phase, 'identity');
      assert.equal(answer.name, '拼多多小店');
      assert.equal(answer.period, '2026-03-25 至 2026-03-31');
      const { snapshot } = answer;
      assert.deepEqual(snapshot, pinduoduoSnapshot(WEEK));
      assert.equal(snapshot.url, PAGE);
      assert.equal(snapshot.title, '拼多多 商家后台');
      assert.equal(snapshot.synchronized, true);
      assert.equal(
        snapshot.text,
        ['成交金额: 721', '成交订单数: 28', '成交买家数: 7', '客单价: 103.00', '成交转化率: 12.34%', '访客数: 0', '浏览量: 140',
          '成交商品件数: 300', '有表现商品数: 150'].join('\n'),
      );
      const daily = snapshot.tables.slice(0, -1);
      assert.deepEqual(daily.map((table) => table.headers[1]), ['成交金额', '成交订单数', '成交买家数', '访客数', '浏览量']);
      assert.deepEqual(daily[0].rows, WEEK.map((day, at) => [day, String(100 + at)]));
      assert.deepEqual(daily[3].rows, WEEK.map((day) => [day, '0']));
      const products = snapshot.tables.at(-1);
      assert.deepEqual(products.headers, ['商品ID', '商品名称', '成交金额', '成交订单数', '成交买家数', '成交商品件数', '访客数', '浏览量', '成交转化率', '收藏数']);
      assert.equal(products.rows.length, 150);
      assert.deepEqual(products.rows[0], ['9000', '商品 0', '10.5', '1', '1', '2', '4', '8', '25.00%', '']);
      assert.equal('covers' in products, false);
      // Two pages of 100 and 50, with the period parameters.
      const pages = browser.fixtures.sent(HOST, P.goods).map((request) => request.body.params);
      assert.deepEqual(pages.map((params) => params.pageNum), [1, 2]);
      assert.deepEqual(
        { queryType: pages[0].queryType, queryDate: pages[0].queryDate, startDate: pages[0].startDate, endDate: pages[0].endDate, pageSize: pages[0].pageSize },
        { queryType: 7, queryDate: '2026-03-31', startDate: '2026-03-25', endDate: '2026-03-31', pageSize: 100 },
      );
      assert.deepEqual(browser.fixtures.sent(HOST, P.overview)[0].body.options, { spiderFont: true });
      assert.equal(browser.fixtures.sent(HOST, P.mall).length, 2);

      // A second poll answers the same state; after the cleanup the next poll reads afresh.
      assert.deepEqual(await page.run(reader), answer);
      assert.equal(browser.fixtures.sent(HOST, P.mall).length, 2);
      await page.run('delete window.__kelvantoAnalyticsSync; true');
      assert.equal((await page.run(reader)).phase, 'profile');
      assert.equal((await page.poll(reader)).status, 'complete');
      assert.equal(browser.fixtures.sent(HOST, P.mall).length, 4);
    });
  });

  const FAILURES = [
    { name: 'a ready day of the day before yesterday', changes: { tradeReady: ok('2026-03-30') }, status: 'sync_failed', phase: 'overview' },
    { name: 'a conversion of 1.2', changes: { overview: ok({ payUvRto: 1.2 }) }, status: 'sync_format', phase: 'overview' },
    { name: 'a negative amount', changes: { overview: ok({ payOrdrAmt: -1 }) }, status: 'sync_format', phase: 'overview' },
    { name: 'a fractional order count', changes: { overview: ok({ payOrdrCnt: '1.5' }) }, status: 'sync_format', phase: 'overview' },
    { name: 'delayed period figures', changes: { overview: ok({ delayData: 1 }) }, status: 'sync_format', phase: 'overview' },
    { name: 'a trade day outside the week', changes: { trade: ok({ dayList: [{ stateDate: '2026-03-24' }] }) }, status: 'sync_format', phase: 'overview' },
    { name: 'a flow day that is no calendar day', changes: { flow: ok([{ statDate: '2026-02-30' }]) }, status: 'sync_format', phase: 'overview' },
    { name: 'a flow day of the week twice', changes: { flow: ok([{ statDate: WEEK[0] }, { statDate: WEEK[0] }]) }, status: 'sync_format', phase: 'overview' },
    { name: 'a shop with 201 products', changes: { goods: goodsPages(201) }, status: 'sync_limit', phase: 'works' },
    { name: 'a product id seen twice', changes: { goods: ok({ totalNum: 2, goodsDetailList: [product(1), product(1)] }) }, status: 'sync_format', phase: 'works' },
    { name: 'an empty page before the total', changes: { goods: ok({ totalNum: 2, goodsDetailList: [] }) }, status: 'sync_format', phase: 'works' },
    { name: 'a blank shop name', changes: { mall: ok({ mall_id: '1', mall_name: '  ' }) }, status: 'sync_format', phase: 'profile' },
    { name: 'no reply', changes: { mall: ok(null) }, status: 'sync_format', phase: 'profile' },
    { name: 'HTTP 401', changes: { mall: { status: 401, json: { success: false } } }, status: 'login', phase: 'profile' },
    { name: 'HTTP 403 with an error code', changes: { trade: { status: 403, json: { success: false, errorCode: 43001 } } }, status: 'sync_access', phase: 'overview', responseCode: 43001 },
    { name: 'HTTP 500', changes: { flow: { status: 500, json: { success: false } } }, status: 'sync_failed', phase: 'overview' },
    {
      name: 'another shop at the identity check',
      changes: { mall: (_, count) => ok({ mall_id: count === 1 ? 123456 : 654321, mall_name: 'x' }) },
      status: 'login',
      phase: 'identity',
    },
  ];
  for (const item of FAILURES) {
    test(`fails on ${item.name}`, async () => {
      await read(item.changes, (answer, page) => assertFailed(page, answer, item, reader));
    });
  }

  test('visitors: seven zero days give a zero total, one visited day gives none', async () => {
    const flow = ok(WEEK.map((day, at) => ({ statDate: day, uv: at === 3 ? 5 : 0, pv: 1 })));
    await read({ flow }, async (answer, page) => {
      assert.equal(answer.status, 'complete');
      assert.ok(!answer.snapshot.text.includes('访客数'));
      assert.ok(answer.snapshot.tables.some((table) => table.headers[1] === '访客数'));
    });
  });

  test('a request past 15 s fails the read', async () => {
    answerAll(browser.fixtures, { goods: { hang: true } });
    await assertTimesOut(browser, PAGE, reader, 'works', 15_000);
  });

  test('a reply of 1,500,000 characters is read, one more fails and stays until a reload', async () => {
    const sized = (length) => {
      const base = { mall_id: 123456, mall_name: 'shop', pad: '' };
      return { ...base, pad: 'x'.repeat(length - JSON.stringify(base).length) };
    };
    await read({ mall: ok(sized(1_500_000)) }, async (answer, page) => {
      assert.equal(answer.status, 'complete');
      answerAll(browser.fixtures, { mall: ok(sized(1_500_001)) });
      await page.run('delete window.__kelvantoAnalyticsSync; true');
      const limited = await page.poll(reader);
      assert.deepEqual(limited, { status: 'sync_limit', phase: 'profile' });
      assert.deepEqual(await page.run(reader), limited);
      answerAll(browser.fixtures);
      await page.page.reload();
      assert.equal((await page.poll(reader)).status, 'complete');
    });
  });

  test('page checks: signed out, elsewhere on the platform, client not there yet', async () => {
    for (const [url, expected] of [
      [`https://${HOST}/login/?redirect=x`, { status: 'login' }],
      [`https://${HOST}/Passport/check`, { status: 'login' }],
      ['https://example.com/sycm/evaluation/overview', { status: 'login' }],
    ]) {
      await browser.withPage(url, async (page) => {
        assert.deepEqual(await page.run(reader), expected, url);
      });
    }
    await browser.withPage(`https://${HOST}/home/`, async (elsewhere) => {
      assert.deepEqual(await elsewhere.run(reader), { status: 'running', phase: 'page' });
      await elsewhere.page.waitForURL(PAGE);
    });
    browser.fixtures.page(HOST, { config: { noClient: true } });
    await browser.withPage(PAGE, async (early) => {
      assert.deepEqual(await early.run(reader), { status: 'running', phase: 'page' });
      assert.equal(await early.slot(), 'absent');
    });
  });
});
