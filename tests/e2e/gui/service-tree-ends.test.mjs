// What the service and the plugin manager start ends with them: a community plugin change that
// takes its time runs while the window goes on and ends with a killed program, and a service or
// a first start's plugin manager that ends on its own takes along the helper it detached.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { descendants, programOf, running, serviceScript, sid, standin, until } from './lib/service-processes.mjs';
import { Session, programEnv, waitForFile } from './lib/webdriver.mjs';

// Nothing is left this long after its cue.
const GONE_WITHIN_MS = 3000;
// The pid a script wrote to `file`, once the whole line is there: the file can be seen between
// the shell making it and writing to it, and an empty one would stand for no process at all.
async function pidIn(file, timeoutMs = 30000) {
  await waitForFile(file, timeoutMs);
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const line = readFileSync(file, 'utf8');
    if (/^[1-9]\d*\n$/.test(line)) return Number(line);
    if (Date.now() > deadline) throw new Error(`${file} holds no pid: ${JSON.stringify(line)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('a program killed during a slow community plugin change takes the plugin manager and its helpers along', async () => {
  const env = programEnv();
  const marks = path.join(env.KELVANTO_STATE_DIR, '..');
  // The first start's install of the packaged workflow goes through at once; the change from
  // the page takes its time, with a helper in its process group and one in a session of its own.
  env.KELVANTO_QVM_BIN = serviceScript(
    env,
    'qvm-slow-change',
    `if [ "$1" = plugin ] && [ "$4" = remove ]; then
  sleep 150 &
  setsid sleep 150 &
  echo $! > '${marks}/detached.part'
  mv '${marks}/detached.part' '${marks}/detached'
  echo $$ > '${marks}/manager.part'
  mv '${marks}/manager.part' '${marks}/manager'
  wait
  exit 0
fi
exec '${standin}' "$@"
`,
  );
  const session = await Session.start({ env });
  let tree = [];
  try {
    await session.waitForHome();
    const program = programOf(session);
    // Not awaited: the change answers when the plugin manager is done, which it is not here.
    await session.execute(
      "window.__KELVANTO_BRIDGE__.invoke('manage_community_plugin', {action: 'remove', packageName: 'slow-plugin'}).catch(function () {}); return null;",
    );
    const detached = await pidIn(path.join(marks, 'detached'));
    const manager = await pidIn(path.join(marks, 'manager'));
    // Its pid is known before it has left for a session of its own.
    await until(() => sid(detached) === detached, 'one helper is in a session of its own');
    tree = [manager, ...descendants(manager)];
    assert.ok(tree.includes(detached), 'the helper in a session of its own runs below the manager');
    assert.ok(descendants(program).includes(manager), 'the plugin manager runs below the program');
    // The window answers while the change runs: its main loop does not wait for the manager.
    assert.equal(await session.execute('return document.querySelectorAll(".conversation .home").length'), 1);
    process.kill(program, 'SIGKILL');
    await until(() => tree.every((p) => !running(p)), 'the plugin manager and its helpers end with the program', GONE_WITHIN_MS);
  } finally {
    for (const p of tree) if (running(p)) process.kill(p, 'SIGKILL');
    await session.close();
  }
});

// Each case: a service script whose run (`when`: the service, or the first start's plugin
// manager) detaches a helper into a session of its own and then ends by itself.
const endsOnItsOwn = [
  { who: 'the service', when: 'for a; do [ "$a" = --port ] && detach_and_end; done' },
  { who: "the first start's plugin manager", when: '[ "$1" = plugin ] && detach_and_end' },
];
for (const { who, when } of endsOnItsOwn) {
  test(`${who} ending on its own takes along the helper it detached just before`, async () => {
    const env = programEnv();
    const mark = path.join(env.KELVANTO_STATE_DIR, '..', 'detached');
    env.KELVANTO_QVM_BIN = serviceScript(
      env,
      'qvm-ends-alone',
      `detach_and_end() {
  setsid sleep 150 &
  echo $! > '${mark}.part'
  mv '${mark}.part' '${mark}'
  exit 0
}
${when}
exec '${standin}' "$@"
`,
    );
    const session = await Session.start({ env });
    let helper = 0;
    try {
      helper = await pidIn(mark);
      await until(() => !running(helper), `the helper ends with ${who}`, GONE_WITHIN_MS);
      assert.ok(running(programOf(session)), 'the program still runs');
    } finally {
      if (helper && running(helper)) process.kill(helper, 'SIGKILL');
      await session.close();
    }
  });
}
