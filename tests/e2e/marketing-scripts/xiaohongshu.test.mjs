// The Xiaohongshu reader in Chromium: the creator page's client, found through its loader.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { assertFailed, assertTimesOut, creatorScript, DAY_MS, midnight, scriptSuite, WEEK } from './harness.mjs';

const HOST = 'creator.xiaohongshu.com';
const PAGE = `https://${HOST}/statistics/account/v2`;
const DASHBOARD = '<a href="/statistics/account/v2">账号数据</a>';
const P = {
  profile: '/api/galaxy/creator/home/personal_info',
  base: '/api/galaxy/v2/creator/datacenter/account/base',
  notes: '/api/galaxy/creator/datacenter/note/analyze/list',
};
const COVER = 'https://sns-img.xhscdn.example/cover.jpg';
const week = creatorScript('xiaohongshu', 7);

const ok = (data) => ({ json: { code: 0, success: true, data } });
const note = (at, changes = {}) => ({
  title: `笔记 ${at}`,
  postTime: midnight(WEEK[at % 7]) + 3_600_000,
  coverUrl: at === 0 ? COVER : '',
  impCount: 100,
  readCount: '50',
  coverClickRate: 0.052,
  viewTimeAvg: 30,
  ...changes,
});
const notePages = (notes) => (request) => {
  const page = Number(request.query.page_num);
  return ok({ total: notes.length, noteInfos: notes.slice((page - 1) * 10, page * 10) });
};
// Period figures over the days from `first` to `last`.
const figures = (first, last, changes = {}) => {
  const days = [];
  for (let at = midnight(first); at <= midnight(last); at += DAY_MS) days.push({ date: at, count: 10 });
  return {
    beginTime: midnight(first),
    endTime: midnight(last) + 1000,
    viewCount: 70,
    viewList: days,
    coverClickRate: 5.2,
    avgViewTime: 12.5,
    publishNoteNum: 2,
    ...changes,
  };
};

function answerAll(fixtures, changes = {}) {
  const answers = {
    profile: ok({ redNum: 'xhs-1', nickname: ' 岚禾薯 ', fansCount: 50, fans: '51', favedCount: 9 }),
    base: ok({ seven: figures(WEEK[0], WEEK[6]), thirty: figures('2026-03-02', WEEK[6]) }),
    notes: notePages([note(0), note(1)]),
    ...changes,
  };
  for (const [name, answer] of Object.entries(answers)) fixtures.answer(HOST, P[name], answer);
}

