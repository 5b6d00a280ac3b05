// What the page keeps in its local storage (request ids of paid orders, unsent messages) must
// outlive a kill of the program: a restart that forgot them would order the same work again.
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { test } from 'node:test';

import { alive, descendantsOf, programEnv, startProgram } from './lib/webdriver.mjs';

// The program alone is killed, as a user ending it does: its web helpers then write what they hold.
// (A kill of the whole process tree within about a second of the write loses it, as a power cut
// would.)
for (const afterMs of [0, 300]) {
  test(`a value stored ${afterMs} ms before the program is killed is read after a restart`, async () => {
    const env = programEnv();
    const first = await startProgram(env);
    const value = `kept-${afterMs}-${Date.now()}`;
    await first.session.execute('localStorage.setItem("kelvanto:kill-probe", arguments[0]);', [value]);
    await sleep(afterMs);
    const helpers = descendantsOf(first.program);
    process.kill(first.program, 'SIGKILL');
    await first.session.close().catch(() => {});
    // The helpers write the store as they end, within a fraction of a second; on a loaded machine
    // the next start could otherwise come up first.
    for (let waited = 0; helpers.some(alive) && waited < 10_000; waited += 50) await sleep(50);
    const second = await startProgram(env);
    try {
      assert.equal(await second.session.execute('return localStorage.getItem("kelvanto:kill-probe");'), value);
    } finally {
      await second.session.close();
    }
  });
}
