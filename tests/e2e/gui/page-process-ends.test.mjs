// The page's web process ends (killed, as a crash would) while the program copies a large byte
// argument out of the region it shares with it: the program stays up, loads the page again by
// itself, the new page's calls are answered, and the old region is let go once its copy is done.
// The same holds when it ends while a large artifact is being read into the page.
// A page whose process ends again while that reload loads is not loaded again (no crash loop).
// A remote page that answered a form is not loaded again by sending the form a second time.
// The driver drops its session when the page's process ends, so each case starts a program of
// its own and attaches a driver to its remote inspector, before the end and after it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { afterEach, test } from 'node:test';

import { Session, binary, carriesPage, commandOf, descendantsOf, freePort, killWebProcesses, programEnv, stopPid } from './lib/webdriver.mjs';

let env;
let program;
let output = '';
let session;

afterEach(async () => {
  if (session) await session.close().catch(() => {});
  session = null;
  if (program) await stopPid(program.pid);
  program = null;
});

async function attach() {
  const deadline = Date.now() + 60000;
  for (;;) {
    try {
      return await Session.attach(env.WEBKIT_INSPECTOR_SERVER, env);
    } catch (e) {
      if (Date.now() > deadline || program.exitCode !== null) throw new Error(`could not attach: ${e.message}\n${output}`);
      await sleep(250);
    }
  }
}

// How many of a process's descriptors and mappings hold a slice region.
const regions = (pid) => {
  const fds = readdirSync(`/proc/${pid}/fd`).filter((fd) => {
    try {
      return readlinkSync(`/proc/${pid}/fd/${fd}`).includes('kelvanto-slices');
    } catch {
      return false;
    }
  }).length;
  const maps = readFileSync(`/proc/${pid}/maps`, 'latin1').split('\n').filter((l) => l.includes('kelvanto-slices')).length;
  return { fds, maps };
};
const webProcesses = () => descendantsOf(program.pid).filter((p) => commandOf(p).endsWith('WebKitWebProcess'));
// The web processes that share a slice region with the program: the main page's only.
const pageProcesses = () => webProcesses().filter((p) => regions(p).maps > 0);

const largeCall = (bytes) => `
  window.__KELVANTO_BRIDGE__.invoke('append_video_export', { receipt: 'none', bytes: new Uint8Array(${bytes}) })
    .then(function () { done('resolved'); }, function (e) { done(String(e)); });`;

// Starts a program of its own and attaches a driver once its page is home.
async function startProgram() {
  env = programEnv();
  env.WEBKIT_INSPECTOR_SERVER = `127.0.0.1:${await freePort()}`;
  output = '';
  program = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  program.stdout.on('data', (d) => (output += d));
  program.stderr.on('data', (d) => (output += d));
  session = await attach();
  await session.waitForHome();
}

// Starts a program, shares the page's region with a first byte call, and kills the page's web
// process while the program copies a 256 MiB argument out of it. Gives the killed process, the
// region the program held before, and the web processes there were then, the killed one among them.
async function endDuringLargeCall() {
  await startProgram();
  assert.equal(await session.executeAsync(largeCall(16)), 'Could not save this video.');
  const [web, ...others] = pageProcesses();
  assert.ok(web, 'the page has a web process with a slice region');
  assert.deepEqual(others, []);
  const held = regions(program.pid);
  assert.deepEqual(held, { fds: 1, maps: 1 });
  await session.execute('window.__beforeTheEnd = true;');

  // The call has put its bytes in the region and been sent when the script returns; the
  // program copies the 256 MiB out of it while the web process is killed.
  await session.execute(`
    window.__KELVANTO_BRIDGE__.invoke('append_video_export', { receipt: 'none', bytes: new Uint8Array(256 * 1024 * 1024) });`);
  // The killed one is counted too: it may linger a moment before it is gone.
  const besides = webProcesses();
  process.kill(web, 'SIGKILL');
  await session.detach();
  session = null;
  return { web, held, besides };
}

// The web process the page is loaded again in: a new one that has taken our page carrier.
async function reloadedProcess(besides) {
  const deadline = Date.now() + 60000;
  for (;;) {
    const [reloaded] = webProcesses().filter((p) => !besides.includes(p) && carriesPage(p));
    if (reloaded) return reloaded;
    assert.ok(Date.now() < deadline, `the page is loaded again in a new web process\n${output}`);
    await sleep(20);
  }
}

test("the page's web process ending in the middle of a large argument leaves the program serving the reloaded page", async () => {
  const { web, held, besides } = await endDuringLargeCall();

  // Nobody asks for it: the window shows the page again, a new document in a new process. The
  // driver is attached once that process is there, so that it cannot reach the page that ended.
  await reloadedProcess(besides);
  session = await attach();
  await session.waitForHome();
  assert.equal(await session.execute('return window.__beforeTheEnd === undefined'), true);
  // A large call crosses the new page's region, and a plain one follows it.
  assert.equal(await session.executeAsync(largeCall(16 * 1024 * 1024)), 'Could not save this video.');
  assert.deepEqual(await session.invoke('plugin:app|version', {}), { ok: '140.0.0' });
  const [reloaded, ...more] = pageProcesses();
  assert.ok(reloaded && reloaded !== web, 'the reloaded page has a web process of its own');
  assert.deepEqual(more, []);

  // The first page's region goes once its copy is done: the program holds the new page's only.
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline && JSON.stringify(regions(program.pid)) !== JSON.stringify(held)) await sleep(200);
  assert.deepEqual(regions(program.pid), held);
  assert.equal(program.exitCode, null, output);
});

