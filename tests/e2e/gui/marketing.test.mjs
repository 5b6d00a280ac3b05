// The marketing platform view in the real program: the page drives it through
// `marketing_browser` against imitated platform sites reached over HTTPS through the test proxy.
// The view sits over the page at the bounds asked for, stays on its platform's hosts, saves
// reports into a fresh report folder, captures and synchronizes into the service the program
// started, forgets its sign-in on sign-out, and a newer open cancels the session's queued work.
// The Marketing center's "Refresh data" goes the same way.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';

import { PlatformSite } from './lib/platform-site.mjs';
import { PRODUCT_NAME, Session, carriesPage, commandOf, descendantsOf, killWebProcesses, programEnv, waitForXState } from './lib/webdriver.mjs';
import { readerCases } from '../marketing-scripts/fixtures/reader-cases.mjs';

const IDENTITY = 'editor@lanhe';
const JD_HOST = 'sz.jd.com';
const JD_START = '/sz/view/indexs/index.html';
const BACKGROUND = '#c0307a';

let site;
let session;
let downloads;
before(async () => {
  site = await new PlatformSite().start();
  const env = { ...programEnv(), ...site.env };
  downloads = path.join(env.HOME, 'Downloads');
  mkdirSync(downloads);
  session = await Session.start({ env });
  await session.waitFor("return document.readyState === 'complete' && !!window.__KELVANTO_BRIDGE__");
  await waitForXState('viewable');
  await session.waitForHome();
});
after(async () => {
  if (session) await session.close();
  await site?.stop();
});

function call(action, view, extra = {}) {
  return session.invoke('marketing_browser', { request: { action, view_id: view, identity: IDENTITY, ...extra } });
}

async function open(platform, bounds = { x: 0, y: 0, width: 800, height: 600 }) {
  const view = randomUUID();
  assert.deepEqual(await call('open', view, { platform, bounds }), { ok: { ok: true } });
  return view;
}

// The bodies the service received, as sent.
function received() {
  const file = path.join(session.env.KELVANTO_STATE_DIR, 'harness', 'kelvanto', 'marketing-received.jsonl');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line).body);
}
const lastPosted = (action) => received().map((text) => ({ text, body: JSON.parse(text) })).findLast(({ body }) => body.action === action);

const sortedKeys = (value) =>
  Array.isArray(value)
    ? value.map(sortedKeys)
    : value && typeof value === 'object'
      ? Object.fromEntries(Object.keys(value).sort().map((key) => [key, sortedKeys(value[key])]))
      : value;

// Captures until the snapshot's address is `url`: the page may still be on its way there.
async function captureAt(view, url) {
  let snapshot;
  for (let attempt = 0; attempt < 100; attempt += 1) {
    const answer = await call('capture', view);
    assert.equal(answer.ok?.ok, true, JSON.stringify(answer));
    snapshot = lastPosted('capture').body.snapshot;
    if (snapshot.url === url) return snapshot;
    await sleep(100);
  }
  throw new Error(`the view stayed at ${snapshot?.url}, expected ${url}`);
}

const page = (title, body, script = '') => ({
  title,
  body: `<style>html, body { margin: 0; height: 100%; background: ${BACKGROUND}; }</style>${body}<script>${script}</script>`,
});

// Where on the screen the platform view's colour shows, through ImageMagick: [width, height, x, y].
function backgroundBox() {
  const shot = path.join(process.env.KELVANTO_E2E_TMP, 'marketing-screen.png');
  execFileSync('/usr/bin/import', ['-window', 'root', shot]);
  const box = execFileSync('/usr/bin/convert', [shot, '-fill', 'black', '+opaque', BACKGROUND, '-trim', '-format', '%w %h %X %Y', 'info:'], {
    encoding: 'utf8',
  });
  return box.trim().split(/\s+/).map(Number);
}

