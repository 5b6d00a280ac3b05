// A first start whose packaged workflow install takes minutes (the service's plugin manager is
// slow): the window shows and the program confirms its start (as a new version on probation
// does) while the install still runs, so an update guard's limit is no matter; TERM and HUP
// during the install end the program, and the plugin manager with it, within a few seconds; and
// the page, told that the service is being prepared, waits past its minute without a failure,
// says so again after a reload, while a second start hands over without an install of its own.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  copyFileSync, cpSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync,
  symlinkSync, writeFileSync,
} from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { HELPERS } from './lib/install-tree.mjs';
import { belowReaper } from './lib/service-processes.mjs';
import { Session, binary, programEnv, stopPid, xwinState } from './lib/webdriver.mjs';

const buildBin = path.dirname(binary);
// Longer than the 120 s a new version has to confirm its start.
const INSTALL_SECONDS = 150;

function alive(pid) {
  try {
    return !/^\d+ \(.*\) [ZX]/.test(readFileSync(`/proc/${pid}/stat`, 'latin1'));
  } catch {
    return false;
  }
}

async function until(check, what, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (check()) return;
    await sleep(100);
  }
  throw new Error(`timed out after ${timeoutMs} ms waiting until ${what}`);
}

// An install tree of the program whose service is the stand-in behind a wrapper: the wrapper's
// plugin subcommand writes its process id and waits INSTALL_SECONDS before the real one runs.
function makeTree() {
  const dir = path.join(mkdtempSync(path.join(process.env.KELVANTO_E2E_TMP, 'slow-start-')), 'kelvanto');
  mkdirSync(path.join(dir, 'sidecar'), { recursive: true });
  copyFileSync(binary, path.join(dir, 'kelvanto-desktop'));
  for (const name of HELPERS) copyFileSync(path.join(buildBin, name), path.join(dir, name));
  cpSync(path.join(buildBin, 'web-extensions'), path.join(dir, 'web-extensions'), { recursive: true });
  cpSync(path.join(buildBin, 'sidecar', 'workflows'), path.join(dir, 'sidecar', 'workflows'), { recursive: true });
  mkdirSync(path.join(dir, 'speech'));
  for (const name of readdirSync(path.join(buildBin, 'speech'))) {
    const from = path.join(buildBin, 'speech', name);
    if (lstatSync(from).isSymbolicLink()) symlinkSync(readlinkSync(from), path.join(dir, 'speech', name));
    else copyFileSync(from, path.join(dir, 'speech', name));
  }
  writeFileSync(path.join(dir, 'VERSION'), '140.0.0\n');
  const managerPid = path.join(dir, '..', 'plugin-manager.pid');
  writeFileSync(
    path.join(dir, 'sidecar', 'qvm'),
    `#!/bin/sh\nif [ "$1" = plugin ]; then echo $$ > '${managerPid}.part'; mv '${managerPid}.part' '${managerPid}'; sleep ${INSTALL_SECONDS}; fi\n` +
      `exec '${path.join(buildBin, 'sidecar', 'qvm')}' "$@"\n`,
    { mode: 0o755 },
  );
  return { dir, exe: path.join(dir, 'kelvanto-desktop'), managerPid };
}

for (const signal of ['SIGTERM', 'SIGHUP']) {
  test(`a slow first install: the start is confirmed with the window up, and ${signal} ends it all`, async () => {
    const { dir, exe, managerPid } = makeTree();
    // Descriptor 3 stands in for the update guard's pipe: the program writes "1" on it once it
    // has confirmed its start.
    const env = { ...programEnv(), KELVANTO_UPDATE_CONFIRM_FD: '3' };
    let output = '';
    const program = spawn(exe, [], { env, stdio: ['ignore', 'pipe', 'pipe', 'pipe'] });
    program.stdout.on('data', (d) => (output += d));
    program.stderr.on('data', (d) => (output += d));
    let confirmed = '';
    program.stdio[3].on('data', (d) => (confirmed += d));
    try {
      await until(() => confirmed === '1' || program.exitCode !== null, 'the program confirms its start', 60000);
      assert.equal(confirmed, '1', `no confirmation\n${output}`);
      // Confirmed while the plugin manager is still at work, with the window shown. The install
      // runs beside the window, so it may start a moment after the confirmation.
      await until(() => existsSync(managerPid), 'the install has begun', 20000);
      const manager = Number(readFileSync(managerPid, 'utf8'));
      assert.ok(alive(manager), 'the install is still at work');
      assert.ok(belowReaper(manager, dir), 'the plugin manager runs below the reaper shipped beside the program');
      await until(() => xwinState() === 'viewable', 'the window is shown', 20000);

      process.kill(program.pid, signal);
      await until(() => program.exitCode !== null || program.signalCode !== null, `the program ends after ${signal}`, 5000);
      assert.equal(program.exitCode, 0, output);
      await until(() => !alive(manager), 'the plugin manager ends with it', 5000);
    } finally {
      await stopPid(program.pid);
      // Whatever a failure left of the plugin manager's group.
      try {
        if (existsSync(managerPid)) process.kill(-Number(readFileSync(managerPid, 'utf8')), 'SIGKILL');
      } catch {
        // already gone
      }
    }
  });
}

