// The Douyin reader in Chromium: same-origin requests from the creator page to the fixture.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  answerDouyin, DOUYIN_COVER, DOUYIN_HOST, DOUYIN_PAGE, DOUYIN_PATHS, DOUYIN_TITLE, douyinOk, douyinSnapshot, douyinWork,
} from './fixtures/reader-cases.mjs';
import { assertFailed, assertTimesOut, creatorScript, midnight, scriptSuite, WEEK } from './harness.mjs';

const HOST = DOUYIN_HOST;
const PAGE = DOUYIN_PAGE;
const P = DOUYIN_PATHS;
const COVER = DOUYIN_COVER;
const week = creatorScript('douyin', 7);
const ok = douyinOk;
const work = (at, changes) => douyinWork(WEEK, at, changes);
const answerAll = (fixtures, changes) => answerDouyin(fixtures, WEEK, changes);

scriptSuite('Douyin reader', { host: HOST, title: DOUYIN_TITLE }, (browser) => {

  function read(changes, use, { days = 7 } = {}) {
    answerAll(browser.fixtures, changes);
    return browser.withPage(PAGE, async (page) => use(await page.watch(creatorScript('douyin', days)), page));
  }

  test('reads the dashboards, the total likes and the works list', async () => {
    await read(undefined, async (answer) => {
      assert.equal(answer.status, 'complete');
      assert.equal(answer.accountId, '1001');
      assert.equal(answer.name, '岚禾抖音');
      assert.equal(answer.period, '2026-03-25 至 2026-03-31');
      const { snapshot } = answer;
      assert.deepEqual(snapshot, douyinSnapshot(WEEK));
      assert.equal(snapshot.url, PAGE);
      assert.equal(snapshot.text, ['观看数: 700', '5秒完播率: 45.67%', '平均观看时长: 12秒', '粉丝总数: 321', '累计获赞: 5000'].join('\n'));
      assert.deepEqual(snapshot.tables.slice(0, 2), [
        { headers: ['日期', '观看数'], rows: WEEK.map((day) => [day, '100']) },
        { headers: ['日期', '平均观看时长'], rows: WEEK.map((day) => [day, '11.5秒']) },
      ]);
      const works = snapshot.tables[2];
      assert.deepEqual(works.headers, ['作品名称', '发布时间', '观看', '点赞', '评论', '分享']);
      assert.equal(works.rows.length, 12);
      assert.deepEqual(works.rows[3], ['视频 3', WEEK[3], '103', '5', '', '']);
      assert.deepEqual(works.covers, [COVER, ...Array(11).fill('')]);
      assert.equal(snapshot.tables.length, 3);

      const [dashboard] = browser.fixtures.sent(HOST, P.dashboard);
      assert.equal(dashboard.method, 'POST');
      assert.deepEqual(dashboard.body, { recent_days: 7 });
      assert.match(dashboard.headers['content-type'], /^application\/json/);
      assert.deepEqual(browser.fixtures.sent(HOST, P.fans)[0].query, { recent_days: '7' });
      const lists = browser.fixtures.sent(HOST, P.works);
      assert.equal(lists[0].headers['agw-js-conv'], 'str');
      assert.deepEqual(lists[0].query, {
        start_time: String(midnight(WEEK[0])),
        end_time: String(midnight('2026-04-01') - 1000),
        count: '10',
        order_by: '1',
        fields: 'metrics,review,visibility',
        need_cooperation: 'true',
        need_long_article: 'true',
      });
      assert.equal(lists[1].query.max_cursor, '999990');
    });
  });

  test('30 days with 200 works take 20 pages and one empty confirming page; a 201st work fails', async () => {
    const month = Array.from({ length: 200 }, (_, at) => work(at));
    let pages = 0;
    const works = (request) => {
      pages += 1;
      const at = request.query.max_cursor === undefined ? 0 : 1_000_000 - Number(request.query.max_cursor);
      return ok({ items: month.slice(at, at + 10), has_more: at < 200, max_cursor: 1_000_000 - at - 10 });
    };
    await read({ works }, async (answer) => {
      assert.equal(answer.status, 'complete');
      assert.equal(answer.period, '2026-03-02 至 2026-03-31');
      assert.equal(answer.snapshot.tables.at(-1).rows.length, 200);
      assert.equal(pages, 21);
    }, { days: 30 });
    month.push(work(200));
    await read({ works }, async (answer) => {
      assert.deepEqual([answer.status, answer.phase], ['sync_limit', 'works']);
    }, { days: 30 });
  });

  const FAILURES = [
    { name: 'HTTP 500', changes: { fans: { status: 500, json: {} } }, status: 'sync_failed', phase: 'overview', httpStatus: 500 },
    { name: 'status code 8', changes: { profile: { json: { status_code: 8 } } }, status: 'sync_failed', phase: 'profile', responseCode: 8 },
    { name: 'a reply that is not JSON', changes: { works: { text: '<html>' } }, status: 'sync_failed', phase: 'works' },
    { name: 'a reply text of 1,500,001 characters', changes: { dashboard: { text: ' '.repeat(1_500_001) } }, status: 'sync_limit', phase: 'overview' },
    { name: 'a dashboard without a view trend', changes: { dashboard: ok({ metrics: [{ english_metric_name: 'vv', metric_value: 1 }] }) }, status: 'sync_format', phase: 'overview' },
    { name: 'metrics that are no list', changes: { fans: ok({ metrics: {} }) }, status: 'sync_format', phase: 'overview' },
    { name: 'a repeated cursor', changes: { works: (_, count) => ok({ items: [work(count)], has_more: true, max_cursor: 5 }) }, status: 'sync_format', phase: 'works', formatReason: 'cursor' },
    { name: 'a work before the first day', changes: { works: ok({ items: [work(1, { create_time: '20260324' })], has_more: false }) }, status: 'sync_format', phase: 'works', formatReason: 'period' },
    { name: 'a work without a day', changes: { works: ok({ items: [work(1, { create_time: 'soon' })], has_more: false }) }, status: 'sync_format', phase: 'works', formatReason: 'date' },
    { name: 'a numeric description', changes: { works: ok({ items: [work(1, { description: 5 })], has_more: false }) }, status: 'sync_format', phase: 'works', formatReason: 'title' },
    { name: 'a work without an id', changes: { works: ok({ items: [work(1, { id: '' })], has_more: false }) }, status: 'sync_format', phase: 'works', formatReason: 'id' },
    { name: 'a work listed twice', changes: { works: ok({ items: [work(1), work(1)], has_more: false }) }, status: 'sync_format', phase: 'works', formatReason: 'duplicate' },
    { name: 'items that are no list', changes: { works: ok({ items: null, has_more: true }) }, status: 'sync_format', phase: 'works', formatReason: 'list' },
    {
      name: 'a uid that turns from a number into text',
      changes: { profile: (_, count) => ok({ user: { uid: count === 1 ? 1001 : '1001', nickname: 'n' } }) },
      status: 'login',
      phase: 'identity',
    },
  ];
  for (const item of FAILURES) {
    test(`fails on ${item.name}`, async () => {
      await read(item.changes, (answer, page) => assertFailed(page, answer, item, week));
    });
  }

  test('an empty list adds a zero works count; titles fall back and are cut', async () => {
    await read({ works: ok({ items: null, has_more: false }) }, async (answer) => {
      assert.equal(answer.status, 'complete');
      assert.ok(answer.snapshot.text.endsWith('\n发布数: 0'));
      assert.equal(answer.snapshot.tables.length, 2);
    });
    const works = ok({ items: [work(1, { description: '  ' }), work(2, { description: '长'.repeat(400) })], has_more: false });
    await read({ works }, async (answer) => {
      const table = answer.snapshot.tables.at(-1);
      assert.deepEqual(table.rows.map((row) => row[0]), ['无标题', '长'.repeat(300)]);
      assert.equal('covers' in table, false);
      assert.ok(!answer.snapshot.text.includes('发布数'));
    });
  });

  test('a request past 15 s is aborted and fails the read', async () => {
    answerAll(browser.fixtures, { fans: { hang: true } });
    await assertTimesOut(browser, PAGE, week, 'overview', 15_000);
  });

  test('page checks: other origins, login pages and the way to the operation page', async () => {
    await browser.withPage('https://example.com/creator-micro/home', async (page) => {
      assert.deepEqual(await page.run(week), { status: 'unsupported' });
    });
    await browser.withPage(`https://${HOST}/login`, async (page) => {
      assert.deepEqual(await page.run(week), { status: 'login' });
    });
    browser.fixtures.page(HOST, { body: '<div>扫码登录</div>' });
    await browser.withPage(PAGE, async (page) => {
      await page.page.evaluate(() => {
        window.__kelvantoAnalyticsSync = { status: 'complete', phase: 'identity' };
      });
      assert.deepEqual(await page.run(week), { status: 'login' });
      assert.equal(await page.slot(), 'absent');
    });
    browser.fixtures.page(HOST, {});
    await browser.withPage(`https://${HOST}/creator-micro/home`, async (page) => {
      assert.deepEqual(await page.run(week), { status: 'running', phase: 'page' });
      await page.page.waitForURL(PAGE);
    });
    assert.equal(browser.fixtures.requests.length, 0);
  });
});