function windowOrigin() {
  const id = execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${PRODUCT_NAME}$`], { encoding: 'utf8' }).trim().split('\n')[0];
  const shell = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' });
  return [Number(/X=(\d+)/.exec(shell)[1]), Number(/Y=(\d+)/.exec(shell)[1])];
}

test('the platform view opens over the page at its bounds on the login page, and captures it', async () => {
  site.fixtures.reset();
  site.fixtures.page(JD_HOST, page('京东商智 登录', '<h1>请登录</h1><table><tr><th>指标</th><th>数值</th></tr><tr><td>访客数</td><td>1,204</td></tr></table>'));
  const view = await open('jd', { x: 40, y: 60, width: 500, height: 300 });
  const snapshot = await captureAt(view, `https://${JD_HOST}${JD_START}`);
  assert.equal(snapshot.title, '京东商智 登录');
  assert.deepEqual(snapshot.tables, [{ headers: ['指标', '数值'], rows: [['访客数', '1,204']] }]);
  const { text, body } = lastPosted('capture');
  assert.equal(text, JSON.stringify(sortedKeys(body)), 'the post is compact with its keys sorted');
  assert.equal(body.connection_id, 'connection-jd');

  const [x, y] = windowOrigin();
  let box;
  for (let attempt = 0; attempt < 50; attempt += 1) {
    box = backgroundBox();
    if (box[0] === 500) break;
    await sleep(100);
  }
  assert.deepEqual(box, [500, 300, x + 40, y + 60]);
  // Moved and clamped to the window by a layout.
  assert.deepEqual(await call('layout', view, { bounds: { x: 1200, y: 700, width: 500, height: 500 } }), { ok: { ok: true } });
  for (let attempt = 0; attempt < 50 && backgroundBox()[0] !== 160; attempt += 1) await sleep(100);
  assert.deepEqual(backgroundBox(), [160, 200, x + 1200, y + 700]);
  assert.deepEqual(await call('close', view), { ok: { ok: true } });
});

test('a page larger than the view stays within the bounds asked for', async () => {
  site.fixtures.reset();
  // Content wider and taller than the view (and than the window's rest) must scroll inside it.
  site.fixtures.page(JD_HOST, page('京东商智', '<div style="width: 1500px; height: 1200px"></div>'));
  const view = await open('jd', { x: 40, y: 60, width: 500, height: 300 });
  await captureAt(view, `https://${JD_HOST}${JD_START}`);
  const [x, y] = windowOrigin();
  for (let attempt = 0; attempt < 50 && backgroundBox()[0] !== 500; attempt += 1) await sleep(100);
  assert.deepEqual(backgroundBox(), [500, 300, x + 40, y + 60]);
  // Moved and made smaller, it keeps to the new bounds; the page it already laid out does not
  // stretch it to the window's edge.
  assert.deepEqual(await call('layout', view, { bounds: { x: 100, y: 80, width: 300, height: 200 } }), { ok: { ok: true } });
  for (let attempt = 0; attempt < 50 && backgroundBox()[0] !== 300; attempt += 1) await sleep(100);
  assert.deepEqual(backgroundBox(), [300, 200, x + 100, y + 80]);
  assert.deepEqual(await call('close', view), { ok: { ok: true } });
});

// Waits for `condition` at most a minute: a limit that only stops a hang on a loaded machine.
async function waitUntil(condition, timeoutMs = 60000) {
  for (const deadline = Date.now() + timeoutMs; !condition() && Date.now() < deadline; ) await sleep(50);
}

// The web processes below the program that do not carry the main page's bridge.
function viewProcesses() {
  const program = descendantsOf(session.driver.pid).find((p) => commandOf(p).endsWith('kelvanto-desktop'));
  return descendantsOf(program).filter((p) => commandOf(p).endsWith('WebKitWebProcess') && !carriesPage(p));
}

