// The contract portal window in the real program: it opens on a loopback origin as a plain
// browser window (no bridge, no page globals), refuses navigations and downloads to another
// loopback origin before they are sent (links, form posts, redirect hops and frames alike: the
// other origin's server never hears of them), lets its own downloads and frames through, opens
// no new windows, and a second call brings the same window forward.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';

import { Session, waitForXState, xwinState } from './lib/webdriver.mjs';

const TITLE = 'kelvanto-qvm · Contract Management';

// A loopback server that records what reached it and answers from `pages`.
function server(pages) {
  const seen = [];
  const s = http.createServer((req, res) => {
    seen.push(req.url);
    const page = pages(req.url);
    if (!page) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(page.status ?? 200, { 'content-type': page.type, 'access-control-allow-origin': '*', ...(page.headers ?? {}) }).end(page.body);
  });
  return new Promise((resolve) => s.listen(0, '127.0.0.1', () => resolve({ s, seen, origin: `http://127.0.0.1:${s.address().port}` })));
}

let session;
let portal;
let other;
before(async () => {
  other = await server((url) => {
    if (url === '/landing') return { type: 'text/html', body: `<script>fetch(${JSON.stringify(`${portalOrigin()}/beacon?landed`)})</script>` };
    if (url === '/file.bin') return { type: 'application/octet-stream', body: 'other', headers: { 'content-disposition': 'attachment; filename="other.bin"' } };
    return null;
  });
  portal = await server((url) => {
    if (url === '/portal') {
      const elsewhere = JSON.stringify(other.origin);
      return {
        type: 'text/html',
        body: `<!doctype html><body><script>
          var OTHER = ${elsewhere};
          function beacon(what) { return fetch('/beacon?' + what); }
          beacon('globals=' + typeof window.__KELVANTO_BRIDGE__ + ',' + typeof window.__KELVANTO_API_TOKEN__ + ',' +
                 typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelvanto) + ',' +
                 typeof window.__KELVANTO_CARRIER__);
          var w = window.open('/popup');
          beacon('open=' + (w ? 'window' : 'null'));
          function frame(src) { var f = document.createElement('iframe'); f.src = src; document.body.appendChild(f); }
          function download(href, name) { var a = document.createElement('a'); a.href = href; a.download = name; document.body.appendChild(a); a.click(); }
          // One step at a time, so no navigation of the page cuts the one before it short.
          var steps = [
            function () { download(OTHER + '/file.bin', 'other.bin'); },
            function () { download('/own.bin', 'own.bin'); },
            function () { frame('/own-frame'); frame(OTHER + '/frame'); frame('/hop?to=frame'); },
            function () { var a = document.createElement('a'); a.href = OTHER + '/link'; a.textContent = 'link'; document.body.appendChild(a); a.click(); },
            function () {
              var form = document.createElement('form'); form.method = 'post'; form.action = OTHER + '/form';
              var field = document.createElement('input'); field.name = 'contract'; field.value = 'LA-1'; form.appendChild(field);
              document.body.appendChild(form); form.submit();
            },
            function () { location.href = '/hop?to=top'; },
            function () { location.href = OTHER + '/landing'; },
            function () { beacon('still-here'); },
          ];
          steps.forEach(function (step, i) { setTimeout(step, 300 + i * 700); });
        </script></body>`,
      };
    }
    // A redirect hop on the portal's own origin that leads to the other origin.
    if (url.startsWith('/hop?to=')) return { status: 302, type: 'text/plain', body: '', headers: { location: `${other.origin}/redirected-${url.slice('/hop?to='.length)}` } };
    if (url === '/own-frame') return { type: 'text/html', body: `<script>fetch('/beacon?own-frame')</script>` };
    if (url === '/popup') return { type: 'text/html', body: `<script>fetch('/beacon?popup')</script>` };
    if (url === '/own.bin') return { type: 'application/octet-stream', body: 'own', headers: { 'content-disposition': 'attachment; filename="own.bin"' } };
    if (url.startsWith('/beacon')) return { type: 'text/plain', body: '' };
    return null;
  });
  session = await Session.start();
  await session.waitFor("return document.readyState === 'complete' && !!window.__KELVANTO_BRIDGE__");
  await waitForXState('viewable');
});
after(async () => {
  if (session) await session.close();
  portal?.s.close();
  other?.s.close();
});

function portalOrigin() {
  return portal.origin;
}

function entry(url, allowed = []) {
  return { schema_version: 1, kind: 'web', url, allowed_origins: allowed, auth_mode: 'external' };
}

async function waitForBeacon(what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (portal.seen.includes(`/beacon?${what}`)) return;
    await sleep(100);
  }
  throw new Error(`no beacon ${what}; seen: ${portal.seen.join(' ')}`);
}

function windowsTitled(title) {
  return spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { encoding: 'utf8' }).stdout.trim().split('\n').filter(Boolean);
}

test('the portal window holds its origin', async () => {
  assert.deepEqual(await session.invoke('open_contract_portal', { entry: entry(`${portal.origin}/portal`) }), {
    ok: { opened: true, origin: portal.origin },
  });
  await waitForXState('viewable', TITLE);
  await waitForBeacon('still-here');
  assert.ok(portal.seen.includes('/beacon?globals=undefined,undefined,undefined,undefined'), portal.seen.join(' '));
  assert.ok(portal.seen.includes('/beacon?open=null'), portal.seen.join(' '));
  assert.ok(!portal.seen.includes('/popup'), 'no new window loaded');
  assert.ok(!portal.seen.includes('/beacon?landed'), 'the other origin was not shown');
  // Refused before they were sent: a link, a form post, both redirect hops, a frame, the
  // location change and the download never reached the other origin's server.
  assert.deepEqual(other.seen, []);
  // What the portal's own origin asked for went ahead: its frame and both redirect hops.
  for (const own of ['/beacon?own-frame', '/hop?to=frame', '/hop?to=top']) assert.ok(portal.seen.includes(own), `${own}; seen: ${portal.seen.join(' ')}`);
  // Its own download went through; the other origin's was cancelled.
  const home = session.env.HOME;
  const deadline = Date.now() + 10000;
  const own = () => [path.join(home, 'own.bin'), path.join(home, 'Downloads', 'own.bin')].find(existsSync);
  while (!own() && Date.now() < deadline) await sleep(100);
  assert.ok(own(), 'the portal origin downloads');
  assert.ok(![path.join(home, 'other.bin'), path.join(home, 'Downloads', 'other.bin')].some(existsSync), 'no download from another origin');
});

test('a second call brings the same window forward, with its first page', async () => {
  const loads = portal.seen.filter((u) => u === '/portal').length;
  assert.deepEqual(await session.invoke('open_contract_portal', { entry: entry(`${other.origin}/elsewhere`) }), {
    ok: { opened: true, origin: other.origin },
  });
  assert.equal(windowsTitled(TITLE).length, 1);
  assert.equal(portal.seen.filter((u) => u === '/portal').length, loads);
  assert.ok(!other.seen.includes('/elsewhere'));
  // A refused entry changes nothing.
  assert.deepEqual(await session.invoke('open_contract_portal', { entry: entry('http://8.8.8.8/') }), {
    error: 'Plain HTTP contract portals must use a private or loopback IP address',
  });
  assert.equal(xwinState(TITLE), 'viewable');
});
