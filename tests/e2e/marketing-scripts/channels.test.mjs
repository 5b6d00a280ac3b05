// The WeChat Channels reader in Chromium against the assistant page fixture.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { assertFailed, assertTimesOut, creatorScript, midnight, NOW, scriptSuite, WEEK } from './harness.mjs';

const HOST = 'channels.weixin.qq.com';
const PAGE = `https://${HOST}/platform/statistic/post`;
const STATISTIC = '/micro/statistic/cgi-bin/mmfinderassistant-bin/statistic/';
const AUTH = '/cgi-bin/mmfinderassistant-bin/auth/auth_data';
const COVER = 'https://finder.video.example/cover/1.jpg';
const week = creatorScript('channels', 7);

const ok = (data) => ({ json: { errCode: 0, data } });
const series = (count, value = (at) => at + 1) => Array.from({ length: count }, (_, at) => value(at));
const work = (at, changes = {}) => ({
  objectId: `obj-${at}`,
  createTime: midnight(WEEK[at % 7]) / 1000 + 3600,
  desc: { description: `作品 ${at}`, media: [{ coverUrl: at === 0 ? COVER : 'http://finder.video.example/cover/x.jpg' }] },
  readCount: 10 * at,
  likeCount: '3',
  favCount: null,
  ...changes,
});
// The works list answered page by page.
const postPages = (works) => (request) => {
  const { currentPage, pageSize } = request.body.data;
  return ok({ totalCount: works.length, list: works.slice((currentPage - 1) * pageSize, currentPage * pageSize) });
};

function answerAll(fixtures, days, changes = {}) {
  const answers = {
    auth: ok({ finderUser: { finderUsername: 'v2_finder@fixture', nickname: ' 岚禾视频号 ', fansCount: 999 } }),
    new_post_total_data: ok({ totalData: { browse: series(days), like: series(days, () => '2'), fav: series(days, () => 0), forwardAggregation: series(days, () => 1) } }),
    fans_trend: ok({ add: series(days, () => 3), netAdd: series(days, () => 2), reduce: series(days, () => 1), total: series(days, (at) => 100 + at) }),
    post_list: postPages(Array.from({ length: 12 }, (_, at) => work(at))),
    ...changes,
  };
  for (const [name, answer] of Object.entries(answers)) {
    fixtures.answer(HOST, name === 'auth' ? AUTH : STATISTIC + name, answer);
  }
}