test('a platform view whose web process ends is loaded again in a new one', async () => {
  site.fixtures.reset();
  // Each load of the page has a title of its own.
  site.fixtures.page(JD_HOST, page('first', '<p>report</p>', 'document.title = `load ${performance.timeOrigin}`;'));
  const before = viewProcesses();
  const view = await open('jd');
  let snapshot = await captureAt(view, `https://${JD_HOST}${JD_START}`);
  const first = snapshot.title;
  assert.match(first, /^load /);
  const ended = viewProcesses().filter((p) => !before.includes(p));
  assert.ok(ended.length > 0, 'the view has a web process of its own');
  const posted = received().length;
  await killWebProcesses(ended);
  // Captured at once and on and on: none may take the empty document of the next process for the page.
  const deadline = Date.now() + 30000;
  for (;;) {
    const answer = await call('capture', view);
    snapshot = answer.ok?.ok ? lastPosted('capture').body.snapshot : null;
    if (snapshot && snapshot.title !== first && /^load /.test(snapshot.title)) break;
    assert.ok(Date.now() < deadline, `the view was not loaded again: ${JSON.stringify(answer)}`);
    await sleep(20);
  }
  const captured = received().slice(posted).map((text) => JSON.parse(text)).filter((body) => body.action === 'capture');
  assert.deepEqual([...new Set(captured.map((body) => body.snapshot.url))], [`https://${JD_HOST}${JD_START}`]);
  assert.deepEqual(await call('close', view), { ok: { ok: true } });
});

test('a platform view whose web process ends again soon after is left as it is, until the page reloads it', async () => {
  site.fixtures.reset();
  site.fixtures.page(JD_HOST, page('first', '<p>report</p>', 'document.title = `load ${performance.timeOrigin}`;'));
  const before = viewProcesses();
  const view = await open('jd');
  const titles = [(await captureAt(view, `https://${JD_HOST}${JD_START}`)).title];
  const first = viewProcesses().filter((p) => !before.includes(p));
  await killWebProcesses(first);
  // A loaded machine may take a while to start the new process: the limits here only stop a hang.
  for (const deadline = Date.now() + 60000; titles.length < 2 && Date.now() < deadline; ) {
    const answer = await call('capture', view);
    const title = answer.ok?.ok ? lastPosted('capture').body.snapshot.title : null;
    if (title && !titles.includes(title)) titles.push(title);
  }
  assert.equal(titles.length, 2, 'the view was loaded again');
  // Its reload has finished in the new process, which has told the program who it is.
  const second = viewProcesses().filter((p) => !before.includes(p) && !first.includes(p));
  assert.ok(second.length > 0, 'the reload has a web process of its own');
  await killWebProcesses(second);
  await waitUntil(() => !viewProcesses().some((p) => second.includes(p)));
  // Not loaded a third time: what is asked of it fails, and none of it waits for a page.
  assert.deepEqual(await call('capture', view), { error: { code: 'browser' } });
  assert.deepEqual(await call('sync', view), { error: { code: 'browser' } });
  assert.deepEqual(viewProcesses().filter((p) => !before.includes(p)), []);
  // The page's own reload brings it back.
  assert.deepEqual(await call('reload', view), { ok: { ok: true } });
  const again = await captureAt(view, `https://${JD_HOST}${JD_START}`);
  assert.match(again.title, /^load /);
  assert.ok(!titles.includes(again.title), 'loaded in a new document');
  assert.deepEqual(await call('close', view), { ok: { ok: true } });
});

test('a platform view whose web process ends again while its reload loads is brought back by the page', async () => {
  site.fixtures.reset();
  // The first two loads never finish: the image of each is held.
  site.fixtures.answer(JD_HOST, '/slow.png', (request, count) => (count <= 2 ? { hang: true } : { status: 404, text: '' }));
  site.fixtures.page(JD_HOST, page('slow', '<img src="/slow.png">', 'document.title = `load ${performance.timeOrigin}`;'), JD_START);
  const before = viewProcesses();
  const view = await open('jd');
  const heldFor = async (count) => {
    await waitUntil(() => site.fixtures.sent(JD_HOST, '/slow.png').length >= count);
    assert.equal(site.fixtures.sent(JD_HOST, '/slow.png').length, count);
  };
  await heldFor(1);
  const first = viewProcesses().filter((p) => !before.includes(p));
  await killWebProcesses(first);
  // The reload's process has asked for the image: it is well started, and its load runs on.
  await heldFor(2);
  await killWebProcesses(viewProcesses().filter((p) => !before.includes(p) && !first.includes(p)));
  await waitUntil(() => !viewProcesses().some((p) => !before.includes(p)));
  assert.deepEqual(await call('capture', view), { error: { code: 'browser' } });
  assert.deepEqual(await call('reload', view), { ok: { ok: true } });
  assert.match((await captureAt(view, `https://${JD_HOST}${JD_START}`)).title, /^load /);
  assert.deepEqual(await call('close', view), { ok: { ok: true } });
});

