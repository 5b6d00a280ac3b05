// The service lives and dies with the program: one that dies after start-up is noticed and the
// page's restart brings it back; TERM ends the program normally, service included; a killed
// program takes its service with it.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { Session, binary, programEnv } from './lib/webdriver.mjs';

function running(pid) {
  try {
    return !/^\d+ \(.*\) [ZX]/.test(readFileSync(`/proc/${pid}/stat`, 'latin1'));
  } catch {
    return false;
  }
}

// Whether the process table still holds it, a zombie included.
function listed(pid) {
  try {
    readFileSync(`/proc/${pid}/stat`, 'latin1');
    return true;
  } catch {
    return false;
  }
}

function children(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`).flatMap((task) =>
      readFileSync(`/proc/${pid}/task/${task}/children`, 'latin1').split(' ').filter(Boolean).map(Number),
    );
  } catch {
    return [];
  }
}

function descendants(pid) {
  const out = [];
  for (const child of children(pid)) out.push(child, ...descendants(child));
  return out;
}

function command(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0');
  } catch {
    return [];
  }
}

async function until(check, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (check()) return;
    await sleep(100);
  }
  throw new Error(`timed out waiting until ${what}`);
}

function programOf(session) {
  const pid = descendants(session.driver.pid).find((p) => command(p)[0] === binary);
  assert.ok(pid, 'the program runs under the driver');
  return pid;
}

function serviceOf(program) {
  return children(program).find((p) => (command(p)[0] ?? '').endsWith('/sidecar/qvm') && command(p).includes('--port'));
}

// `behaviour`: how the stand-in misbehaves on purpose (its standin-behaviour.json).
async function started(behaviour = null) {
  const env = programEnv();
  if (behaviour) {
    const home = path.join(env.KELVANTO_STATE_DIR, 'harness');
    mkdirSync(home, { recursive: true });
    writeFileSync(path.join(home, 'standin-behaviour.json'), JSON.stringify(behaviour));
  }
  const session = await Session.start({ env });
  await session.waitForHome();
  const program = programOf(session);
  const service = serviceOf(program);
  assert.ok(service, 'the service runs as a child of the program');
  return { session, program, service };
}

test('a service killed after start-up brings the failure screen, whose restart brings it back', async () => {
  const { session, program, service } = await started();
  try {
    process.kill(service, 'SIGKILL');
    await session.waitFor(
      "const code = document.querySelector('[data-testid=diag-code]'); return !!code && code.textContent === 'sidecar_exited'",
      { timeoutMs: 30000 },
    );
    // The diagnosis reaped it: no zombie is left behind.
    await until(() => !listed(service), 'the dead service is reaped');
    await session.execute("document.querySelector('.card.failure .actions .btn.primary').click()");
    await session.waitForHome();
    const again = serviceOf(program);
    assert.ok(again && again !== service && running(again), 'a new service runs');
  } finally {
    await session.close();
  }
});

// A service that carries on when its stdin closes would outlive a program that ended at once.
for (const signal of ['SIGTERM', 'SIGHUP']) {
  test(`${signal} ends the program normally and stops its service`, async () => {
    const { session, program, service } = await started({ ignore_stdin: true });
    try {
      process.kill(program, signal);
      await until(() => !running(program), 'the program ends');
      assert.equal(running(service), false, 'the service ended with it');
    } finally {
      await session.close();
    }
  });
}

test('a killed program takes its service with it', async () => {
  const { session, program, service } = await started({ ignore_stdin: true, ignore_term: true });
  try {
    process.kill(program, 'SIGKILL');
    await until(() => !running(service), 'the service ends with the program');
  } finally {
    await session.close();
  }
});
