// The Marketing center against the real stand-in in Chromium: every page of its navigation opens
// with content, a goal is saved, a refresh's figures and a sign-out are read back from the service,
// a paid-media report is imported through its preview, and a conversation's works are exported as
// one ZIP through the desktop's save calls.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import path from 'node:path';
import { openPage, repo, serviceForSuite } from './harness.mjs';

const shots = process.env.KELVANTO_SCREENSHOTS ?? path.join(repo, 'docs/screenshots');

// The account key of the stand-in's signed-in demo account.
const ACCOUNT = 'local-demo';

const TASKS = [
  { id: 'mk-spring-launch', key: 'workbench-image', title: 'Spring launch', group: 'production', projectId: 'marketing-fixture', sources: ['Product: 城市早知道'], createdAt: '2026-03-02T09:00:00Z', adopted: [] },
  { id: 'mk-video-analysis', key: 'workbench-video', title: 'Reference video analysis', group: 'planning', projectId: 'marketing-fixture', sources: ['Reference: https://www.example.com/v/1'], createdAt: '2026-03-03T09:00:00Z', adopted: [] },
];

// The center's record as an earlier session of the page would have stored it.
async function seedStore(page) {
  await page.evaluate(
    ({ account, tasks }) =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open('kelvanto-marketing-v1', 3);
        open.onupgradeneeded = () => {
          for (const name of ['accounts', 'device', 'users', 'operations']) open.result.createObjectStore(name);
        };
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const tx = open.result.transaction('users', 'readwrite');
          tx.objectStore('users').put(
            {
              brand: { name: '岚禾电视台', business: '地方新闻与生活服务', tone: '亲切、可信' },
              products: [{ id: 'p1', kind: 'product', name: '城市早知道', model: '早间新闻', facts: '每天 7:00 直播', images: [], history: [] }],
              tasks,
              drafts: {},
            },
            account,
          );
          tx.oncomplete = () => {
            open.result.close();
            resolve();
          };
          tx.onerror = () => reject(tx.error);
        };
      }),
    { account: ACCOUNT, tasks: TASKS },
  );
}

// Saves through the desktop: a receipt, pieces and a path; every piece is kept for the test.
async function recordSaves(page) {
  await page.addInitScript(() => {
    const base = window.__KELVANTO_BRIDGE__.invoke;
    window.__saved = { name: null, bytes: [] };
    window.__KELVANTO_BRIDGE__.invoke = async (name, args) => {
      if (name === 'begin_video_export') {
        window.__saved.name = args.name;
        return 'receipt-1';
      }
      if (name === 'append_video_export') {
        window.__saved.bytes.push(...Array.from(args.bytes));
        return null;
      }
      if (name === 'finish_video_export') return `/home/demo/Downloads/${window.__saved.name}`;
      return base(name, args);
    };
  });
}

async function openCenter(page, server) {
  await page.goto(server.origin);
  await page.getByRole('button', { name: 'Marketing center' }).first().waitFor();
  await seedStore(page);
  await page.getByRole('button', { name: 'Marketing center' }).first().click();
  await page.locator('.mkt-nav-item:not([disabled])').first().waitFor();
}

async function go(page, label) {
  await page.locator('.mkt-nav').getByRole('button', { name: label, exact: true }).click();
  await page.locator('.mkt-main h1', { hasText: label }).waitFor();
}

