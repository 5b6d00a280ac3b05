// A start after an update install that was cut short (the program killed once the install had
// written its journal): the start repairs the install folder, runs the version it had, and its
// updates card says why the update is not there, this once; the next start says nothing.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';

import { makeTree, openUpdatesCard } from './lib/install-tree.mjs';
import { Session, freePort, programEnv, stopPid } from './lib/webdriver.mjs';

const INTERRUPTED = 'Update installation failed: the installation was interrupted, so the current version was kept.';
const work = mkdtempSync(path.join(process.env.KELVANTO_E2E_TMP, 'update-repair-'));
const installDir = path.join(work, 'opt', 'kelvanto');
const env = programEnv();
const started = [];

// Starts the install folder's program and attaches a driver to its remote inspector.
async function start() {
  env.WEBKIT_INSPECTOR_SERVER = `127.0.0.1:${await freePort()}`;
  const program = spawn(path.join(installDir, 'kelvanto-desktop'), [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const run = { program, output: '', session: null };
  program.stderr.on('data', (d) => (run.output += d));
  started.push(run);
  const deadline = Date.now() + 60000;
  while (!run.session) {
    try {
      run.session = await Session.attach(env.WEBKIT_INSPECTOR_SERVER, env);
    } catch (e) {
      if (Date.now() > deadline || program.exitCode !== null) throw new Error(`could not attach: ${e.message}\n${run.output}`);
      await sleep(250);
    }
  }
  return run;
}

async function stop(run) {
  await run.session.close().catch(() => {});
  await stopPid(run.program.pid);
}

before(() => {
  makeTree(installDir, '140.0.0');
  // What an install of 140.0.1 leaves when it is killed right after writing its journal: the
  // staged new tree and the journal beside the install folder.
  const parent = path.dirname(installDir);
  mkdirSync(path.join(parent, '.kelvanto.update-AbC123'));
  writeFileSync(path.join(parent, '.kelvanto.update-AbC123', 'VERSION'), '140.0.1\n');
  writeFileSync(
    path.join(parent, '.kelvanto.update-journal'),
    `${JSON.stringify({ version: '140.0.1', staged: '.kelvanto.update-AbC123', previous: '.kelvanto.update-previous' })}\n`,
  );
});

after(async () => {
  for (const run of started) await stop(run);
});

test('an install cut short is repaired at start and the updates card says so, once', async () => {
  const first = await start();
  await openUpdatesCard(first.session);
  await first.session.waitFor("return !!document.querySelector('[data-card=\"updates\"] [role=\"alert\"]')");
  assert.equal(
    await first.session.execute("return document.querySelector('[data-card=\"updates\"] [role=\"alert\"]').textContent"),
    INTERRUPTED,
  );
  // The version it had runs, from a whole install folder with nothing beside it.
  assert.deepEqual(await first.session.invoke('plugin:app|version'), { ok: '140.0.0' });
  assert.equal(readFileSync(path.join(installDir, 'VERSION'), 'utf8'), '140.0.0\n');
  assert.deepEqual(readdirSync(path.dirname(installDir)), ['kelvanto']);
  // The service's log of this run keeps it among its start-up lines.
  const log = readFileSync(path.join(env.KELVANTO_STATE_DIR, 'logs', 'tessaron-harness.log'), 'utf8');
  const line = log.split('\n').find((l) => l.includes('"phase":"update_install_failed"'));
  assert.ok(line && JSON.parse(line.slice(line.indexOf('{'))).error === INTERRUPTED, log);
  await stop(first);

  const second = await start();
  await openUpdatesCard(second.session);
  assert.deepEqual(await second.session.invoke('get_update_install_failure'), { ok: null });
  assert.equal(await second.session.execute("return document.querySelector('[data-card=\"updates\"] [role=\"alert\"]')"), null);
});