test("a page whose web process ends again while its reload loads is left as it is, and the program runs on", async () => {
  const { besides } = await endDuringLargeCall();

  // The reload's new process is killed as soon as it has taken our page carrier, which it does
  // before it loads the page. (Killed before it has told the program who it is, it would
  // take the web engine down with it: that is no end of a page.)
  process.kill(await reloadedProcess(besides), 'SIGKILL');

  const said = Date.now() + 30000;
  while (Date.now() < said && !output.includes('ended again; it is not reloaded')) await sleep(200);
  assert.match(output, /\[kelvanto\] the page of window main ended again; it is not reloaded/);
  // No third process is started for it.
  await sleep(2000);
  assert.deepEqual(webProcesses().filter((p) => !besides.includes(p)), []);
  assert.equal(program.exitCode, null, output);
});

test('a remote window whose page answered a form is not sent the form again when its web process ends', async () => {
  const posts = [];
  let shown = 0;
  const portal = http.createServer((req, res) => {
    if (req.method === 'POST') posts.push(req.url);
    if (req.url === '/shown') shown += 1;
    const body =
      req.url === '/sign'
        ? `<!doctype html><title>signed</title><p>signed</p><script>fetch('/shown')</script>`
        : `<!doctype html><form method="post" action="/sign"><input name="contract" value="LA-1"></form><script>document.forms[0].submit()</script>`;
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(body);
  });
  await new Promise((resolve) => portal.listen(0, '127.0.0.1', resolve));
  try {
    await startProgram();
    const origin = `http://127.0.0.1:${portal.address().port}`;
    const before = webProcesses();
    const entry = { schema_version: 1, kind: 'web', url: `${origin}/portal`, allowed_origins: [], auth_mode: 'external' };
    assert.deepEqual(await session.invoke('open_contract_portal', { entry }), { ok: { opened: true, origin } });
    const signed = Date.now() + 30000;
    while (shown === 0) {
      assert.ok(Date.now() < signed, `the form's answer is shown\n${output}`);
      await sleep(100);
    }
    assert.deepEqual(posts, ['/sign']);
    const ended = webProcesses().filter((p) => !before.includes(p) && !carriesPage(p));
    assert.ok(ended.length > 0, 'the portal has a web process of its own');
    await killWebProcesses(ended);

    // The reload usually posts the form again, and the program refuses it. When the process ended
    // before the engine had kept the form with the page, the engine loads the page's address
    // plainly instead (a GET). Either way the form is not sent again.
    const refused = () => /\[kelvanto\] the page of contract-portal answered a form; it is not sent again/.test(output);
    const said = Date.now() + 30000;
    while (Date.now() < said && !refused() && shown < 2) await sleep(200);
    assert.ok(refused() || shown === 2, `the form is refused, or the page is loaded again by its address\n${output}`);
    // A form sent despite the refusal would reach the portal just after the line.
    await sleep(2000);
    assert.deepEqual(posts, ['/sign']);
    assert.deepEqual(await session.invoke('plugin:app|version', {}), { ok: '140.0.0' });
    assert.equal(program.exitCode, null, output);
  } finally {
    portal.closeAllConnections();
    portal.close();
  }
});

// A process's resident memory, in MiB.
const residentMiB = (pid) => Number(readFileSync(`/proc/${pid}/status`, 'latin1').match(/VmRSS:\s+(\d+)/)[1]) / 1024;

test("the page's web process ending while a large artifact is read into it leaves the program serving the reloaded page", async () => {
  await startProgram();
  const artifacts = path.join(env.KELVANTO_STATE_DIR, 'harness', 'artifacts');
  mkdirSync(artifacts, { recursive: true });
  const uuid = '5d6c1a2e-8f3b-4c7d-9e0f-112233445566';
  const describe = (size) => writeFileSync(path.join(artifacts, `${uuid}.json`), JSON.stringify({ size }));
  const read = () =>
    session.executeAsync(
      `window.__KELVANTO_BRIDGE__.invoke('read_video_artifact', { path: arguments[0], identity: '', maxBytes: null })
         .then(function (b) { done(b.byteLength); }, function (e) { done(String(e)); });`,
      [`/v1/drama/assets/${uuid}`],
    );
  const [web, ...others] = webProcesses().filter(carriesPage);
  assert.ok(web, 'the page has a web process with our carrier');
  assert.deepEqual(others, []);

  describe(3 * 1024 * 1024 + 17);
  assert.equal(await read(), 3 * 1024 * 1024 + 17);
  const before = residentMiB(web);
  describe(512 * 1024 * 1024);
  await session.execute(
    `window.__KELVANTO_BRIDGE__.invoke('read_video_artifact', { path: arguments[0], identity: '', maxBytes: null })
       .then(function (b) { window.__read = b.byteLength; }, function (e) { window.__read = String(e); });`,
    [`/v1/drama/assets/${uuid}`],
  );
  // Killed while the bytes are read into the page's buffer: it has begun to take memory.
  const filling = Date.now() + 60000;
  while (residentMiB(web) < before + 64) {
    assert.ok(Date.now() < filling, 'the page takes the bytes');
    await sleep(2);
  }
  const besides = webProcesses();
  process.kill(web, 'SIGKILL');
  await session.detach();
  session = null;

  await reloadedProcess(besides);
  session = await attach();
  await session.waitForHome();
  describe(24 * 1024 * 1024 + 5);
  assert.equal(await read(), 24 * 1024 * 1024 + 5);
  assert.deepEqual(await session.invoke('plugin:app|version', {}), { ok: '140.0.0' });
  assert.equal(program.exitCode, null, output);
});