describe('Marketing center', () => {

  const stack = serviceForSuite();

  it('opens every page of its navigation with content', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await openCenter(page, stack.server);
      // What each page shows once its data has arrived.
      const pages = [
        ['Marketing overview', '.mkt-tile-value'],
        ['Task management', '[data-task="mk-spring-launch"]'],
        ['Operating goals', '[data-goal="短视频播放量"]'],
        ['Operating profiles', 'text=岚禾电视台 · 抖音'],
        ['Competitor research', 'text=江畔卫视'],
        ['Content planning', 'text=主持人幕后图文'],
        ['Review archive', 'text=Confirmed snapshots'],
        ['Content workbench', 'text=Start a separate project'],
        ['Media production', 'text=Import an authorized presenter in this project before starting production.'],
        ['Marketing works', '[data-work="poster-spring"]'],
        ['Social accounts', '[data-platform="douyin"] .mkt-metric'],
        ['Store analytics', '[data-platform="taobao"] .mkt-metric'],
        ['Paid media', 'text=No advertising connector is configured. Import an authorized CSV or Excel report.'],
        ['Capture history', '.vrow-title >> text=岚禾优选旗舰店'],
        ['Brand and products', '[data-asset="城市早知道"]'],
        ['Presenters', 'text=Add presenter'],
        ['Materials', 'text=Add material'],
      ];
      for (const [label, content] of pages) {
        await go(page, label);
        await page.locator('.mkt-main').locator(content).first().waitFor({ timeout: 15_000 });
      }

      // The history rule: a goal saved twice shows once with its later figures; an archived plan is gone.
      await go(page, 'Operating goals');
      assert.equal(await page.locator('[data-goal="短视频播放量"]').count(), 1);
      assert.match(await page.locator('[data-goal="短视频播放量"]').innerText(), /182,000/);
      await go(page, 'Content planning');
      assert.equal(await page.getByText('已取消的直播预热').count(), 0);

      // Search reaches records, tasks and assets.
      const search = page.getByRole('textbox', { name: 'Search a goal, plan, profile, competitor, review, material or task' });
      await search.fill('江畔');
      await page.locator('.mkt-result', { hasText: '江畔卫视' }).waitFor();
      await search.fill('no such thing');
      await page.getByText('No matching records').waitFor();
      await search.fill('');

      await go(page, 'Marketing overview');
      await page.screenshot({ path: path.join(shots, 'marketing-overview.png') });
      await go(page, 'Social accounts');
      await page.locator('[data-platform="xiaohongshu"] .mkt-metric').first().waitFor();
      await page.screenshot({ path: path.join(shots, 'marketing-analytics.png') });
      // In the smallest window each account's card stays inside the page.
      await page.setViewportSize({ width: 980, height: 640 });
      const outside = await page.evaluate(() => {
        const main = document.querySelector('.mkt-main');
        const edge = main.getBoundingClientRect().right - parseFloat(getComputedStyle(main).paddingRight);
        return [...document.querySelectorAll('.mkt-platform')].filter((card) => card.getBoundingClientRect().right > edge + 0.5).length;
      });
      assert.equal(outside, 0);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('gives a competitor\'s evidence the card\'s width in the smallest window, its actions below', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await page.setViewportSize({ width: 980, height: 640 });
      await openCenter(page, stack.server);
      await go(page, 'Competitor research');
      const card = page.locator('.mkt-competitor').first();
      await card.locator('.mkt-evidence').waitFor();
      const [main, whole] = await card.evaluate((el) => [el.querySelector('.vrow-main').getBoundingClientRect().width, el.getBoundingClientRect().width]);
      assert.ok(main > whole * 0.8, `the evidence takes ${Math.round(main)} of ${Math.round(whole)} px`);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('saves a goal and refuses a competitor link that is neither an address nor an ASIN', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await openCenter(page, stack.server);
      await go(page, 'Operating goals');
      const form = page.locator('.vform', { hasText: 'Record a goal' });
      await form.getByLabel('Goal').fill('周末档播放量');
      await form.getByLabel('Target').fill('80000');
      const saved = page.waitForRequest((r) => r.url().endsWith('/v1/marketing/operations') && r.method() === 'POST');
      await form.getByRole('button', { name: 'Save goal' }).click();
      await page.locator('[data-goal="周末档播放量"]').waitFor();
      // Read back as the account that saved it: the service keeps each account's records apart.
      const user = (await saved).headers()['x-kelvanto-user'] ?? '';
      const answer = await stack.standIn.get('/v1/marketing/operations', { 'X-Kelvanto-User': user });
      assert.ok(answer.body.records.some((r) => r.kind === 'goal' && r.title === '周末档播放量' && r.target === 80000));

      // A competitor link that is neither http(s) nor an ASIN is refused before anything is saved.
      await go(page, 'Competitor research');
      const competitor = page.locator('.vform', { hasText: 'Add a competitor' });
      await competitor.getByLabel('Name', { exact: true }).fill('海湾频道');
      await competitor.getByLabel('Public link').fill('ftp://example.com/x');
      await competitor.getByRole('button', { name: 'Add competitor' }).click();
      await page.getByText('Enter a public HTTP link or a 10-character ASIN.').waitFor();
      assert.equal(await page.getByText('海湾频道').count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('shows a refresh’s figures and a sign-out as the service keeps them', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      // The desktop's part: it hands the platform's figures and the sign-out to the service, as
      // the native browser does, and answers the page as it would.
      await page.addInitScript(() => {
        const base = window.__KELVANTO_BRIDGE__.invoke;
        // As the desktop posts: for the account the page asked as (its user header).
        let identity = '';
        const post = async (body) => {
          const answer = await fetch(`${window.__KELVANTO_HTTP__}/v1/marketing/analytics`, {
            method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Kelvanto-Token': window.__KELVANTO_API_TOKEN__, 'X-Kelvanto-User': identity }, body: JSON.stringify(body),
          });
          return answer.json();
        };
        const day = (back) => new Date(Date.now() - back * 86_400_000).toISOString().slice(0, 10);
        const period = (days, views) => ({ name: '岚禾电视台', period: `${day(days - 1)} 至 ${day(0)}`, snapshot: { text: `观看数: ${views}` } });
        window.__KELVANTO_BRIDGE__.invoke = async (name, args) => {
          if (name !== 'marketing_browser') return base(name, args);
          const { action, platform } = args.request;
          identity = args.request.identity;
          if (action === 'open') window.__platform = platform;
          if (action === 'sync_periods') {
            const kept = await post({ action: 'capture-periods', platform: window.__platform, captures: [period(7, 4321), period(30, 98765)] });
            return { ok: true, captures: kept.captures };
          }
          if (action === 'sign_out') await post({ action: 'sign-out', platform });
          return { ok: true };
        };
      });
      await openCenter(page, stack.server);
      await go(page, 'Social accounts');
      const douyin = page.locator('[data-platform="douyin"]');
      await douyin.locator('.mkt-metric').first().waitFor();
      await douyin.getByRole('button', { name: 'Refresh data' }).click();
      await page.getByText(/^Synchronized 岚禾电视台: Views 4,321/).waitFor();
      // Read back from the service, not the figures it held before.
      await douyin.locator('.mkt-metric', { hasText: 'Views' }).getByText('4,321').waitFor();
      await page.locator('.mkt-head').getByRole('button', { name: 'Last 30 days' }).click();
      await douyin.locator('.mkt-metric', { hasText: 'Views' }).getByText('98,765').waitFor();

      await douyin.getByRole('button', { name: 'Sign out' }).click();
      await page.getByText('Signed out of 抖音.').waitFor();
      await douyin.getByRole('button', { name: 'Sign out' }).waitFor({ state: 'detached' });
      // Another visit reads the same from the service.
      await go(page, 'Marketing overview');
      await go(page, 'Social accounts');
      await douyin.locator('.mkt-metric', { hasText: 'Views' }).getByText('4,321').waitFor();
      assert.equal(await douyin.getByRole('button', { name: 'Sign out' }).count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('imports a paid-media CSV through its preview', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await openCenter(page, stack.server);
      await go(page, 'Paid media');
      const csv = ['日期,广告计划,消耗,成交金额,点击', '2026-03-01,早间新闻推广,100,250,40', '2026-03-05,早间新闻推广,100,420,55', '2026-03-06,早间新闻推广,abc,1,1'].join('\n');
      await page.getByLabel('Import report').setInputFiles({ name: 'ads.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
      const preview = page.getByRole('region', { name: 'Import preview' });
      await preview.waitFor();
      // Columns are found by their titles and can be mapped again by hand.
      assert.equal(await preview.getByLabel('Column for Spend').evaluate((select) => select.selectedOptions[0].textContent), '消耗');
      assert.match(await preview.innerText(), /3 rows, 1 invalid/);
      assert.equal(await preview.locator('tr.invalid').count(), 1);
      // The platform the spend was on is named before anything is imported; it stays for the next report.
      await preview.getByLabel('Ad platform or account').fill('巨量引擎');
      await preview.getByRole('button', { name: 'Import valid rows' }).click();
      // The preview's own table also lists the campaign until the import lands, so read the
      // performance section's table only.
      const table = page.locator('section', { has: page.getByRole('heading', { name: 'Campaign performance' }) }).locator('table');
      await table.locator('td', { hasText: '早间新闻推广' }).waitFor();
      await preview.waitFor({ state: 'detached' });
      assert.match(await table.innerText(), /2\.50[\s\S]*4\.20[\s\S]*\+1\.70/);

      // Two header rows are refused with the limits sentence.
      await page.getByLabel('Import report').setInputFiles({ name: 'two.csv', mimeType: 'text/csv', buffer: Buffer.from(`投放报表,,,\n${csv}`) });
      await page.getByText('Report must contain one header row and up to 1,500 data rows (8 MiB maximum).').last().waitFor();

      // A GBK export whose titles no alias knows: its columns are mapped by hand, and the same
      // file imported again is recognised.
      const gbk = { name: 'ocean.csv', mimeType: 'text/csv', buffer: Buffer.from('c8d5c6da2ccdc6b9e3b5a5d4aa2cd5cbbba7cffbbac42cbbd8bfee0a323032362d30332d30322ccee7bce4bee7b3a1cdc6b9e32c38302c3230300a', 'hex') };
      await page.getByLabel('Import report').setInputFiles(gbk);
      for (const [field, title] of [['Campaign', '推广单元'], ['Spend', '账户消耗'], ['Revenue', '回款']]) {
        await preview.getByLabel(`Column for ${field}`).selectOption({ label: title });
      }
      await preview.getByText('1 rows, 0 invalid').waitFor();
      await preview.getByRole('button', { name: 'Import valid rows' }).click();
      await table.locator('td', { hasText: '午间剧场推广' }).waitFor();
      await page.getByLabel('Import report').setInputFiles(gbk);
      await preview.getByText(/This report was imported on \d{4}-\d{2}-\d{2}\. Importing it again replaces that import\./).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('follows a video task from its intake to a delivered plan, and answers and archives on the works', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      // The desktop's video picker cannot open.
      await page.addInitScript(() => {
        const base = window.__KELVANTO_BRIDGE__.invoke;
        window.__KELVANTO_BRIDGE__.invoke = async (name, args) => (name === 'plugin:dialog|open' ? Promise.reject('dialog unavailable') : base(name, args));
      });
      await openCenter(page, stack.server);

      // A pasted reference video that is not a local MP4 or MOV is refused before anything starts.
      await go(page, 'Content workbench');
      await page.getByRole('button', { name: 'Video storyboards' }).click();
      // In the smallest window the picker's failure is said where the user is looking.
      await page.setViewportSize({ width: 980, height: 640 });
      await page.getByRole('button', { name: 'Choose video' }).click();
      const pickerFailed = page.getByRole('alert').filter({ hasText: 'Could not open the video picker. Paste the full local video path or try again.' });
      await pickerFailed.waitFor();
      assert.ok(await pickerFailed.evaluate((el) => { const r = el.getBoundingClientRect(); return r.top >= 0 && r.bottom <= window.innerHeight; }));
      await page.setViewportSize({ width: 1360, height: 900 });
      await page.getByLabel('Reference video', { exact: true }).fill('/home/demo/clip.avi');
      await page.getByRole('button', { name: 'Start task' }).click();
      await page.getByRole('alert').filter({ hasText: 'Choose a local MP4 or MOV video.' }).waitFor();
      await page.getByLabel('Reference video', { exact: true }).fill('');

      await go(page, 'Media production');
      const intake = page.getByRole('region', { name: 'Short-video intake' });
      await intake.getByLabel('Title', { exact: true }).fill('早间新闻预告');
      await intake.getByLabel('Brief').fill('30 秒介绍节目亮点');
      await intake.getByRole('button', { name: 'Submit intake' }).click();
      const preflight = intake.getByRole('group', { name: 'Preflight' });
      await preflight.getByText('Quote: 120 credits for 30 seconds').waitFor();
      await preflight.getByRole('button', { name: 'Confirm quote and start' }).click();
      const progress = preflight.getByRole('status', { name: 'Plan progress' });
      await progress.getByText('Delivered').waitFor();
      assert.match(await progress.innerText(), /100%/);
      await page.screenshot({ path: path.join(shots, 'marketing-intake.png') });

      await go(page, 'Marketing works');
      const card = page.locator('[data-works-task="mk-spring-launch"]');
      assert.match(await card.getByRole('list', { name: 'Film map' }).innerText(), /开场航拍[\s\S]*主持人出镜/);
      const question = card.getByRole('group', { name: 'The assistant is asking' });
      await question.getByRole('button', { name: 'douyin' }).click();
      await card.getByText('Answer sent. The task continues in its conversation.').waitFor();

      const poster = card.locator('[data-work="poster-spring"]');
      await poster.getByRole('button', { name: 'Historical versions (2)' }).click();
      await poster.getByRole('button', { name: 'Review and archive poster' }).click();
      await poster.getByText('1080 × 1440').waitFor();
      await poster.getByLabel('Copy').fill('每天 7:00 直播');
      await poster.getByRole('button', { name: 'Confirm and archive' }).click();
      await poster.getByText(/Poster archived as version \d+\./).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('exports a conversation’s works as one ZIP through the desktop save', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await recordSaves(page);
      await openCenter(page, stack.server);
      await go(page, 'Marketing works');
      const card = page.locator('[data-works-task="mk-spring-launch"]');
      await card.locator('[data-work="poster-spring"]').waitFor();
      await card.locator('[data-work="poster-spring"]').getByRole('button', { name: 'Historical versions (2)' }).click();
      await page.screenshot({ path: path.join(shots, 'marketing-works.png') });
      await card.getByRole('button', { name: 'Export all works' }).click();
      await card.getByText('Saved to /home/demo/Downloads/Spring launch.zip').waitFor();
      const saved = await page.evaluate(() => window.__saved);
      assert.equal(saved.name, 'Spring launch.zip');
      assert.deepEqual(saved.bytes.slice(0, 4), [0x50, 0x4b, 0x03, 0x04]);
      assert.ok(saved.bytes.length > 300);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
});
