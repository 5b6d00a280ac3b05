// A right click in the real window offers what a desktop program offers: text editing in a text
// field, copying selected text, and nothing on the page itself (no Back, Forward or Reload that
// would restart the page and drop what the user typed). Its entries speak the page's language,
// also where the system has no locale of that language installed.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';

import { PRODUCT_NAME, Session, programEnv, waitForXState, xwin } from './lib/webdriver.mjs';

// An English desktop, with the accessibility bridge on so that the menus' labels can be read.
function menuEnv() {
  const env = programEnv();
  for (const name of ['NO_AT_BRIDGE', 'LANGUAGE', 'LC_ALL', 'LC_MESSAGES', 'KELVANTO_LANG']) delete env[name];
  return { ...env, LANG: 'en_US.UTF-8' };
}

let session;
let window;
before(async () => {
  session = await Session.start({ env: menuEnv() });
  await session.waitForHome();
  window = spawnSync(xwin, ['window', PRODUCT_NAME], { encoding: 'utf8' }).stdout.trim();
  assert.match(window, /^\d+$/);
});
after(async () => session && (await session.close()));

// The sizes of the right-click menus on the screen, "WxH" each.
function menus() {
  const text = spawnSync(xwin, ['menus'], { encoding: 'utf8' }).stdout.trim();
  return text === 'none' ? [] : text.split('\n');
}

