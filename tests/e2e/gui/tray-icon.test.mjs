// The tray icon under a panel that knows only the older XEmbed tray (no StatusNotifier host on
// the session bus): it shows the program's real picture, and the pictures a previous run left in
// the runtime folder are gone while other files there are kept.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, test } from 'node:test';

import { Session, binary, programEnv, stopPid } from './lib/webdriver.mjs';

const env = programEnv();
const trayDir = path.join(env.XDG_RUNTIME_DIR, 'com.kelvanto.desktop.qvm.media', 'tray');
const ICON_SIZE = 32;
const BRAND_COLOUR = '#1e90ff';
let session;
let tray;
after(async () => {
  if (session) await session.close();
  if (tray) await stopPid(tray.pid);
});

// The program of this test, found by its state folder.
function programPids() {
  return readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'latin1').startsWith(`${binary}\0`) &&
        readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`KELVANTO_STATE_DIR=${env.KELVANTO_STATE_DIR}`);
    } catch {
      return false;
    }
  }).map(Number);
}

// The tray host; answers the id of its window once it owns the tray selection.
function startTray() {
  tray = spawn(process.env.KELVANTO_E2E_XTRAY, [String(ICON_SIZE)], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let text = '';
    tray.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    tray.once('exit', (code) => reject(new Error(`the tray host ended with ${code}`)));
  });
}

// What share of the icons' pixels on the tray (all but its black strip) show `colour`; an icon
// may come and go before the one that stays, and leaves its slot black.
function shareOf(window, colour) {
  const picture = path.join(env.HOME, 'tray.png');
  execFileSync('/usr/bin/import', ['-window', window, picture]);
  const count = (...args) => Number(execFileSync('/usr/bin/convert', [picture, ...args, '-fill', 'black', '+opaque', 'white',
    '-format', '%[fx:mean*w*h]', 'info:'], { encoding: 'utf8' }));
  const shown = count('-fill', 'white', '+opaque', 'black');
  const branded = count('-fuzz', '10%', '-fill', 'black', '-opaque', 'white', '-fill', 'white', '-opaque', colour);
  return shown === 0 ? 0 : branded / shown;
}

test('the tray shows the brand picture and only this run\'s picture is left', async () => {
  // A previous run's pictures, and files that are not the tray's own.
  mkdirSync(trayDir, { recursive: true, mode: 0o700 });
  const stale = ['kelvanto-tray-1.png', 'kelvanto-tray-7.png'];
  const others = ['kelvanto-tray-x.png', 'kelvanto-tray-.png', 'other-tray-3.png', 'notes.txt'];
  for (const name of [...stale, ...others]) writeFileSync(path.join(trayDir, name), 'left behind');

  // The company's brand, a plain square of one colour, which the page applies once it has started.
  const logo = path.join(env.HOME, 'logo.png');
  execFileSync('/usr/bin/convert', ['-size', '64x64', `xc:${BRAND_COLOUR}`, `PNG32:${logo}`]);
  const brandFile = path.join(env.KELVANTO_STATE_DIR, 'harness', 'kelvanto', 'enterprise-brand.json');
  mkdirSync(path.dirname(brandFile), { recursive: true });
  writeFileSync(brandFile, JSON.stringify({
    name: 'Azure TV',
    logo_data_url: `data:image/png;base64,${readFileSync(logo).toString('base64')}`,
    theme: { color: BRAND_COLOUR, mode: 'light' },
  }));

  const host = await startTray();
  session = await Session.start({ env });
  await session.waitForHome();
  const deadline = Date.now() + 30000;
  let share = 0;
  while (Date.now() < deadline && share < 0.5) {
    share = shareOf(host, BRAND_COLOUR);
    if (share < 0.5) await sleep(250);
  }
  assert.ok(share >= 0.5, `the tray shows ${Math.round(share * 100)}% of the brand colour`);

  const left = readdirSync(trayDir).sort();
  const pictures = left.filter((name) => /^kelvanto-tray-\d+\.png$/.test(name));
  assert.equal(pictures.length, 1, `pictures left: ${pictures}`);
  assert.deepEqual(left.filter((name) => !pictures.includes(name)), [...others].sort());
  for (const name of stale) {
    if (pictures.includes(name)) assert.notEqual(readFileSync(path.join(trayDir, name), 'utf8'), 'left behind');
  }

  // A program asked to end (as a logout asks) takes its picture with it.
  const [program] = programPids();
  assert.ok(program, 'the program is not running');
  process.kill(program, 'SIGTERM');
  for (let i = 0; i < 300 && programPids().length > 0; i++) await sleep(100);
  assert.deepEqual(programPids(), [], 'the program did not end');
  assert.deepEqual(readdirSync(trayDir).sort(), [...others].sort());
});
