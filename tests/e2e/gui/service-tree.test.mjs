// Everything the service starts ends with the program: helpers in its process group and in a
// session of their own, when the program ends normally and when it is killed, and the plugin
// manager of the first start's workflow install when the program is killed meanwhile; and what
// the service's children leave behind is reaped while it runs.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  command, descendants, expectKilledProgramTakesServiceTree, listed, programOf, running, serviceOf, serviceScript, serviceTree, standin,
  started, until,
} from './lib/service-processes.mjs';
import { Session, programEnv, waitForFile } from './lib/webdriver.mjs';

test('SIGTERM ends the program normally and stops its service and its helpers, in a session of their own too', async () => {
  const { session, program, service } = await started({ ignore_stdin: true }, { helpers: true });
  const tree = serviceTree(service, true);
  try {
    process.kill(program, 'SIGTERM');
    await until(() => !running(program), 'the program ends');
    assert.deepEqual(tree.filter(running), [], 'the service tree ended with it');
  } finally {
    for (const p of tree) if (running(p)) process.kill(p, 'SIGKILL');
    await session.close();
  }
});

test('a killed program takes its service with it, helpers in a session of their own included', () =>
  expectKilledProgramTakesServiceTree({ helpers: true }));

// The first start installs the packaged workflow with the service's plugin manager, here one
// that takes its time: a program killed meanwhile takes the plugin manager, and what it started,
// with it.
test('a program killed while the plugin manager installs the packaged workflow takes it along', async () => {
  const env = programEnv();
  const started = path.join(env.KELVANTO_STATE_DIR, '..', 'plugin-started');
  env.KELVANTO_QVM_BIN = serviceScript(
    env,
    'qvm-slow-plugins',
    `if [ "$1" = plugin ]; then sleep 150 & echo $$ > '${started}.part'; mv '${started}.part' '${started}'; wait; exit 0; fi\nexec '${standin}' "$@"\n`,
  );
  const session = await Session.start({ env });
  let tree = [];
  try {
    await waitForFile(started, 30000);
    const program = programOf(session);
    const manager = Number(readFileSync(started, 'utf8').trim());
    tree = [manager, ...descendants(manager)];
    assert.ok(descendants(program).includes(manager), 'the plugin manager runs below the program');
    assert.ok(tree.some((p) => command(p)[0] === 'sleep'), 'the plugin manager is at work');
    process.kill(program, 'SIGKILL');
    await until(() => tree.every((p) => !running(p)), 'the plugin manager ends with the program');
  } finally {
    for (const p of tree) if (running(p)) process.kill(p, 'SIGKILL');
    await session.close();
  }
});

// The service waits only for its own children: a helper one of them leaves behind, which then
// ends, is reaped above the service while it runs, not left a zombie until it ends.
test('a helper left behind below the service is reaped when it ends, while the service runs', async () => {
  const env = programEnv();
  const left = path.join(env.KELVANTO_STATE_DIR, '..', 'left-behind');
  env.KELVANTO_QVM_BIN = serviceScript(
    env,
    'qvm-leaves-one',
    `for a; do if [ "$a" = --port ]; then (sleep 1 & echo $! > '${left}.part'; mv '${left}.part' '${left}'); fi; done\nexec '${standin}' "$@"\n`,
  );
  const session = await Session.start({ env });
  try {
    await session.waitForHome();
    const service = serviceOf(programOf(session));
    assert.ok(service, 'the service runs');
    await waitForFile(left, 30000);
    const helper = Number(readFileSync(left, 'utf8').trim());
    await until(() => !listed(helper), 'the helper that ended is reaped');
    assert.ok(running(service), 'the service still runs');
  } finally {
    await session.close();
  }
});
