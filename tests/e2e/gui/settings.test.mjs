// Settings → General in the real program: the always-on switches reach the autostart entry and
// desktop.json, the language choice renames the tray, and the organizer card previews, runs and
// undoes an organization of a folder chosen in the real folder dialog.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Session, waitForDialog, waitForFile, xKeys } from './lib/webdriver.mjs';

let session;
before(async () => {
  session = await Session.start();
  await session.waitForHome();
  // The texts below are the English ones.
  await session.openSettingsInEnglish();
  await session.waitFor("return !!document.querySelector('[data-settings-tab=\"appearance\"] [data-card=\"organizer\"]')");
});
after(async () => session && (await session.close()));

async function eventually(what, check, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (check()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail(`timed out: ${what}`);
}

const alwaysOn = (n) => `[data-card="always-on"] .switch-row:nth-of-type(${n}) input`;
const readText = (file) => (existsSync(file) ? readFileSync(file, 'utf8') : null);

test('Open at login creates the autostart entry and removes it again', async () => {
  const entry = path.join(session.env.XDG_CONFIG_HOME, 'autostart', 'kelvanto-desktop.desktop');
  assert.equal(existsSync(entry), false);
  await session.click(alwaysOn(1));
  await waitForFile(entry);
  assert.match(readFileSync(entry, 'utf8'), /^\[Desktop Entry\]/m);
  await session.waitFor('return document.querySelector(arguments[0]).checked === true', { args: [alwaysOn(1)] });
  await session.click(alwaysOn(1));
  await eventually('the autostart entry is removed', () => !existsSync(entry));
  // The switch follows the command's answer, which comes after the entry is gone.
  await session.waitFor('return document.querySelector(arguments[0]).checked === false', { args: [alwaysOn(1)] });
});

test('Keep this system awake is written to desktop.json', async () => {
  const file = path.join(session.env.KELVANTO_STATE_DIR, 'desktop.json');
  await session.click(alwaysOn(2));
  await eventually('keep-awake on in desktop.json', () => readText(file) === '{"keep_awake":true}');
  await session.waitFor('return document.querySelector(arguments[0]).checked === true', { args: [alwaysOn(2)] });
  await session.click(alwaysOn(2));
  await eventually('keep-awake off in desktop.json', () => readText(file) === '{"keep_awake":false}');
});

test('the tray language follows the language chosen in Settings', async () => {
  const file = path.join(session.env.KELVANTO_STATE_DIR, 'tray-locale');
  for (const [button, locale] of [[2, 'en-US'], [1, 'zh-CN'], [2, 'en-US']]) {
    await session.click(`[data-card="language"] .segmented button:nth-of-type(${button})`);
    await eventually(`the tray speaks ${locale}`, () => readText(file) === locale);
  }
});

test('the organizer previews, runs and undoes an organization of a chosen folder', async () => {
  const folder = path.join(session.env.HOME, 'Downloads to sort');
  mkdirSync(folder, { recursive: true });
  const files = ['rundown.pdf', 'studio.jpg', 'notes.txt'];
  for (const name of files) writeFileSync(path.join(folder, name), `${name}\n`);

  await session.click('[data-card="organizer"] .actions button');
  const dialog = await waitForDialog();
  xKeys(dialog, ['key', 'slash'], ['type', `${folder.slice(1)}/`], ['key', 'Return']);
  await waitForDialog({ shown: false });
  await session.waitFor("return !!document.querySelector('[data-organizer=\"preview\"]')");
  const preview = await session.execute("return document.querySelector('[data-organizer=\"preview\"]').innerText");
  assert.match(preview, /3 ready · 0 conflicts · 0 untouched/);
  for (const name of files) assert.ok(preview.includes(name), name);

  await session.click('[data-organizer="preview"] .btn.primary');
  await session.waitFor("return /Moved 3 files/.test(document.querySelector('[data-card=\"organizer\"]').innerText)");
  assert.deepEqual(readdirSync(folder).sort(), ['Documents', 'Images', 'PDFs']);
  assert.ok(existsSync(path.join(folder, 'PDFs', 'rundown.pdf')));
  const history = await session.execute("return document.querySelector('[data-organizer=\"history\"]').innerText");
  assert.match(history, /Last run: 3 files in Downloads to sort/);

  await session.click('[data-organizer="history"] button');
  await session.waitFor("return /Restored 3 files/.test(document.querySelector('[data-card=\"organizer\"]').innerText)");
  for (const name of files) assert.equal(readFileSync(path.join(folder, name), 'utf8'), `${name}\n`);
});
