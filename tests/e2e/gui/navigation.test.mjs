// The main webview stays on the app origin: a page that tries to go elsewhere stays put, and
// it opens no windows of its own.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { APP_ORIGIN, Session } from './lib/webdriver.mjs';

let session;
let server;
let served = 0;
before(async () => {
  server = http.createServer((req, res) => {
    served++;
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>elsewhere</title><p>elsewhere</p>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  session = await Session.start();
  await session.waitFor("return document.readyState === 'complete' && !!window.__KELVANTO_BRIDGE__");
});
after(async () => {
  if (session) await session.close();
  server?.close();
});

test('navigating the main page to another origin does not happen', async () => {
  const elsewhere = `http://127.0.0.1:${server.address().port}/`;
  const token = await session.execute('return window.__KELVANTO_API_TOKEN__');
  await session.execute('window.__stayed = true; location.href = arguments[0];', [elsewhere]);
  // Long enough for the loopback page to load had it been allowed.
  await sleep(1500);
  assert.equal(await session.execute('return location.origin'), APP_ORIGIN);
  assert.equal(await session.execute('return window.__stayed === true'), true, 'the document is the same one');
  assert.equal(await session.execute('return window.__KELVANTO_API_TOKEN__'), token);
});

test('the page opens no windows of its own', async () => {
  const before = (await session.windowHandles()).length;
  const opened = await session.execute("return window.open(arguments[0], '_blank') === null", [
    `http://127.0.0.1:${server.address().port}/popup`,
  ]);
  await sleep(500);
  assert.equal(opened, true);
  assert.equal((await session.windowHandles()).length, before);
  assert.equal(await session.execute('return location.origin'), APP_ORIGIN);
});

test('pages of the app origin still load in the main webview', async () => {
  await session.execute("window.__old = true; location.href = '/index.html?again'");
  await session.waitFor("return window.__old === undefined && document.readyState === 'complete'");
  assert.equal(await session.execute('return location.href'), `${APP_ORIGIN}/index.html?again`);
  assert.match(await session.execute('return window.__KELVANTO_API_TOKEN__'), /^[0-9a-f]{64}$/);
});
