// The service lives and dies with the program: one that dies after start-up is noticed and the
// page's restart brings it back; TERM ends the program normally, service included; a killed
// program takes its service with it.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import net from 'node:net';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { Session, binary, programEnv, waitForFile } from './lib/webdriver.mjs';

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

const standin = path.join(path.dirname(binary), 'sidecar', 'qvm');

// A script that stands for the service, beside the packaged workflows as the service is.
function serviceScript(env, name, body) {
  const folder = path.join(env.KELVANTO_STATE_DIR, '..', 'service');
  mkdirSync(folder, { recursive: true });
  if (!existsSync(path.join(folder, 'workflows'))) symlinkSync(path.join(path.dirname(standin), 'workflows'), path.join(folder, 'workflows'));
  const script = path.join(folder, name);
  writeFileSync(script, `#!/bin/sh\n${body}`);
  chmodSync(script, 0o755);
  return script;
}

// `behaviour`: how the stand-in misbehaves on purpose (its standin-behaviour.json). `wrapped`:
// the service is a script that starts the stand-in as a child of its own, as a launcher would;
// `helpers`: the service is a script that starts helpers, one in its process group and one in a
// session of its own, and then becomes the stand-in.
async function started(behaviour = null, { wrapped = false, helpers = false } = {}) {
  const env = programEnv();
  // An asynchronous command reads /dev/null unless told otherwise: it keeps the pipe.
  if (wrapped) env.KELVANTO_QVM_BIN = serviceScript(env, 'qvm-wrapper', `'${standin}' "$@" <&0 &\nwait\n`);
  if (helpers) env.KELVANTO_QVM_BIN = serviceScript(env, 'qvm-helpers', `sleep 600 &\nsetsid sleep 600 &\nexec '${standin}' "$@"\n`);
  if (behaviour) {
    const home = path.join(env.KELVANTO_STATE_DIR, 'harness');
    mkdirSync(home, { recursive: true });
    writeFileSync(path.join(home, 'standin-behaviour.json'), JSON.stringify(behaviour));
  }
  const session = await Session.start({ env });
  await session.waitForHome();
  const program = programOf(session);
  const service = wrapped ? children(program).find((p) => (command(p)[1] ?? '').endsWith('/qvm-wrapper')) : serviceOf(program);
  assert.ok(service, 'the service runs as a child of the program');
  return { session, program, service };
}

// The service and everything it started; with `helpers`, both of them, one in a session of
// its own.
function serviceTree(service, helpers) {
  const tree = [service, ...descendants(service)];
  if (helpers) {
    const sleeps = tree.filter((p) => command(p)[0] === 'sleep');
    assert.equal(sleeps.length, 2, 'the service started its two helpers');
    assert.ok(sleeps.some((p) => sid(p) === p), 'one helper is in a session of its own');
  }
  return tree;
}

// The session id of a process (field 6 of its stat line).
function sid(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[3]);
}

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
for (const [signal, helpers] of [['SIGTERM', false], ['SIGHUP', false], ['SIGTERM', true]]) {
  test(`${signal} ends the program normally and stops its service${helpers ? ' and its helpers, in a session of their own too' : ''}`, async () => {
    const { session, program, service } = await started({ ignore_stdin: true }, { helpers });
    const tree = serviceTree(service, helpers);
    try {
      process.kill(program, signal);
      await until(() => !running(program), 'the program ends');
      assert.deepEqual(tree.filter(running), [], 'the service tree ended with it');
    } finally {
      for (const p of tree) if (running(p)) process.kill(p, 'SIGKILL');
      await session.close();
    }
  });
}

for (const [wrapped, helpers] of [[false, false], [true, false], [false, true]]) {
  test(`a killed program takes its service with it${wrapped ? ', and what the service started' : ''}${helpers ? ', helpers in a session of their own included' : ''}`, async () => {
    const { session, program, service } = await started({ ignore_stdin: true, ignore_term: true }, { wrapped, helpers });
    const tree = serviceTree(service, helpers);
    try {
      if (wrapped) assert.ok(tree.some((p) => (command(p)[0] ?? '').endsWith('/sidecar/qvm')), 'the wrapper started the stand-in');
      process.kill(program, 'SIGKILL');
      await until(() => tree.every((p) => !running(p)), 'the whole service tree ends with the program');
    } finally {
      for (const p of tree) if (running(p)) process.kill(p, 'SIGKILL');
      await session.close();
    }
  });
}

// The first start installs the packaged workflow with the service's plugin manager, here one
// that takes its time: a program killed meanwhile takes the plugin manager, and what it started,
// with it.
test('a program killed while the plugin manager installs the packaged workflow takes it along', async () => {
  const env = programEnv();
  const started = path.join(env.KELVANTO_STATE_DIR, '..', 'plugin-started');
  env.KELVANTO_QVM_BIN = serviceScript(
    env,
    'qvm-slow-plugins',
    `if [ "$1" = plugin ]; then sleep 150 & echo $$ > '${started}'; wait; exit 0; fi\nexec '${standin}' "$@"\n`,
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
