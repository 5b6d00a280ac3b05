// The page's origin is not the service's in the desktop, so the engine asks the service before
// every request that carries a header of the page's own; a header the answer does not allow fails
// the request before it is sent. The page server of the other tests presents one origin and hides
// this, so the headers are read from the page's sources and put to the real stand-in here.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { APP_ORIGIN, StandIn, buildDir, freePort, pageDir } from './harness.mjs';

// Headers a fetch may carry without asking (those the page sets only with values that keep them so).
const SAFELISTED = new Set(['accept', 'accept-language', 'content-language']);

function sources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) return sources(file);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) && !entry.name.includes('TestKit') ? [file] : [];
  });
}

// Names set through `headers.set('…')` and written as keys of a `headers: { … }` literal.
export function headerNames(text) {
  const names = new Set();
  for (const [, name] of text.matchAll(/headers\.set\(\s*'([^']+)'/g)) names.add(name);
  for (const [, body] of text.matchAll(/headers:\s*\{([^{}]*)\}/g)) {
    for (const [, quoted, bare] of body.matchAll(/(?:'([^']+)'|\b([A-Za-z][\w-]*))\s*:/g)) names.add(quoted ?? bare);
  }
  return names;
}

let standIn;
before(async () => {
  standIn = new StandIn(buildDir, await freePort());
  await standIn.start();
});
after(async () => {
  await standIn?.stop();
  standIn?.cleanup();
});

test("every header the page sends is allowed by the service's answer to the app's preflight", async () => {
  const sent = new Set();
  for (const file of sources(path.join(pageDir, 'src'))) for (const name of headerNames(readFileSync(file, 'utf8'))) sent.add(name);
  // The reading found the headers it must: the token, the user, and both upload name headers.
  for (const known of ['X-Kelvanto-Token', 'X-Kelvanto-User', 'X-Kelvanto-Filename', 'X-Kelvanto-File-Name', 'Content-Type']) assert.ok(sent.has(known), `${known} not found in the page`);
  const asked = [...sent].filter((name) => !SAFELISTED.has(name.toLowerCase()));
  for (const method of ['GET', 'PUT', 'POST']) {
    const answer = await fetch(`http://127.0.0.1:${standIn.port}/v1/knowledge/personal/scopes/s/documents/upload`, {
      method: 'OPTIONS',
      headers: { Origin: APP_ORIGIN, 'Access-Control-Request-Method': method, 'Access-Control-Request-Headers': asked.join(',').toLowerCase() },
    });
    assert.ok(answer.ok, `preflight for ${method} answered ${answer.status}`);
    assert.equal(answer.headers.get('access-control-allow-origin'), APP_ORIGIN);
    assert.ok((answer.headers.get('access-control-allow-methods') ?? '').split(/\s*,\s*/).includes(method));
    const allowed = new Set((answer.headers.get('access-control-allow-headers') ?? '').split(/\s*,\s*/).map((h) => h.toLowerCase()));
    assert.deepEqual(asked.filter((name) => !allowed.has(name.toLowerCase())), [], 'headers the preflight does not allow');
  }
});

test('the header reading finds names in both forms the page writes', () => {
  const text = "headers.set('X-One', a); fetch(u, { headers: { 'X-Two': b, Accept: 'text/event-stream' } });";
  assert.deepEqual([...headerNames(text)].sort(), ['Accept', 'X-One', 'X-Two']);
});