scriptSuite('Xiaohongshu reader', { host: HOST, title: '小红书创作服务平台', body: DASHBOARD }, (browser) => {

  function read(changes, use, { days = 7 } = {}) {
    answerAll(browser.fixtures, changes);
    return browser.withPage(PAGE, async (page) => use(await page.watch(creatorScript('xiaohongshu', days)), page));
  }

  test('reads the account figures, the profile lines and the notes', async () => {
    await read(undefined, async (answer) => {
      assert.equal(answer.status, 'complete');
      assert.equal(answer.accountId, 'xhs-1');
      assert.equal(answer.name, '岚禾薯');
      assert.equal(answer.period, '2026-03-25 至 2026-03-31');
      assert.deepEqual(answer.snapshot, {
        url: PAGE,
        title: '小红书创作服务平台',
        text: ['观看数: 70', '发布数: 2', '封面点击率: 5.2%', '平均观看时长: 12.5秒', '粉丝总数: 50', '粉丝总数: 51', '获赞与收藏: 9'].join('\n'),
        tables: [
          { headers: ['日期', '观看数'], rows: WEEK.map((day) => [day, '10']) },
          {
            headers: ['作品名称', '发布时间', '曝光', '观看', '封面点击率', '点赞', '评论', '收藏', '涨粉', '分享', '人均观看时长', '弹幕'],
            rows: [0, 1].map((at) => [`笔记 ${at}`, WEEK[at], '100', '50', '5.20%', '', '', '', '', '', '30秒', '']),
            covers: [COVER, ''],
          },
        ],
        synchronized: true,
      });
      const [request] = browser.fixtures.sent(HOST, P.notes);
      assert.deepEqual(request.query, {
        page_num: '1',
        page_size: '10',
        type: '0',
        post_begin_time: String(midnight(WEEK[0])),
        post_end_time: String(midnight('2026-04-01') - 1000),
      });
      assert.deepEqual(JSON.parse(request.headers['x-options']), { transform: false, extractData: false, timeout: 15000 });
      // The profile, the figures, one page of notes and the identity check.
      assert.equal(browser.fixtures.requests.length, 4);
    });
  });

  test('snake-case fields and 30 days of platform figures 29 days apart', async () => {
    const thirty = figures('2026-03-02', WEEK[6]);
    const snake = { begin_time: thirty.beginTime, end_time: thirty.endTime, view_count: 300, view_list: thirty.viewList, publish_note_num: '0' };
    const changes = {
      profile: ok({ red_num: 7, name: 'only name' }),
      base: ok({ thirty: snake }),
      notes: ok({ result: { success: true, code: 0 } }),
    };
    await read(changes, async (answer) => {
      assert.equal(answer.status, 'complete');
      assert.equal(answer.accountId, '7');
      assert.equal(answer.name, 'only name');
      assert.equal(answer.period, '2026-03-02 至 2026-03-31');
      assert.equal(answer.snapshot.text, '观看数: 300\n发布数: 0');
      assert.equal(answer.snapshot.tables.length, 1);
      assert.equal(answer.snapshot.tables[0].rows.length, 30);
    }, { days: 30 });
  });

  const FAILURES = [
    { name: '30 days of figures 28 days apart', days: 30, changes: { base: ok({ thirty: figures('2026-03-03', WEEK[6]) }) }, status: 'sync_format', phase: 'overview' },
    { name: 'figures without a view list', changes: { base: ok({ seven: figures(WEEK[0], WEEK[6], { viewList: null }) }) }, status: 'sync_format', phase: 'overview' },
    { name: 'a total of 201 notes', changes: { notes: ok({ total: 201, noteInfos: [] }) }, status: 'sync_limit', phase: 'works' },
    { name: 'a page of 11 notes', changes: { notes: ok({ total: 12, noteInfos: Array.from({ length: 11 }, (_, at) => note(at)) }) }, status: 'sync_format', phase: 'works' },
    { name: 'a note after the last day', changes: { notes: notePages([note(0, { postTime: midnight('2026-04-01') })]) }, status: 'sync_format', phase: 'works' },
    { name: 'an empty page before the total', changes: { notes: ok({ total: 3, noteInfos: [] }) }, status: 'sync_format', phase: 'works' },
    { name: 'HTTP 401', changes: { base: { status: 401, json: { code: -100 } } }, status: 'sync_failed', phase: 'overview', httpStatus: 401, responseCode: -100 },
    { name: 'a failure code', changes: { base: { json: { code: 9, success: false } } }, status: 'sync_failed', phase: 'overview', responseCode: 9 },
    { name: 'a failed result inside the data', changes: { notes: ok({ result: { success: false, code: 5 } }) }, status: 'sync_failed', phase: 'works', responseCode: 5 },
    { name: 'a result of the wrong form', changes: { notes: ok({ result: { success: 'yes', code: 0 } }) }, status: 'sync_format', phase: 'works' },
    { name: 'a reply without data', changes: { profile: { json: { code: 0 } } }, status: 'sync_format', phase: 'profile' },
    { name: 'a profile without an account id', changes: { profile: ok({ redNum: '', nickname: 'n' }) }, status: 'sync_format', phase: 'profile' },
    {
      name: 'an account id that turns from a number into text',
      changes: { profile: (_, count) => ok({ redNum: count === 1 ? 42 : '42', nickname: 'n' }) },
      status: 'login',
      phase: 'identity',
    },
  ];
  for (const item of FAILURES) {
    test(`fails on ${item.name}`, async () => {
      await read(item.changes, (answer, page) => assertFailed(page, answer, item, creatorScript('xiaohongshu', item.days ?? 7)), { days: item.days ?? 7 });
    });
  }

  test('a request past 16 s fails the read', async () => {
    answerAll(browser.fixtures, { notes: { hang: true } });
    await assertTimesOut(browser, PAGE, week, 'works', 16_000);
  });

  test('page checks: origin, login pages, dashboards and the loader', async () => {
    await browser.withPage('https://example.com/statistics/account/v2', async (page) => {
      assert.deepEqual(await page.run(week), { status: 'unsupported' });
    });
    const pages = [
      ['/login', DASHBOARD, { status: 'login' }],
      ['/new/home', '<p>APP\n 扫一扫登录</p>', { status: 'login' }],
      ['/new/home', '<p>短信登录</p>', { status: 'login' }],
    ];
    for (const [pathname, body, expected] of pages) {
      browser.fixtures.page(HOST, { body, config: { noLoader: true } });
      await browser.withPage(`https://${HOST}${pathname}`, async (page) => {
        await page.page.evaluate(() => {
          window.__kelvantoAnalyticsSync = { status: 'sync_limit', phase: 'works' };
        });
        assert.deepEqual(await page.run(week), expected, body);
        assert.equal(await page.slot(), 'absent');
      });
    }
    // A dashboard text with a login word elsewhere on it is no login page; without a loader (or
    // without the client module) the reader waits on every poll.
    for (const config of [{ noLoader: true }, { noModule: true }]) {
      browser.fixtures.page(HOST, { body: '<h1>账号概览</h1><p>扫码登录</p>', config });
      await browser.withPage(PAGE, async (page) => {
        assert.deepEqual(await page.run(week), { status: 'running', phase: 'page' });
        assert.deepEqual(await page.run(week), { status: 'running', phase: 'page' });
        assert.equal(await page.slot(), 'absent');
        if (config.noModule) assert.equal(await page.page.evaluate(() => window.webpackChunkugc.length), 1);
      });
    }
    assert.equal(browser.fixtures.requests.length, 0);
  });
});