// Longer than the minute the page waits for the service when nobody says why it is late.
const LONG_INSTALL_SECONDS = 75;
const PREPARING = [
  'Preparing the assistant for first use. This can take a few minutes.',
  '正在为首次使用准备助手，这可能需要几分钟。',
];

test('a first install longer than the page waits: the page says it is preparing, shows no failure, and starts after it', async () => {
  const env = programEnv();
  // The service is the stand-in behind a wrapper beside the packaged workflows, whose plugin
  // subcommand marks its start and end around a long wait.
  const folder = path.join(env.KELVANTO_STATE_DIR, '..', 'service');
  mkdirSync(folder, { recursive: true });
  symlinkSync(path.join(buildBin, 'sidecar', 'workflows'), path.join(folder, 'workflows'));
  const managerPid = path.join(folder, 'plugin-manager.pid');
  const installed = path.join(folder, 'install-waited');
  env.KELVANTO_QVM_BIN = path.join(folder, 'qvm');
  writeFileSync(
    env.KELVANTO_QVM_BIN,
    `#!/bin/sh\nif [ "$1" = plugin ]; then echo $$ > '${managerPid}.part'; mv '${managerPid}.part' '${managerPid}'; sleep ${LONG_INSTALL_SECONDS}; : > '${installed}'; fi\n` +
      `exec '${path.join(buildBin, 'sidecar', 'qvm')}' "$@"\n`,
    { mode: 0o755 },
  );
  // The log of a previous run, as an update's first start finds it: the page's and the
  // desktop's lines during the install land in it before the new start moves it aside.
  const logs = path.join(env.KELVANTO_STATE_DIR, 'logs');
  mkdirSync(logs, { recursive: true });
  const PREVIOUS_RUN = 'the previous run ended here';
  writeFileSync(path.join(logs, 'tessaron-harness.log'), `${PREVIOUS_RUN}\n`);
  const failureShown = "return !!document.querySelector('[data-testid=diag-code]')";
  const saysPreparing = 'return arguments[0].some((text) => document.body.textContent.includes(text))';
  const session = await Session.start({ env });
  try {
    await session.waitFor(saysPreparing, { args: [PREPARING], timeoutMs: 30000 });
    assert.ok(!existsSync(installed), 'the page said so while the install was at work');
    const manager = readFileSync(managerPid, 'utf8');
    // A second start meanwhile hands over and ends; it installs nothing of its own.
    const second = spawn(binary, [], { env, stdio: 'ignore' });
    const [code] = await Promise.race([
      new Promise((resolve) => second.once('exit', (...end) => resolve(end))),
      sleep(20000).then(() => {
        second.kill('SIGKILL');
        return ['the second start did not end'];
      }),
    ]);
    assert.equal(code, 0);
    assert.equal(readFileSync(managerPid, 'utf8'), manager, 'one plugin manager only');
    // A reload of the page meanwhile says it again.
    await session.execute('setTimeout(() => location.reload(), 0)');
    await sleep(1000);
    await session.waitFor(saysPreparing, { args: [PREPARING], timeoutMs: 30000 });
    // Past the page's minute, for as long as the install runs: never the failure screen.
    while (!existsSync(installed)) {
      assert.equal(await session.execute(failureShown), false, 'no failure screen during the install');
      await sleep(500);
    }
    await session.waitForHome();
    assert.equal(await session.execute(failureShown), false);
    assert.equal(await session.execute(saysPreparing, [PREPARING]), false);
    // The install's minute left a few start-up lines after the previous run's end, not a probe
    // every half second.
    const previous = readFileSync(path.join(logs, 'tessaron-harness.log.old'), 'utf8').split('\n');
    assert.equal(previous[0], PREVIOUS_RUN);
    const added = previous.filter((line) => line.startsWith('[kelvanto-startup] '));
    assert.ok(added.some((line) => line.includes('"code":"sidecar_preparing"')), previous.join('\n'));
    assert.ok(added.length <= LONG_INSTALL_SECONDS + 20, `${added.length} lines during the install`);
  } finally {
    await session.close();
    try {
      if (existsSync(managerPid)) process.kill(-Number(readFileSync(managerPid, 'utf8')), 'SIGKILL');
    } catch {
      // already gone
    }
  }
});
