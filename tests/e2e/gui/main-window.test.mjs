// The real main window under Xvfb: it paints the packaged page, and the page globals are set
// before the page's own scripts.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { APP_ORIGIN, PRODUCT_NAME, Session, notBlank, paintedScreen, pictureStats, waitForXState, windowPicture } from './lib/webdriver.mjs';

let session;
before(async () => {
  session = await Session.start();
  await session.waitFor("return document.readyState === 'complete'");
});
after(async () => session && (await session.close()));

test('the main window shows the packaged page on the screen', async () => {
  await waitForXState('viewable');
  assert.equal(await session.execute('return location.href'), `${APP_ORIGIN}/index.html`);
  // The page has rendered into its root element.
  await session.waitFor("return document.getElementById('root') !== null && document.getElementById('root').childElementCount > 0");
  const stats = await paintedScreen(path.join(process.env.KELVANTO_E2E_TMP, 'main-window-screen.png'));
  assert.ok(notBlank(stats), `the screen looks blank: ${JSON.stringify(stats)}`);
  const view = path.join(process.env.KELVANTO_E2E_TMP, 'main-window-view.png');
  writeFileSync(view, windowPicture());
  const viewStats = pictureStats(view);
  assert.ok(viewStats.colors > 16, `the webview looks blank: ${JSON.stringify(viewStats)}`);
  // Inner size as built: 1360 x 900.
  assert.deepEqual(await session.execute('return [window.innerWidth, window.innerHeight]'), [1360, 900]);
});

test('the page globals and the start-up brand are set before page scripts run', async () => {
  // The page drops the start-up brand once the service's account names no brand of its own, so
  // they are read in a document of the app origin that runs no page script: the stylesheet.
  const stylesheet = await session.execute("return document.querySelector('link[rel=stylesheet]').href");
  await session.execute('location.href = arguments[0]', [stylesheet]);
  await session.waitFor("return document.readyState === 'complete' && document.contentType === 'text/css'");
  const globals = await session.execute(`return {
    http: window.__KELVANTO_HTTP__, ws: window.__KELVANTO_WS__, token: window.__KELVANTO_API_TOKEN__,
    platform: window.__KELVANTO_PLATFORM__, start: window.__KELVANTO_START_ID__, brand: window.__KELVANTO_STARTUP_BRAND__,
    bridge: typeof window.__KELVANTO_BRIDGE__, ipc: typeof window.__KELVANTO_IPC__ }`);
  assert.match(globals.token, /^[0-9a-f]{64}$/);
  const port = Number(new URL(globals.http).port);
  assert.ok(port > 0);
  assert.equal(globals.http, `http://127.0.0.1:${port}`);
  assert.equal(globals.ws, `ws://127.0.0.1:${port}`);
  assert.equal(globals.platform, 'linux');
  assert.match(globals.start, /^[0-9a-f]{32}$/);
  assert.equal(globals.brand.brand.name, PRODUCT_NAME);
  assert.match(globals.brand.brand.logo_data_url, /^data:image\/png;base64,/);
  assert.equal(globals.bridge, 'object');
  assert.equal(globals.ipc, 'undefined', 'the bridge takes its transport off the page');
  // A fresh document sees them in its very first script: user scripts run at document start.
  const seen = await session.executeAsync(`
    var frame = document.createElement('iframe');
    frame.src = '/index.html?probe';
    frame.onload = function () { done(frame.contentWindow.__KELVANTO_API_TOKEN__ === undefined); };
    document.body.appendChild(frame);`);
  assert.equal(seen, true, 'frames inside the page get no globals');
  // Every load of the main page gets them again, with the values of this run.
  for (const load of ["location.href = '/index.html'", 'location.reload()']) {
    await session.execute(`window.__marker = 1; ${load}`);
    await session.waitFor("return window.__marker === undefined && document.readyState === 'complete' && !!window.__KELVANTO_BRIDGE__");
    assert.equal(await session.execute('return location.pathname'), '/index.html');
    assert.equal(await session.execute('return window.__KELVANTO_API_TOKEN__'), globals.token, load);
    assert.equal(await session.execute('return window.__KELVANTO_START_ID__'), globals.start, load);
  }
});

test('the app scheme serves the packaged table with byte ranges', async () => {
  const answers = await session.executeAsync(`
    Promise.all([
      fetch('/index.html').then(function (r) { return r.text().then(function (t) { return [r.status, r.headers.get('content-type'), t.length]; }); }),
      fetch('/index.html', { headers: { Range: 'bytes=0-9' } }).then(function (r) {
        return r.text().then(function (t) { return [r.status, r.headers.get('content-range'), t]; }); }),
      fetch('/index.html', { headers: { Range: 'bytes=999999999-' } }).then(function (r) { return [r.status]; }),
      fetch('/no/such/view').then(function (r) { return r.text().then(function (t) { return [r.status, t.length]; }); })
    ]).then(done, function (e) { done(String(e)); });`);
  const [whole, part, beyond, fallback] = answers;
  assert.equal(whole[0], 200);
  assert.match(whole[1], /^text\/html/);
  assert.equal(part[0], 206);
  assert.equal(part[1], `bytes 0-9/${whole[2]}`);
  assert.equal(part[2], '<!doctype ');
  assert.equal(beyond[0], 416);
  assert.deepEqual(fallback, [200, whole[2]], 'a path that is no file gets the entry page');
});
