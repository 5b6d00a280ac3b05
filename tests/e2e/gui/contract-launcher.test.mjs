// The contract portal launcher in the real program: More, from the sidebar, leads to the
// launcher, which reads the configured entry from the service and opens the contract system in
// its own protected window.
import assert from 'node:assert/strict';
import http from 'node:http';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';

import { Session, waitForXState, xwinState } from './lib/webdriver.mjs';

const TITLE = 'kelvanto-qvm · Contract Management';

let session;
let portal;
const seen = [];
before(async () => {
  portal = http.createServer((req, res) => {
    seen.push(req.url);
    res.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><title>Contracts</title><h1>Contracts</h1>');
  });
  await new Promise((resolve) => portal.listen(0, '127.0.0.1', resolve));
  session = await Session.start();
  await session.waitForHome();
  // What an administrator configured for this deployment, read by the service on each request.
  const config = path.join(session.env.KELVANTO_STATE_DIR, 'harness', 'kelvanto');
  mkdirSync(config, { recursive: true });
  writeFileSync(path.join(config, 'deployment.json'), JSON.stringify({ enabled_modules: ['legal'] }));
  const url = `http://127.0.0.1:${portal.address().port}/portal`;
  writeFileSync(path.join(config, 'legal-entry.json'), JSON.stringify({ schema_version: 1, kind: 'web', url, allowed_origins: [], auth_mode: 'external' }));
  // The page reads the account's modules when it starts.
  await session.execute('location.reload()').catch(() => {});
  await session.waitForHome();
});
after(async () => {
  if (session) await session.close();
  portal?.close();
});

test('the launcher opens the contract system in its own window', async () => {
  assert.equal(xwinState(TITLE), 'missing');
  await session.clickButton('More', '.sidebar');
  await session.clickButton('合同管理使用统一账号打开已分配的合同专业应用', '.vpage');
  await session.waitFor("return document.body.textContent.includes('Contract system opened in a protected Kelvanto window.')");
  await waitForXState('viewable', TITLE);
  const deadline = Date.now() + 10000;
  while (!seen.includes('/portal') && Date.now() < deadline) await sleep(100);
  assert.ok(seen.includes('/portal'), `the portal page was loaded: ${seen.join(' ')}`);
  // The main window stays as it was.
  assert.equal(xwinState(), 'viewable');
});
