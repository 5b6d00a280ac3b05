// The page's web process ends (killed, as a crash would) while the program copies a large byte
// argument out of the region it shares with it: the program stays up, loads the page again by
// itself, the new page's calls are answered, and the old region is let go once its copy is done.
// A page whose process ends again soon after that is not loaded again (no crash loop).
// The driver drops its session when the page's process ends, so the program is started here
// and a driver attached to its remote inspector, before each end and after it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, test } from 'node:test';

import { Session, binary, childrenOf, freePort, programEnv, stopPid } from './lib/webdriver.mjs';

const env = programEnv();
let program;
let output = '';
let session;

after(async () => {
  if (session) await session.close().catch(() => {});
  if (program) await stopPid(program.pid);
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

// The processes below `pid`, and what each runs.
const below = (pid) => childrenOf(pid).flatMap((c) => [c, ...below(c)]);
const runs = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0')[0];
  } catch {
    return '';
  }
};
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
// The web processes that share a slice region with the program: the main page's only.
const pageProcesses = () => below(program.pid).filter((p) => runs(p).endsWith('WebKitWebProcess') && regions(p).maps > 0);

test("the page's web process ending in the middle of a large argument leaves the program serving the reloaded page", async () => {
  env.WEBKIT_INSPECTOR_SERVER = `127.0.0.1:${await freePort()}`;
  program = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  program.stdout.on('data', (d) => (output += d));
  program.stderr.on('data', (d) => (output += d));
  session = await attach();
  await session.waitForHome();
  // A first byte call makes the page's region and shares it.
  const first = await session.executeAsync(`
    window.__KELVANTO_BRIDGE__.invoke('append_video_export', { receipt: 'none', bytes: new Uint8Array(16) })
      .then(function () { done('resolved'); }, function (e) { done(String(e)); });`);
  assert.equal(first, 'Could not save this video.');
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
  process.kill(web, 'SIGKILL');
  await session.detach();
  session = null;

  // Nobody asks for it: the window shows the page again, a new document in a new process.
  session = await attach();
  await session.waitForHome();
  assert.equal(await session.execute('return window.__beforeTheEnd === undefined'), true);
  // A large call crosses the new page's region, and a plain one follows it.
  const large = await session.executeAsync(`
    window.__KELVANTO_BRIDGE__.invoke('append_video_export', { receipt: 'none', bytes: new Uint8Array(16 * 1024 * 1024) })
      .then(function () { done('resolved'); }, function (e) { done(String(e)); });`);
  assert.equal(large, 'Could not save this video.');
  assert.deepEqual(await session.invoke('plugin:app|version', {}), { ok: '140.0.0' });
  const [reloaded, ...more] = pageProcesses();
  assert.ok(reloaded && reloaded !== web, 'the reloaded page has a web process of its own');
  assert.deepEqual(more, []);

  // Its process ends again at once: the window is left as it is, and the program runs on.
  process.kill(reloaded, 'SIGKILL');
  await session.detach();
  session = null;
  const said = Date.now() + 30000;
  while (Date.now() < said && !output.includes('ended again; it is not reloaded')) await sleep(200);
  assert.match(output, /\[kelvanto\] the page of window main ended again; it is not reloaded/);
  await sleep(2000);
  assert.deepEqual(pageProcesses(), []);

  // The first page's region goes once its copy is done: the program holds the last page's only.
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline && JSON.stringify(regions(program.pid)) !== JSON.stringify(held)) await sleep(200);
  assert.deepEqual(regions(program.pid), held);
  assert.equal(program.exitCode, null, output);
});