// Real clicks of a mouse button at the middle of the first element matching `selector`.
async function click(selector, button, repeat = 1) {
  const [x, y] = await session.execute(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`,
    [selector],
  );
  clickAt(window, x, y, button, repeat);
}

function clickAt(target, x, y, button, repeat = 1) {
  execFileSync('xdotool', ['mousemove', '--window', target, String(x), String(y), 'click', '--repeat', String(repeat),
    String(button)]);
}

async function menuShown(timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const shown = menus();
    if (shown.length > 0) return shown[0];
    await sleep(100);
  }
  return null;
}

function closeMenu() {
  execFileSync('xdotool', ['key', 'Escape']);
}

// What the composer's menu offers with nothing selected in it, in English and in Chinese: cutting,
// copying and deleting wait for a selection.
const off = (label) => `${label}\tdisabled`;
const FIELD_LABELS = [off('Cut'), off('Copy'), 'Paste', off('Delete'), 'Select All', 'Insert Emoji'];
const FIELD_LABELS_ZH = [off('剪切'), off('复制'), '粘贴', off('删除'), '全选', '插入表情符号'];

// The labels of the open menu's entries, as the accessibility bus shows them, each followed by a
// tab and "disabled" when it cannot be chosen; with `choose`, the entry of that label is chosen.
function menuLabels(choose) {
  const run = spawnSync(process.env.KELVANTO_E2E_ATMENU, choose ? [choose] : [], { encoding: 'utf8', timeout: 15000 });
  // A menu left open would hold the keyboard and the pointer through the tests that follow.
  if (run.status !== 0) closeMenu();
  assert.equal(run.status, 0, `the open menu could not be read${choose ? ` or has no ${choose}` : ''}: ${run.stdout}${run.stderr}`);
  return run.stdout.trim().split('\n');
}

async function menuClosed() {
  for (let i = 0; i < 50 && menus().length > 0; i++) await sleep(100);
}

test('the page itself offers no browser menu, and typed text stays', async () => {
  await session.type('.composer textarea', 'Draft that must not be lost');
  await session.execute(
    `const heading = document.createElement('p');
     heading.id = 'plain-text';
     heading.textContent = 'Plain page text';
     heading.style.cssText = 'position:fixed;left:400px;top:300px;padding:20px;z-index:99999;background:#fff';
     document.body.appendChild(heading);`,
  );
  await click('#plain-text', 3);
  // A browser menu would be up well within this time; nothing is.
  const shown = await menuShown(2000);
  if (shown) closeMenu();
  assert.equal(shown, null, 'a right click on the page opened a menu');
  assert.equal(await session.execute("return document.querySelector('.composer textarea').value"), 'Draft that must not be lost');
});

// The labels of the menus of the composer and of selected page text.
async function fieldAndSelectionMenus() {
  await click('.composer textarea', 3);
  const field = await menuShown();
  assert.ok(field, 'a right click in the text field opened no menu');
  const fieldLabels = menuLabels();
  closeMenu();
  await menuClosed();
  // A word chosen as a user does, by a double click on it.
  await click('#plain-text', 1, 2);
  await session.waitFor("return window.getSelection().toString().trim().length > 0");
  await click('#plain-text', 3);
  const selected = await menuShown();
  assert.ok(selected, 'a right click on selected text opened no menu');
  const selectedLabels = menuLabels();
  closeMenu();
  await menuClosed();
  return { field, fieldLabels, selected, selectedLabels };
}

test('a text field offers its editing actions and selected text offers copying', async () => {
  const { field, fieldLabels, selected, selectedLabels } = await fieldAndSelectionMenus();
  assert.deepEqual(fieldLabels, FIELD_LABELS);
  assert.deepEqual(selectedLabels, ['Copy']);
  // Copy alone is shorter than the field's cut, copy, paste, delete and select all.
  const height = (size) => Number(size.split('x')[1]);
  assert.ok(height(selected) < height(field), `selection menu ${selected}, field menu ${field}`);
  assert.equal(await session.execute("return document.querySelector('.composer textarea').value"), 'Draft that must not be lost');
});

test('the keyboard menu key opens the same menus', async () => {
  await session.execute("document.activeElement && document.activeElement.blur(); window.getSelection().removeAllRanges();");
  execFileSync('xdotool', ['key', 'Menu']);
  const page = await menuShown(2000);
  if (page) closeMenu();
  assert.equal(page, null, 'the menu key on the page opened a menu');
  await session.execute("document.querySelector('.composer textarea').focus()");
  execFileSync('xdotool', ['key', 'Menu']);
  const field = await menuShown();
  if (field) closeMenu();
  assert.ok(field, 'the menu key in the text field opened no menu');
  await menuClosed();
});

test('the menus follow the language chosen in Settings', async () => {
  // Settings from the account menu: its second entry; Chinese is the language card's first choice.
  await session.click('.account-row');
  await session.click('.menu button[role="menuitem"]:nth-of-type(2)');
  await session.waitFor("return !!document.querySelector('[data-card=\"language\"]')");
  await session.click('[data-card="language"] .segmented button:nth-of-type(1)');
  await session.waitFor("return document.documentElement.lang === 'zh-CN'");
  const told = path.join(session.env.KELVANTO_STATE_DIR, 'tray-locale');
  const saying = () => (existsSync(told) ? readFileSync(told, 'latin1') : null);
  for (let i = 0; i < 100 && saying() !== 'zh-CN'; i++) await sleep(100);
  assert.equal(saying(), 'zh-CN', 'the page did not tell the shell its language');
  // Back to a new task's composer, as the tray's New task entry does.
  await session.execute("window.dispatchEvent(new CustomEvent('kelvanto:new-session'))");
  await session.waitFor("return !!document.querySelector('.composer textarea')");
  const { fieldLabels, selectedLabels } = await fieldAndSelectionMenus();
  assert.deepEqual(fieldLabels, FIELD_LABELS_ZH);
  assert.deepEqual(selectedLabels, ['复制']);
  // An entry under our label does what the engine's did.
  await session.type('.composer textarea', '周五节目单草稿');
  await click('.composer textarea', 3);
  assert.ok(await menuShown(), 'a right click in the text field opened no menu');
  menuLabels('全选');
  await session.waitFor(`const field = document.querySelector('.composer textarea');
    return field.value.length > 0 && field.selectionStart === 0 && field.selectionEnd === field.value.length`);
  await menuClosed();
});

test('a remote window offers no browser menu either', async () => {
  // A remote page that counts its loads: a Reload from a menu would load it again.
  let loads = 0;
  const portal = http.createServer((req, res) => {
    if (req.url === '/portal') loads++;
    res.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><body style="margin:0;height:100vh">Contract form</body>');
  });
  await new Promise((resolve) => portal.listen(0, '127.0.0.1', resolve));
  try {
    const url = `http://127.0.0.1:${portal.address().port}/portal`;
    const entry = { schema_version: 1, kind: 'web', url, allowed_origins: [], auth_mode: 'external' };
    assert.ok((await session.invoke('open_contract_portal', { entry })).ok);
    const title = 'kelvanto-qvm · Contract Management';
    await waitForXState('viewable', title);
    for (let i = 0; i < 100 && loads === 0; i++) await sleep(100);
    const remote = spawnSync(xwin, ['window', title], { encoding: 'utf8' }).stdout.trim();
    assert.match(remote, /^\d+$/);
    await sleep(500);
    clickAt(remote, 400, 300, 3);
    const shown = await menuShown(2000);
    if (shown) closeMenu();
    assert.equal(shown, null, 'a right click in the remote window opened a menu');
    assert.equal(loads, 1);
  } finally {
    portal.close();
  }
});