test('a platform page that answered a form is not sent the form again when its web process ends', async () => {
  site.fixtures.reset();
  site.fixtures.page(JD_HOST, page('plan', '<form method="post" action="/plan/create"><input name="budget" value="500"></form>', 'document.forms[0].submit();'), JD_START);
  site.fixtures.answer(JD_HOST, '/plan/create', (request, count) => ({
    body: `<!doctype html><title>plan ${count}</title><p>made</p>`,
    headers: { 'content-type': 'text/html; charset=utf-8' },
  }));
  const before = viewProcesses();
  const view = await open('jd');
  assert.equal((await captureAt(view, `https://${JD_HOST}/plan/create`)).title, 'plan 1');
  const ended = viewProcesses().filter((p) => !before.includes(p));
  await killWebProcesses(ended);
  // The view starts a new web process for it, and then waits for a page that does not come.
  let next = [];
  await waitUntil(() => (next = viewProcesses().filter((p) => !before.includes(p) && !ended.includes(p))).length > 0);
  assert.ok(next.length > 0, 'the view was loaded again in a new web process');
  // Its page has not come (the form is not sent again), so it reads as still loading.
  assert.deepEqual(await call('capture', view), { error: { code: 'page_loading' } });
  assert.deepEqual(site.fixtures.sent(JD_HOST, '/plan/create').map((request) => [request.method, request.body]), [['POST', 'budget=500']]);
  assert.deepEqual(await call('close', view), { ok: { ok: true } });
});

test('a host outside the platform is refused; its own hosts are not', async () => {
  site.fixtures.reset();
  site.fixtures.page(JD_HOST, page('start', '', "setTimeout(() => { location.href = '/next'; }, 300); location.href = 'https://example.com/';"), JD_START);
  site.fixtures.page(JD_HOST, page('next', '<p>next</p>'), '/next');
  site.fixtures.page('example.com', page('elsewhere', ''));
  const view = await open('jd');
  const snapshot = await captureAt(view, `https://${JD_HOST}/next`);
  assert.equal(snapshot.title, 'next');
  assert.equal(site.tunnels.includes('example.com'), false, 'the view never reached the refused host');
  await call('close', view);
});

