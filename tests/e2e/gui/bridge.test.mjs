// Page calls through the real bridge: the main page's calls are dispatched, unknown names
// are not found, and a second webview of the app origin is refused by the page guard.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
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
  // A text with a lone surrogate has no UTF-8 form: it is refused whole, never cut short at the
  // surrogate into another command's name, nor a byte member's key into another key.
  // Built in the page, so that nothing on the way to it can mend them.
  const outcomes = await session.executeAsync(`
    var bridge = window.__KELVANTO_BRIDGE__, lone = String.fromCharCode(0xd800), out = [];
    var settle = function (p) { return p.then(function (v) { out.push({ ok: v }); }, function (e) { out.push({ error: e }); }); };
    var member = {};
    // The first byte member takes the carrier's region, so the second crosses as base64 text.
    member.receipt = 'r';
    member.first = new Uint8Array(4);
    member['bytes' + lone] = new Uint8Array(4);
    settle(bridge.invoke('get_autostart' + lone, {}))
      .then(function () { return settle(bridge.invoke('get_autostart' + String.fromCharCode(0xdc00) + '_and_more', {})); })
      .then(function () { return settle(bridge.invoke('append_video_export', member)); })
      // Its one byte member in the region, this call goes over the carrier's call socket.
      .then(function () { return settle(bridge.invoke('append_video_export' + lone, { receipt: 'r', bytes: new Uint8Array(4) })); })
      .then(function () { done(out); });`);
  assert.deepEqual(outcomes, Array(4).fill({ error: 'invalid bridge message' }));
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
  // The bridge refuses it without posting it: the promise settles within the page's own turn
  // (a chain of microtasks), where no answer of the program can arrive. The next call goes
  // through as usual.
  const refused = await session.executeAsync(`
    var outcome = null;
    window.__KELVANTO_BRIDGE__.invoke('set_tray_locale', { locale: 'x'.repeat(17 * 1024 * 1024) })
      .then(function (v) { outcome = { ok: v }; }, function (e) { outcome = { error: e }; });
    var hops = 0;
    (function hop() {
      if (outcome || hops === 100) { done({ outcome: outcome, inTurn: hops < 100 }); return; }
      hops++;
      Promise.resolve().then(hop);
    })();`);
  assert.deepEqual(refused, { outcome: { error: 'bridge message too large' }, inTurn: true });
  // A script message that bypasses the bridge is still refused by the program, before anything
  // else is read of it.
  const forged = await session.executeAsync(`
    window.webkit.messageHandlers.kelvanto.postMessage({ cmd: 'set_tray_locale', args: 'x'.repeat(17 * 1024 * 1024) })
      .then(function (v) { done({ ok: v }); }, function (e) { done({ error: String(e && e.message || e) }); });`);
  assert.deepEqual(forged, { error: '"bridge message too large"' });
  assert.deepEqual(await session.invoke('set_tray_locale', { locale: 'zh-CN' }), { ok: true });
});

