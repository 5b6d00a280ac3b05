// The service lives and dies with the program: one that dies after start-up is noticed and the
// page's restart brings it back; TERM ends the program normally, service included; a killed
// program takes its service with it.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import net from 'node:net';
import { test } from 'node:test';

import {
  expectKilledProgramTakesServiceTree, listed, running, serviceOf, serviceScript, standin, started, until,
} from './lib/service-processes.mjs';
import { Session, programEnv, waitForFile } from './lib/webdriver.mjs';

test('a service killed after start-up brings the failure screen, whose restart brings it back', async () => {
  const { session, program, service } = await started();
  try {
    process.kill(service, 'SIGKILL');
    await session.waitFor(
      "const code = document.querySelector('[data-testid=diag-code]'); return !!code && code.textContent === 'sidecar_exited'",
      { timeoutMs: 30000 },
    );
    // It had been running: the screen says it stopped, not that it could not start.
    const sentence = await session.execute("return document.querySelector('.card.failure p')?.textContent ?? ''");
    assert.ok(['The local service stopped unexpectedly.', '本地服务意外停止。'].includes(sentence), sentence);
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

for (const wrapped of [false, true]) {
  test(`a killed program takes its service with it${wrapped ? ', and what the service started' : ''}`, () =>
    expectKilledProgramTakesServiceTree({ wrapped }));
}

// Another program takes the service's port just before the service starts and holds every
// connection without answering, so each health check runs to its limit: the service that
// could not listen and ended is reported within seconds, not at the one-minute deadline, and
// the detail names who holds the port.
test('a port another program holds is reported within seconds, naming the holder', async () => {
  const env = programEnv();
  const portFile = path.join(env.KELVANTO_STATE_DIR, 'service-port');
  const goFile = path.join(env.KELVANTO_STATE_DIR, 'port-taken');
  // The service's own start (not its plugin installs) waits until the port is taken.
  env.KELVANTO_QVM_BIN = serviceScript(
    env,
    'qvm-late',
    `for a; do [ "$prev" = --port ] && echo "$a" > '${portFile}.part' && mv '${portFile}.part' '${portFile}' && ` +
      `while [ ! -e '${goFile}' ]; do sleep 0.05; done; prev="$a"; done\nexec '${standin}' "$@"\n`,
  );
  const held = [];
  const holder = net.createServer((socket) => held.push(socket));
  const session = await Session.start({ env });
  try {
    await waitForFile(portFile);
    const port = Number(readFileSync(portFile, 'utf8').trim());
    await new Promise((resolve, reject) => holder.once('error', reject).listen(port, '127.0.0.1', resolve));
    writeFileSync(goFile, '');
    // Well inside the one-minute deadline that used to be the only way out.
    await session.waitFor(
      "const code = document.querySelector('[data-testid=diag-code]'); return !!code && code.textContent === 'sidecar_exited'",
      { timeoutMs: 20000 },
    );
    const detail = await session.execute("return document.querySelector('[data-testid=diag-detail]')?.textContent ?? ''");
    assert.match(detail, new RegExp(`port ${port} is in use by process ${process.pid}\\b`));
  } finally {
    for (const socket of held) socket.destroy();
    holder.close();
    await session.close();
  }
});

// A service stopped by a signal keeps its process but answers nothing: an idle page notices
// within a minute, says it stopped responding, and its restart brings a new service.
test('a stopped service is noticed on an idle page, and the restart brings a new one', async () => {
  const { session, program, service } = await started();
  try {
    process.kill(service, 'SIGSTOP');
    await session.waitFor(
      "const code = document.querySelector('[data-testid=diag-code]'); return !!code && code.textContent === 'sidecar_unreachable'",
      { timeoutMs: 90000 },
    );
    const sentence = await session.execute("return document.querySelector('.card.failure p')?.textContent ?? ''");
    assert.ok(['The local service is still running, but it stopped responding.', '本地服务仍在运行，但已停止响应。'].includes(sentence), sentence);
    await session.execute("document.querySelector('.card.failure .actions .btn.primary').click()");
    await session.waitForHome();
    const again = serviceOf(program);
    assert.ok(again && again !== service && running(again), 'a new service runs');
    assert.equal(running(service), false, 'the stopped one was ended');
  } finally {
    if (running(service)) process.kill(service, 'SIGKILL');
    await session.close();
  }
});