scriptSuite('WeChat Channels reader', { host: HOST, title: '视频号助手' }, (browser) => {

  function read(changes, use, { days = 7, time = NOW } = {}) {
    answerAll(browser.fixtures, days, changes);
    return browser.withPage(PAGE, async (page) => use(await page.watch(creatorScript('channels', days)), page), { time });
  }

  test('reads the week: series, totals, follower total and works with covers', async () => {
    await read(undefined, async (answer) => {
      assert.equal(answer.status, 'complete');
      assert.equal(answer.accountId, 'v2_finder@fixture');
      assert.equal(answer.name, '岚禾视频号');
      assert.equal(answer.period, '2026-03-25 至 2026-03-31');
      const { snapshot } = answer;
      assert.equal(snapshot.url, PAGE);
      assert.equal(
        snapshot.text,
        ['观看数: 28', '点赞数: 14', '收藏数: 0', '分享数: 7', '新增关注: 21', '净涨粉: 14', '取消关注: 7', '粉丝总数: 106', '发布数: 12'].join('\n'),
      );
      assert.deepEqual(snapshot.tables.map((table) => table.headers.join('/')), [
        '日期/观看数', '日期/点赞数', '日期/收藏数', '日期/分享数', '日期/新增关注', '日期/净涨粉', '日期/取消关注', '日期/粉丝总数',
        '作品名称/发布时间/观看/点赞/收藏/评论/分享',
      ]);
      assert.deepEqual(snapshot.tables[0].rows, WEEK.map((day, at) => [day, String(at + 1)]));
      const works = snapshot.tables.at(-1);
      assert.equal(works.rows.length, 12);
      assert.deepEqual(works.rows[1], ['作品 1', WEEK[1], '10', '3', '', '', '']);
      assert.deepEqual(works.covers, [COVER, ...Array(11).fill('')]);
      const [first] = browser.fixtures.sent(HOST, `${STATISTIC}new_post_total_data`);
      assert.deepEqual(first.body, {
        data: { interval: 3, startTs: String(midnight(WEEK[0]) / 1000), endTs: String(midnight(WEEK[6]) / 1000) },
        timeout: 15000,
        retry: { count: 0 },
      });
      const pages = browser.fixtures.sent(HOST, `${STATISTIC}post_list`).map((request) => request.body.data);
      assert.deepEqual(pages.map((data) => data.currentPage), [1, 2]);
      assert.equal(pages[0].startTime, midnight(WEEK[0]) / 1000);
      assert.equal(pages[0].endTime, midnight('2026-04-01') / 1000 - 1);
    });
  });

  // Shanghai days: the UTC date lags behind at 00:30 in Shanghai, and a month ends between them.
  const DAYS = [
    { time: Date.UTC(2026, 2, 31, 15, 59), days: 7, period: '2026-03-24 至 2026-03-30' },
    { time: NOW, days: 30, period: '2026-03-02 至 2026-03-31' },
    { time: Date.UTC(2026, 1, 28, 16, 30), days: 7, period: '2026-02-22 至 2026-02-28' },
  ];
  for (const item of DAYS) {
    test(`at ${new Date(item.time).toISOString()} the ${item.days} days are ${item.period}`, async () => {
      await read({ post_list: ok({ totalCount: 0, list: [] }) }, async (answer) => {
        assert.equal(answer.status, 'complete');
        assert.equal(answer.period, item.period);
        const days = answer.snapshot.tables[0].rows.map(([day]) => day);
        assert.equal(days.length, item.days);
        assert.equal(`${days[0]} 至 ${days.at(-1)}`, item.period);
      }, item);
    });
  }

  const FAILURES = [
    { name: 'a browse list of 7 values for 30 days', days: 30, changes: { new_post_total_data: ok({ totalData: { browse: series(7) } }) }, status: 'sync_format', phase: 'overview' },
    { name: 'a null series value', changes: { new_post_total_data: ok({ totalData: { browse: [1, 2, null, 4, 5, 6, 7] } }) }, status: 'sync_format', phase: 'overview' },
    { name: 'an error code on the fans trend', changes: { fans_trend: { json: { errCode: -1 } } }, status: 'sync_failed', phase: 'overview', responseCode: -1 },
    { name: '201 works', changes: { post_list: postPages(Array.from({ length: 201 }, (_, at) => work(at))) }, status: 'sync_limit', phase: 'works' },
    { name: 'a work of the day before the first day', changes: { post_list: postPages([work(0, { createTime: midnight('2026-03-24') / 1000 })]) }, status: 'sync_format', phase: 'works' },
    { name: 'a work id seen twice', changes: { post_list: postPages([work(1), work(1)]) }, status: 'sync_format', phase: 'works' },
    { name: 'a profile without a name', changes: { auth: ok({ finderUser: { finderUsername: 'x', nickname: ' ' } }) }, status: 'sync_format', phase: 'profile' },
    { name: 'no reply', changes: { auth: { json: null } }, status: 'sync_limit', phase: 'profile' },
    { name: 'a reply without data', changes: { new_post_total_data: { json: { errCode: 0 } } }, status: 'sync_format', phase: 'overview' },
    {
      name: 'another account at the identity check',
      changes: { auth: (_, count) => ok({ finderUser: { finderUsername: count === 1 ? 'a' : 'b', nickname: 'n' } }) },
      status: 'login',
      phase: 'identity',
    },
  ];
  for (const item of FAILURES) {
    test(`fails on ${item.name}`, async () => {
      await read(item.changes, (answer, page) => assertFailed(page, answer, item, creatorScript('channels', item.days ?? 7)), { days: item.days ?? 7 });
    });
  }

  test('works without covers, a missing like series, and the follower total from the profile', async () => {
    const changes = {
      new_post_total_data: ok({ totalData: { browse: series(7) } }),
      fans_trend: ok({ add: series(7) }),
      post_list: postPages([work(1), work(2, { desc: { description: '' } })]),
    };
    await read(changes, async (answer) => {
      assert.equal(answer.status, 'complete');
      assert.equal(answer.snapshot.text, ['观看数: 28', '新增关注: 28', '粉丝总数: 999', '发布数: 2'].join('\n'));
      const works = answer.snapshot.tables.at(-1);
      assert.equal('covers' in works, false);
      assert.equal(works.rows[1][0], '');
    });
    const withoutFans = { ...changes, auth: ok({ finderUser: { finderUsername: 'x', nickname: 'n' } }) };
    await read(withoutFans, async (answer) => {
      assert.ok(!answer.snapshot.text.includes('粉丝总数'));
    });
  });

  test('200 works are read in 20 pages of 10', async () => {
    await read({ post_list: postPages(Array.from({ length: 200 }, (_, at) => work(at))) }, async (answer) => {
      assert.equal(answer.status, 'complete');
      assert.equal(answer.snapshot.tables.at(-1).rows.length, 200);
      assert.ok(answer.snapshot.text.endsWith('\n发布数: 200'));
      assert.equal(browser.fixtures.sent(HOST, `${STATISTIC}post_list`).length, 20);
    });
  });

  test('a request past 16 s fails the read', async () => {
    answerAll(browser.fixtures, 7, { fans_trend: { hang: true } });
    await assertTimesOut(browser, PAGE, week, 'overview', 16_000);
  });

  test('page checks: another origin, a signed-out store, the wrapper without days', async () => {
    await browser.withPage('https://example.com/', async (page) => {
      await page.page.evaluate(() => {
        window.__kelvantoAnalyticsSync = { status: 'sync_limit', phase: 'works' };
      });
      assert.deepEqual(await page.run(week), { status: 'unsupported' });
      assert.deepEqual(await page.slot(), { status: 'sync_limit', phase: 'works' });
    });
    browser.fixtures.page(HOST, { config: { signedOut: true } });
    await browser.withPage(PAGE, async (page) => {
      await page.page.evaluate(() => {
        window.__kelvantoAnalyticsSync = { status: 'sync_limit', phase: 'works' };
      });
      assert.deepEqual(await page.run(week), { status: 'login' });
      assert.equal(await page.slot(), 'absent');
    });
    // Called without days, the script reads 7.
    browser.fixtures.page(HOST, {});
    answerAll(browser.fixtures, 7);
    await browser.withPage(PAGE, async (page) => {
      const answer = await page.watch(creatorScript('channels', ''));
      assert.equal(answer.period, '2026-03-25 至 2026-03-31');
    });
  });
});