test('the page and the program draw the size limit at the same byte, and a refused call gives the region back', async () => {
  // Argument text of three-byte characters: {"locale":"…"} is 13 bytes beside them, so 5592401
  // of them make exactly 16 MiB, which the command gets; one byte more never leaves the page.
  const sized = await session.executeAsync(`
    var bridge = window.__KELVANTO_BRIDGE__, wide = '\u4e2d'.repeat(5592401), out = [];
    var settle = function (p) { return p.then(function (v) { out.push({ ok: v }); }, function (e) { out.push({ error: e }); }); };
    settle(bridge.invoke('set_tray_locale', { locale: wide }))
      .then(function () { return settle(bridge.invoke('set_tray_locale', { locale: wide + 'x' })); })
      .then(function () { done(out); });`);
  assert.deepEqual(sized, [{ error: 'Unsupported tray locale' }, { error: 'bridge message too large' }]);

  // The oversized call had put its bytes in the carrier's region: the calls after it find the
  // region free and their leases taken (no base64 text, and the command's own answer).
  const region = await session.executeAsync(`
    var bridge = window.__KELVANTO_BRIDGE__, btoaFirst = window.btoa, base64 = 0, out = [];
    window.btoa = function () { base64++; return btoaFirst.apply(this, arguments); };
    var settle = function (p) { return p.then(function (v) { out.push({ ok: v }); }, function (e) { out.push({ error: e }); }); };
    var append = function (receipt) { return bridge.invoke('append_video_export', { receipt: receipt, bytes: new Uint8Array(8) }); };
    settle(append('x'.repeat(17 * 1024 * 1024)))
      .then(function () { return settle(append('none')); })
      .then(function () { return settle(append('none')); })
      .then(function () { window.btoa = btoaFirst; done({ out: out, base64: base64 }); });`);
  assert.deepEqual(region, {
    out: [{ error: 'bridge message too large' }, { error: 'Could not save this video.' }, { error: 'Could not save this video.' }],
    base64: 0,
  });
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

test('a call sent behind a socket call is done after it', async () => {
  // The first call has no bytes and goes over the carrier's socket; its padding makes it more
  // than the socket takes at once. The second has two byte members, so it is a script message,
  // sent before the first is answered. Rounds alternate which locale must be the last.
  const file = path.join(session.env.KELVANTO_STATE_DIR, 'tray-locale');
  for (const [first, last] of [['en-US', 'zh-CN'], ['zh-CN', 'en-US'], ['en-US', 'zh-CN'], ['zh-CN', 'en-US']]) {
    const answers = await session.executeAsync(`
      var bridge = window.__KELVANTO_BRIDGE__;
      var a = bridge.invoke('set_tray_locale', { locale: arguments[0], padding: 'p'.repeat(900 * 1024) });
      var b = bridge.invoke('set_tray_locale', { locale: arguments[1], a: new Uint8Array(1), b: new Uint8Array(1) });
      Promise.all([a, b]).then(function (v) { done(v); }, function (e) { done(String(e)); });`, [first, last]);
    assert.deepEqual(answers, [true, true]);
    assert.equal(readFileSync(file, 'latin1'), last, `${first} then ${last}`);
  }
});

test('calls behind one whose bytes are copied off the main loop are done after it', async () => {
  // The first call's 24 MiB go through the carrier's region and are copied out on a thread of
  // their own; the second, sent before the first is answered, goes over the socket in one round
  // and as a script message (two byte members) in the next.
  const file = path.join(session.env.KELVANTO_STATE_DIR, 'tray-locale');
  for (const [first, last, script] of [['en-US', 'zh-CN', false], ['zh-CN', 'en-US', true], ['en-US', 'zh-CN', true], ['zh-CN', 'en-US', false]]) {
    const answers = await session.executeAsync(`
      var bridge = window.__KELVANTO_BRIDGE__, extra = arguments[2] ? { a: new Uint8Array(1), b: new Uint8Array(1) } : {};
      var a = bridge.invoke('set_tray_locale', { locale: arguments[0], bytes: new Uint8Array(24 * 1024 * 1024) });
      var b = bridge.invoke('set_tray_locale', Object.assign({ locale: arguments[1] }, extra));
      Promise.all([a, b]).then(function (v) { done(v); }, function (e) { done(String(e)); });`, [first, last, script]);
    assert.deepEqual(answers, [true, true]);
    assert.equal(readFileSync(file, 'latin1'), last, `${first} then ${last}${script ? ' as a script message' : ''}`);
  }
});

test('bytes larger than the region are refused in the page with the size sentence, never as base64', async () => {
  const refused = await session.executeAsync(`
    var bridge = window.__KELVANTO_BRIDGE__, btoaFirst = window.btoa, base64 = 0, out = [];
    window.btoa = function () { base64++; return btoaFirst.apply(this, arguments); };
    var settle = function (p) { return p.then(function (v) { out.push({ ok: v }); }, function (e) { out.push({ error: e }); }); };
    var append = function (size) { return bridge.invoke('append_video_export', { receipt: 'none', bytes: new Uint8Array(size) }); };
    settle(append(512 * 1024 * 1024 + 1))
      .then(function () { return settle(append(512 * 1024 * 1024 + 2)); })
      .then(function () { return settle(append(8)); })
      .then(function () { window.btoa = btoaFirst; done({ out: out, base64: base64 }); });`);
  assert.deepEqual(refused, {
    out: [{ error: 'bridge message too large' }, { error: 'bridge message too large' }, { error: 'Could not save this video.' }],
    base64: 0,
  });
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

test('an answer larger than any call crosses whole', async () => {
  // A small call takes the carrier's socket; the plan of a folder of thousands of files answers
  // with megabytes.
  const root = mkdtempSync(path.join(os.tmpdir(), 'kelvanto-large-plan-'));
  try {
    const count = 6000;
    for (let i = 0; i < count; i++) writeFileSync(path.join(root, `${String(i).padStart(5, '0')}-${'n'.repeat(150)}.txt`), '');
    const answer = await session.executeAsync(`
      window.__KELVANTO_BRIDGE__.invoke('plan_file_organization', { root: arguments[0] }).then(
        function (v) { done({ size: JSON.stringify(v).length, text: JSON.stringify(v).split('${'n'.repeat(150)}').length - 1 }); },
        function (e) { done({ error: String(e) }); });`, [root]);
    assert.ok(answer.size > 2 * 1024 * 1024, JSON.stringify(answer));
    assert.ok(answer.text >= count, JSON.stringify(answer));
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('a large answer and the calls after it all arrive while the page is busy', async () => {
  // The plan answers with several megabytes while the page's thread is held (a long render):
  // the carrier reads none of it meanwhile, and the small call behind it is answered too.
  const root = mkdtempSync(path.join(os.tmpdir(), 'kelvanto-busy-plan-'));
  try {
    const count = 9000;
    for (let i = 0; i < count; i++) writeFileSync(path.join(root, `${String(i).padStart(5, '0')}-${'n'.repeat(220)}.txt`), '');
    const answers = await session.executeAsync(`
      var bridge = window.__KELVANTO_BRIDGE__;
      var settle = function (p) { return p.then(function (v) { return { ok: v }; }, function (e) { return { error: String(e) }; }); };
      var plan = settle(bridge.invoke('plan_file_organization', { root: arguments[0] }));
      var small = settle(bridge.invoke('get_autostart', {}));
      setTimeout(function () { var until = Date.now() + 3000; while (Date.now() < until) {} }, 0);
      Promise.all([plan, small]).then(function (v) {
        done([v[0].ok ? { items: v[0].ok.items.length } : v[0], v[1]]);
      });`, [root]);
    assert.deepEqual(answers, [{ items: count }, { ok: false }]);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('a reload with calls in flight leaves the new page only its own answers', async () => {
  // A long socket call, a script message behind it and a socket call behind that, then a
  // reload: the new page's calls, numbered on from the old ones, get their own answers.
  const root = mkdtempSync(path.join(os.tmpdir(), 'kelvanto-reload-plan-'));
  try {
    for (let i = 0; i < 9000; i++) writeFileSync(path.join(root, `${String(i).padStart(5, '0')}-${'n'.repeat(220)}.txt`), '');
    await session.execute(`
      var bridge = window.__KELVANTO_BRIDGE__;
      window.__kelvantoOldPage = true;
      bridge.invoke('plan_file_organization', { root: arguments[0] });
      bridge.invoke('set_tray_locale', { locale: 'zh-CN', a: new Uint8Array(1), b: new Uint8Array(1) });
      bridge.invoke('get_autostart', {});
      setTimeout(function () { location.reload(); }, 0);`, [root]);
    await session.waitFor("return !window.__kelvantoOldPage && document.readyState === 'complete' && !!window.__KELVANTO_BRIDGE__");
    const answers = await session.executeAsync(`
      var bridge = window.__KELVANTO_BRIDGE__;
      var settle = function (p) { return p.then(function (v) { return { ok: v }; }, function (e) { return { error: String(e) }; }); };
      Promise.all([
        settle(bridge.invoke('plugin:app|version', {})),
        settle(bridge.invoke('get_autostart', {})),
        settle(bridge.invoke('set_tray_locale', { locale: 'zh-CN', a: new Uint8Array(1), b: new Uint8Array(1) })),
        settle(bridge.invoke('no_such_command', {})),
      ]).then(done);`);
    assert.deepEqual(answers, [{ ok: '140.0.0' }, { ok: false }, { ok: true }, { error: 'Command no_such_command not found' }]);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('a reload while a large argument is copied leaves the new page its own answers', async () => {
  // The old page's 256 MiB are copied out off the main loop when the reload comes; a call
  // waits behind them. The new page's calls, one of them through a region of its own, are
  // answered once the copy is done, and the old page's bytes are not taken twice.
  await session.execute(`
    var bridge = window.__KELVANTO_BRIDGE__;
    window.__kelvantoOldPage = true;
    bridge.invoke('append_video_export', { receipt: 'none', bytes: new Uint8Array(256 * 1024 * 1024) });
    bridge.invoke('set_tray_locale', { locale: 'en-US' });
    setTimeout(function () { location.reload(); }, 0);`);
  await session.waitFor("return !window.__kelvantoOldPage && document.readyState === 'complete' && !!window.__KELVANTO_BRIDGE__");
  const answers = await session.executeAsync(`
    var bridge = window.__KELVANTO_BRIDGE__;
    var settle = function (p) { return p.then(function (v) { return { ok: v }; }, function (e) { return { error: String(e) }; }); };
    Promise.all([
      settle(bridge.invoke('append_video_export', { receipt: 'none', bytes: new Uint8Array(16 * 1024 * 1024) })),
      settle(bridge.invoke('plugin:app|version', {})),
      settle(bridge.invoke('set_tray_locale', { locale: 'zh-CN' })),
    ]).then(done);`);
  assert.deepEqual(answers, [{ error: 'Could not save this video.' }, { ok: '140.0.0' }, { ok: true }]);
});

test('granted framework commands answer for the main page', async () => {
  assert.deepEqual(await session.invoke('plugin:app|version', {}), { ok: '140.0.0' });
  assert.deepEqual(await session.invoke('plugin:window|is_visible', {}), { ok: true });
});

test('a second webview of the app origin is refused', async () => {
  // The main page sets the tray's locale itself as it starts (again after a reload above): the
  // locale the second webview must not change is set after that, through the ordered bridge.
  await session.waitForHome();
  assert.deepEqual(await session.invoke('set_tray_locale', { locale: 'zh-CN' }), { ok: true });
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
