// A company's brand in the real program: the stand-in names a brand for the signed-in company,
// the page hands it to the desktop, and the window, the tray, the user's desktop entry and the
// next start all take it.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { PRODUCT_NAME, Session, binary, programEnv, waitForXState, windowPicture, xwin } from './lib/webdriver.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const shots = process.env.KELVANTO_SCREENSHOTS ?? path.join(repo, 'docs/screenshots');

const env = programEnv();
const desktop = path.join(env.HOME, 'Desktop');
const brandFile = path.join(env.KELVANTO_STATE_DIR, 'harness', 'kelvanto', 'enterprise-brand.json');
let session;
after(async () => session && (await session.close()));

function logo(width, height, fill, letter) {
  const file = path.join(env.HOME, `${letter}.png`);
  execFileSync('convert', ['-size', `${width}x${height}`, 'xc:none', '-fill', fill, '-draw',
    `roundrectangle 0,0 ${width - 1},${height - 1} 8,8`, '-fill', 'white', '-font', 'DejaVu-Sans-Bold', '-gravity', 'center', '-pointsize',
    String(Math.round(height * 0.6)), '-annotate', '+0+0', letter, `PNG32:${file}`]);
  return `data:image/png;base64,${readFileSync(file).toString('base64')}`;
}

// What the stand-in names as the signed-in company's brand.
function companyBrand(name, logoUrl) {
  mkdirSync(path.dirname(brandFile), { recursive: true });
  writeFileSync(brandFile, JSON.stringify({ name, logo_data_url: logoUrl, theme: { color: '#c2410c', mode: 'light' } }));
}

function xwinText(mode, title) {
  return spawnSync(xwin, [mode, title], { encoding: 'utf8' }).stdout.trim();
}

async function eventually(what, check, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = check();
    if (last === true) return;
    await sleep(200);
  }
  throw new Error(`${what} did not happen (last: ${JSON.stringify(last)})`);
}

function desktopEntries() {
  return readdirSync(desktop).sort();
}

function entryKey(file, key) {
  const line = readFileSync(path.join(desktop, file), 'utf8').split('\n').find((l) => l.startsWith(`${key}=`));
  return line === undefined ? undefined : line.slice(key.length + 1);
}

// The brand the desktop injected at start, read where no page script runs (the stylesheet).
async function injectedBrandName() {
  const stylesheet = await session.execute("return document.querySelector('link[rel=stylesheet]').href");
  await session.execute('location.href = arguments[0]', [stylesheet]);
  await session.waitFor("return document.readyState === 'complete' && document.contentType === 'text/css'");
  const name = await session.execute('return window.__KELVANTO_STARTUP_BRAND__.brand.name');
  await session.execute("location.href = '/index.html'");
  return name;
}

test('a company brand reaches the window, the tray and the desktop entry', async () => {
  mkdirSync(desktop, { recursive: true });
  writeFileSync(path.join(desktop, `${PRODUCT_NAME}.desktop`),
    `[Desktop Entry]\nType=Application\nName=${PRODUCT_NAME}\nExec=${binary}\nIcon=kelvanto\n`);
  companyBrand('Acme TV', logo(48, 40, '#c2410c', 'A'));

  session = await Session.start({ env });
  await session.waitForHome();
  await waitForXState('viewable', 'Acme TV', 30000);
  assert.equal(xwinText('icon', 'Acme TV'), '16x13\n32x26\n48x40');
  // The tray shows its tooltip as the title of its window where no panel hosts it.
  await eventually('the tray took the brand', () => xwinText('count', 'Acme TV') === '2' || xwinText('count', 'Acme TV'));
  assert.equal(xwinText('count', PRODUCT_NAME), '0');

  await eventually('the desktop entry was renamed', () =>
    JSON.stringify(desktopEntries()) === JSON.stringify(['Acme TV.desktop']) || desktopEntries());
  const icon = entryKey('Acme TV.desktop', 'Icon');
  assert.match(icon, /shortcut-icons\/[0-9a-f]{64}\/[0-9a-f]{64}\.png$/);
  assert.ok(existsSync(icon) && existsSync(icon.replace(/\.png$/, '.ico')));
  assert.equal(entryKey('Acme TV.desktop', 'Name'), 'Acme TV');
  const stored = JSON.parse(readFileSync(path.join(env.KELVANTO_STATE_DIR, 'desktop-brand.json'), 'utf8'));
  assert.equal(stored.brand.name, 'Acme TV');
  assert.deepEqual(stored.brand.theme, { color: '#c2410c', mode: 'light' });

  await session.waitFor("return document.body.innerText.includes('Acme TV')");
  await sleep(500);
  mkdirSync(shots, { recursive: true });
  writeFileSync(path.join(shots, 'branded-window.png'), windowPicture('Acme TV'));
  await session.close();
  session = undefined;
});

test('the next start shows the stored brand, and a second brand renames the entry again', async () => {
  session = await Session.start({ env });
  await waitForXState('viewable', 'Acme TV', 30000);
  await session.waitFor("return document.readyState === 'complete'");
  assert.equal(await injectedBrandName(), 'Acme TV');

  companyBrand('Bravo News', logo(200, 160, '#0f766e', 'B'));
  await session.waitFor("return document.readyState === 'complete'");
  await session.execute('location.reload()');
  await waitForXState('viewable', 'Bravo News', 30000);
  await eventually('the entry took the second name', () =>
    JSON.stringify(desktopEntries()) === JSON.stringify(['Bravo News.desktop']) || desktopEntries());
  assert.equal(entryKey('Bravo News.desktop', 'Name'), 'Bravo News');
  assert.notEqual(entryKey('Bravo News.desktop', 'Icon'), undefined);
  // The title is set before the icon, so the window may carry the new name a moment before its picture.
  // A logo larger than the largest size a window icon is shown at goes as scaled copies only.
  await eventually('the window took the second logo', () =>
    xwinText('icon', 'Bravo News') === '16x12\n32x25\n48x38\n64x51\n128x102' || xwinText('icon', 'Bravo News'));
});
