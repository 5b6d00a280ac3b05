// Page calls through the real bridge: the main page's calls are dispatched, unknown names
// are not found, and a second webview of the app origin is refused by the page guard.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Session, waitForFile } from './lib/webdriver.mjs';

let session;
before(async () => {
  session = await Session.start();
  // The page sets the tray's locale itself as it starts: the cases below come after that.
  await session.waitForHome();
  await session.waitFor("return !!window.__KELVANTO_BRIDGE__");
  await waitForFile(path.join(session.env.KELVANTO_STATE_DIR, 'tray-locale'));
});
after(async () => session && (await session.close()));

test('a registered command resolves and does its work', async () => {
  assert.deepEqual(await session.invoke('set_tray_locale', { locale: 'zh-CN' }), { ok: true });
  const file = path.join(session.env.KELVANTO_STATE_DIR, 'tray-locale');
  assert.equal(readFileSync(file, 'latin1'), 'zh-CN');
  assert.deepEqual(await session.invoke('set_tray_locale', { locale: 'zh-cn' }), { error: 'Unsupported tray locale' });
  assert.equal(readFileSync(file, 'latin1'), 'zh-CN');
});

test('an unknown command rejects as not found', async () => {
  assert.deepEqual(await session.invoke('no_such_command', {}), { error: 'Command no_such_command not found' });
});

test('messages that bypass the bridge are taken as an unknown frame and refused', async () => {
  // Only the bridge's prelude, which runs in the app origin's top frame alone, holds the key.
  const forged = await session.executeAsync(`
    window.webkit.messageHandlers.kelvanto.postMessage({ cmd: 'set_tray_locale', args: '{"locale":"en-US"}' })
      .then(function (v) { done({ ok: v }); }, function (e) { done({ error: String(e && e.message || e) }); });`);
  assert.deepEqual(forged, { error: '"Remote pages cannot invoke Kelvanto commands"' });
  assert.equal(readFileSync(path.join(session.env.KELVANTO_STATE_DIR, 'tray-locale'), 'latin1'), 'zh-CN');
});

test('hostile arguments are refused: a NUL in a text, an oversized message', async () => {
  assert.deepEqual(await session.invoke('set_tray_locale', { locale: 'zh-CN\u0000/evil' }), {
    error: 'invalid args `locale` for command `set_tray_locale`: the text contains a NUL character',
  });
  // Answered at once, before the text is read as JSON; the next call goes through as usual.
  assert.deepEqual(await session.invoke('set_tray_locale', { locale: 'x'.repeat(17 * 1024 * 1024) }), {
    error: 'bridge message too large',
  });
  assert.deepEqual(await session.invoke('set_tray_locale', { locale: 'zh-CN' }), { ok: true });
});

test('calls sent without waiting are done in order, whichever way each one crosses', async () => {
  // The first has two byte members, so it crosses as a script message (one at most goes through
  // the carrier's region); the second, sent before the first is answered, has none.
  const answers = await session.executeAsync(`
    var bridge = window.__KELVANTO_BRIDGE__;
    var first = bridge.invoke('set_tray_locale', { locale: 'en-US', a: new Uint8Array(1), b: new Uint8Array(1) });
    var second = bridge.invoke('set_tray_locale', { locale: 'zh-CN' });
    Promise.all([first, second]).then(function (v) { done(v); }, function (e) { done(String(e)); });`);
  assert.deepEqual(answers, [true, true]);
  assert.equal(readFileSync(path.join(session.env.KELVANTO_STATE_DIR, 'tray-locale'), 'latin1'), 'zh-CN');
});

test('many large calls sent at once are each answered, in order', async () => {
  // Together far more than a socket holds: the sender queues what the program has not read yet.
  const answers = await session.executeAsync(`
    var bridge = window.__KELVANTO_BRIDGE__, padding = 'p'.repeat(900 * 1024), calls = [];
    for (var i = 0; i < 30; i++) {
      calls.push(bridge.invoke('set_tray_locale', { locale: i % 2 ? 'zh-CN' : 'en-US', padding: padding }));
    }
    Promise.all(calls).then(function (v) { done(v); }, function (e) { done(String(e)); });`);
  assert.deepEqual(answers, Array(30).fill(true));
  assert.equal(readFileSync(path.join(session.env.KELVANTO_STATE_DIR, 'tray-locale'), 'latin1'), 'zh-CN');
});

test('granted framework commands answer for the main page', async () => {
  assert.deepEqual(await session.invoke('plugin:app|version', {}), { ok: '140.0.0' });
  assert.deepEqual(await session.invoke('plugin:window|is_visible', {}), { ok: true });
});

test('a second webview of the app origin is refused', async () => {
  const main = (await session.windowHandles())[0];
  const { handle } = await session.newWindow();
  await session.switchTo(handle);
  await session.waitFor("return document.readyState === 'complete' && !!window.__KELVANTO_BRIDGE__");
  assert.equal(await session.execute('return location.origin'), 'kelvanto://localhost');
  for (const [name, args] of [
    ['set_tray_locale', { locale: 'en-US' }],
    ['no_such_command', {}],
  ]) {
    assert.deepEqual(await session.invoke(name, args), { error: 'Remote pages cannot invoke Kelvanto commands' }, name);
  }
  const refused = await session.invoke('plugin:app|version', {});
  assert.ok(refused.error && refused.error.includes('not allowed'), JSON.stringify(refused));
  await session.switchTo(main);
  assert.equal(readFileSync(path.join(session.env.KELVANTO_STATE_DIR, 'tray-locale'), 'latin1'), 'zh-CN');
});
