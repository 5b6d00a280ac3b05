// A platform sign-in in the real program: the Marketing center's "Refresh data" on a platform
// that wants its user signed in shows the platform view over the page where the sign-in is
// made, then completes; the sign-in outlives a restart of the program, so the next refresh needs
// none.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';

import { PlatformSite } from './lib/platform-site.mjs';
import { PRODUCT_NAME, Session, programEnv, waitForXState } from './lib/webdriver.mjs';
import { DOUYIN_HOST, DOUYIN_TITLE, readerCases } from '../marketing-scripts/fixtures/reader-cases.mjs';

const GATE = '#1f8a5c';
// The platform's page: without its session cookie only a sign-in button that fills the view;
// the button sets the cookie (for a day, so it is kept on disk) and loads the page again.
const SIGN_IN_PAGE = {
  title: DOUYIN_TITLE,
  body: `<style>html, body { margin: 0; height: 100%; }</style>
<script>
if (!document.cookie.includes('sessionid=')) {
  const button = document.createElement('button');
  button.textContent = '扫码登录';
  button.style.cssText = 'position: fixed; inset: 0; width: 100%; height: 100%; border: 0; background: ${GATE};';
  button.onclick = () => { document.cookie = 'sessionid=lanhe; path=/; max-age=86400; secure'; location.reload(); };
  document.body.appendChild(button);
}
</script>`,
};

let site;
let env;
let session;

async function start() {
  session = await Session.start({ env });
  await session.waitFor("return document.readyState === 'complete' && !!window.__KELVANTO_BRIDGE__");
  await waitForXState('viewable');
  await session.waitForHome();
}

before(async () => {
  site = await new PlatformSite().start();
  env = { ...programEnv(), ...site.env };
  await start();
});
after(async () => {
  if (session) await session.close();
  await site?.stop();
});

function received() {
  const file = path.join(env.KELVANTO_STATE_DIR, 'harness', 'kelvanto', 'marketing-received.jsonl');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(JSON.parse(line).body));
}

// Where on the screen the sign-in button's colour shows: [width, height, x, y].
function gateBox() {
  const shot = path.join(process.env.KELVANTO_E2E_TMP, 'marketing-sign-in.png');
  execFileSync('/usr/bin/import', ['-window', 'root', shot]);
  const box = execFileSync('/usr/bin/convert', [shot, '-fill', 'black', '+opaque', GATE, '-trim', '-format', '%w %h %X %Y', 'info:'], { encoding: 'utf8' });
  return box.trim().split(/\s+/).map(Number);
}

function windowOrigin() {
  const id = execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${PRODUCT_NAME}$`], { encoding: 'utf8' }).trim().split('\n')[0];
  const shell = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' });
  return [Number(/X=(\d+)/.exec(shell)[1]), Number(/Y=(\d+)/.exec(shell)[1])];
}

async function refreshDouyin() {
  await session.clickButton('Marketing center');
  await session.waitFor("return !!document.querySelector('.mkt-nav-item:not([disabled])')", { timeoutMs: 30000 });
  await session.clickButton('Social accounts', '.mkt-nav');
  // Notes whether the sign-in area ever shows during this refresh.
  await session.execute(`window.__signInShown = false;
    new MutationObserver(() => { if (document.querySelector('[data-signin-area]')) window.__signInShown = true; })
      .observe(document.body, { childList: true, subtree: true });`);
  await session.clickButton('Refresh data', '[data-platform="douyin"]');
}

const refreshDone = () =>
  session.waitFor("const m = document.querySelector('[data-sync-message]'); return !!m && !document.querySelector('[data-platform] button[disabled]')", {
    timeoutMs: 120000,
  });

test('a refresh that needs a sign-in shows the platform view at its area, and the sign-in completes it', async () => {
  site.fixtures.reset();
  readerCases().find((reader) => reader.platform === 'douyin').prepare(site.fixtures);
  site.fixtures.page(DOUYIN_HOST, SIGN_IN_PAGE);
  const before = received().length;
  await refreshDouyin();
  await session.waitFor("return !!document.querySelector('[data-signin-area]')", { timeoutMs: 60000 });
  const area = await session.execute("const r = document.querySelector('[data-signin-area]').getBoundingClientRect(); return [r.left, r.top, r.width, r.height];");
  const [x, y] = windowOrigin();
  // The view takes the area less a pixel on every side.
  const expected = [Math.round(area[2] - 2), Math.round(area[3] - 2), x + Math.round(area[0] + 1), y + Math.round(area[1] + 1)];
  let box;
  for (let attempt = 0; attempt < 100; attempt += 1) {
    box = gateBox();
    if (box.every((value, at) => Math.abs(value - expected[at]) <= 1)) break;
    await sleep(100);
  }
  assert.ok(box.every((value, at) => Math.abs(value - expected[at]) <= 1), `the view shows at ${box}, expected ${expected}`);

  execFileSync('xdotool', ['mousemove', String(box[2] + Math.floor(box[0] / 2)), String(box[3] + Math.floor(box[1] / 2)), 'click', '1']);
  await refreshDone();
  const message = await session.execute("return document.querySelector('[data-sync-message]').textContent");
  assert.match(message, /岚禾抖音/);
  assert.match(message, /Views 700/);
  assert.equal(await session.execute("return !!document.querySelector('[data-signin-area]')"), false, 'the sign-in area is gone');
  assert.deepEqual(received().slice(before).map((body) => body.action), ['native-open', 'capture-periods']);
});

test('after a restart the platform is still signed in: the refresh completes without a sign-in', async () => {
  await session.close();
  session = undefined;
  await start();
  site.fixtures.reset();
  readerCases().find((reader) => reader.platform === 'douyin').prepare(site.fixtures);
  site.fixtures.page(DOUYIN_HOST, SIGN_IN_PAGE);
  const before = received().length;
  await refreshDouyin();
  await refreshDone();
  const message = await session.execute("return document.querySelector('[data-sync-message]').textContent");
  assert.match(message, /岚禾抖音/);
  assert.match(message, /Total followers 321/);
  assert.equal(await session.execute('return window.__signInShown'), false, 'no sign-in was asked for');
  assert.deepEqual(received().slice(before).map((body) => body.action), ['native-open', 'capture-periods']);
});