test('a csv report lands in a fresh report folder; an exe is refused', async () => {
  site.fixtures.reset();
  const csv = '日期,访客数\n2026-12-12,15\n';
  site.fixtures.answer(JD_HOST, '/setup.exe', { body: 'MZ', headers: { 'content-type': 'application/octet-stream' } });
  site.fixtures.answer(JD_HOST, '/export/report.csv', {
    body: csv,
    headers: { 'content-type': 'text/csv; charset=utf-8', 'content-disposition': 'attachment; filename="report.csv"' },
  });
  site.fixtures.page(JD_HOST, page('reports', '', "location.href = '/setup.exe'; setTimeout(() => { location.href = '/export/report.csv'; }, 500);"), JD_START);
  const view = await open('jd');
  let folders = [];
  for (let attempt = 0; attempt < 100; attempt += 1) {
    folders = readdirSync(downloads);
    if (folders.length > 0 && existsSync(path.join(downloads, folders[0], 'report.csv'))) break;
    await sleep(100);
  }
  assert.equal(folders.length, 1);
  assert.match(folders[0], /^Kelvanto-report-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  const folder = path.join(downloads, folders[0]);
  for (let attempt = 0; attempt < 100 && readFileSync(path.join(folder, 'report.csv'), 'utf8') !== csv; attempt += 1) await sleep(100);
  assert.deepEqual(readdirSync(folder), ['report.csv']);
  assert.equal(readFileSync(path.join(folder, 'report.csv'), 'utf8'), csv);
  assert.equal(site.fixtures.sent(JD_HOST, '/setup.exe').length, 1, 'the exe was asked for and not kept');
  await call('close', view);
});

// Synchronizes until the reader has an answer; every poll is a call the page makes again.
async function syncUntilDone(view) {
  let answer;
  for (let attempt = 0; attempt < 200; attempt += 1) {
    answer = await call('sync', view);
    if (answer.ok?.sync !== 'running') return answer;
    await sleep(100);
  }
  return answer;
}

for (const reader of readerCases()) {
  test(`the ${reader.platform} reader synchronizes to the snapshot it reads in Chromium`, async () => {
    site.fixtures.reset();
    reader.prepare(site.fixtures);
    const view = await open(reader.platform);
    const answer = await syncUntilDone(view);
    assert.equal(answer.ok?.ok, true, JSON.stringify(answer));
    const { text, body } = lastPosted('capture');
    assert.equal(text, JSON.stringify(sortedKeys(body)), 'the post is compact with its keys sorted');
    assert.deepEqual({ name: body.name, period: body.period, snapshot: body.snapshot }, reader.expected);
    await call('close', view);
  });
}

test('sign-out clears the view sign-in before the service hears of it', async () => {
  site.fixtures.reset();
  site.fixtures.page(
    JD_HOST,
    page('cookies', '<p id="seen"></p>', "document.getElementById('seen').textContent = 'cookies:' + document.cookie; document.cookie = 'pt_key=signed-in; path=/; max-age=86400; secure';"),
  );
  const view = await open('jd');
  await captureAt(view, `https://${JD_HOST}${JD_START}`);
  assert.deepEqual(await call('reload', view), { ok: { ok: true } });
  assert.equal((await captureAt(view, `https://${JD_HOST}${JD_START}`)).text, 'cookies:pt_key=signed-in');

  const before = received().length;
  const signedOut = await call('sign_out', randomUUID(), { platform: 'jd' });
  assert.equal(signedOut.ok?.connected, false, JSON.stringify(signedOut));
  assert.deepEqual(received().slice(before).map((text) => JSON.parse(text).action), ['native-sign-out', 'sign-out']);
  assert.deepEqual(await call('capture', view), { error: { code: 'cancelled' } });

  const again = await open('jd');
  assert.equal((await captureAt(again, `https://${JD_HOST}${JD_START}`)).text, 'cookies:');
  await call('close', again);
});

test('a newer open cancels the older view, whose queued sync ends cancelled', async () => {
  site.fixtures.reset();
  // The image never arrives, so the page never finishes loading and the first sync holds the
  // session while it waits for it.
  site.fixtures.answer(JD_HOST, '/never.png', { hang: true });
  site.fixtures.page(JD_HOST, page('loading', '<img src="/never.png">'), JD_START);
  const older = await open('jd');
  const waiting = call('sync', older);
  for (let attempt = 0; attempt < 100 && site.fixtures.held.size === 0; attempt += 1) await sleep(50);
  const queued = call('sync', older);
  await sleep(200);
  site.fixtures.page(JD_HOST, page('newer', '<p>newer</p>'), JD_START);
  const newer = randomUUID();
  const opened = call('open', newer, { platform: 'jd', bounds: { x: 0, y: 0, width: 400, height: 300 } });
  assert.deepEqual(await queued, { error: { code: 'cancelled' } });
  assert.ok((await waiting).error, 'the sync whose view was closed under it failed');
  assert.deepEqual(await opened, { ok: { ok: true } });
  assert.equal((await captureAt(newer, `https://${JD_HOST}${JD_START}`)).title, 'newer');
  assert.deepEqual(await call('capture', older), { error: { code: 'cancelled' } });
  await call('close', newer);
});

test("the Marketing center's Refresh data synchronizes a platform through the platform view", async () => {
  site.fixtures.reset();
  const douyin = readerCases().find((reader) => reader.platform === 'douyin');
  douyin.prepare(site.fixtures);
  const before = received().length;
  await session.clickButton('Marketing center');
  await session.waitFor("return !!document.querySelector('.mkt-nav-item:not([disabled])')", { timeoutMs: 30000 });
  await session.clickButton('Social accounts', '.mkt-nav');
  await session.clickButton('Refresh data', '[data-platform="douyin"]');
  await session.waitFor("const m = document.querySelector('[data-sync-message]'); return !!m && !document.querySelector('[data-platform] button[disabled]')", {
    timeoutMs: 60000,
  });
  const message = await session.execute("return document.querySelector('[data-sync-message]').textContent");
  assert.match(message, /岚禾抖音/);
  assert.match(message, /Views 700/);
  assert.match(message, /Total followers 321/);
  const posted = received().slice(before).map((text) => JSON.parse(text));
  assert.deepEqual(posted.map((body) => body.action), ['native-open', 'capture-periods']);
  assert.equal(posted[0].reconnect, false, 'the view opened hidden, for the synchronization only');
  assert.deepEqual(posted[1].captures.map((capture) => capture.snapshot.url), [douyin.expected.snapshot.url, douyin.expected.snapshot.url]);
  assert.deepEqual(posted[1].captures[0].snapshot, douyin.expected.snapshot);
});

const TAOBAO_HOST = 'sycm.taobao.com';

test('Store analytics shows a signed-in Business Advisor page with Capture, and posts the figures it captures', async () => {
  site.fixtures.reset();
  site.fixtures.page(
    TAOBAO_HOST,
    page('生意参谋', '<a href="/custom/logout.htm">退出</a><p>成交金额: 92640</p><p>访客数: 5952</p><p>成交订单数: 355</p>'),
    '/portal/home.htm',
  );
  const before = received().length;
  await session.clickButton('Marketing center');
  await session.waitFor("return !!document.querySelector('.mkt-nav-item:not([disabled])')", { timeoutMs: 30000 });
  await session.clickButton('Store analytics', '.mkt-nav');
  await session.clickButton('Refresh data', '[data-platform="taobao"]');
  // Ready: the page stays in sight over its area until the user captures it.
  await session.waitFor("return !!document.querySelector('[data-capture]')", { timeoutMs: 60000 });
  let box;
  for (let attempt = 0; attempt < 50; attempt += 1) {
    box = backgroundBox();
    if (box[0] > 100 && box[1] > 50) break;
    await sleep(100);
  }
  assert.ok(box[0] > 100 && box[1] > 50, `the platform page is in sight: ${box}`);

  await session.execute("document.querySelector('[data-capture]').click()");
  await session.waitFor("return !!document.querySelector('[data-sync-message]')", { timeoutMs: 30000 });
  const message = await session.execute("return document.querySelector('[data-sync-message]').textContent");
  assert.match(message, /Synchronized 岚禾优选旗舰店/);
  await session.waitFor("return !document.querySelector('[data-capture]')", { timeoutMs: 20000 });
  // Grouped as the engine's locale groups numbers.
  assert.match(message, /Payment amount ¥92,?640/);
  const posted = received().slice(before).map((text) => JSON.parse(text));
  assert.deepEqual(posted.map((body) => body.action), ['native-open', 'native-check', 'capture']);
  const capture = posted[2];
  assert.equal(capture.platform, 'taobao');
  assert.equal(capture.name, '岚禾优选旗舰店');
  assert.match(capture.period, /^\d{4}-\d{2}-\d{2} 至 \d{4}-\d{2}-\d{2}$/);
  assert.equal(capture.snapshot.url, `https://${TAOBAO_HOST}/portal/home.htm`);
  assert.match(capture.snapshot.text, /成交金额: 92640/);
  // The store shows what was captured.
  await session.waitFor("return /¥92,?640/.test(document.querySelector('[data-platform=\"taobao\"]')?.textContent ?? '')", { timeoutMs: 20000 });
});

test('A 30-day refresh of a JD store says the platform offers the last 7 days only', async () => {
  const before = received().length;
  await session.clickButton('Marketing center');
  await session.clickButton('Store analytics', '.mkt-nav');
  await session.clickButton('Last 30 days', '.mkt-head');
  await session.clickButton('Refresh data', '[data-platform="jd"]');
  await session.waitFor("return (document.querySelector('[data-sync-message]')?.textContent ?? '').includes('offers')", { timeoutMs: 20000 });
  const message = await session.execute("return document.querySelector('[data-sync-message]').textContent");
  assert.equal(message, '京东 offers the last 7 days only. Choose “Last 7 days” to refresh it.');
  assert.match(await session.execute("return document.querySelector('[data-platform=\"jd\"]').textContent"), /This platform offers the last 7 days only\./);
  assert.deepEqual(received().slice(before), [], 'nothing was asked of the platform');
});
