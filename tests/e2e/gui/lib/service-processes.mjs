// The program's service and the processes below it, for the window tests of its lifetime: who
// runs below whom, service scripts that stand for the service, and a program started on a
// misbehaving service.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { Session, binary, childrenOf, programEnv } from './webdriver.mjs';

export function running(pid) {
  try {
    return !/^\d+ \(.*\) [ZX]/.test(readFileSync(`/proc/${pid}/stat`, 'latin1'));
  } catch {
    return false;
  }
}

// Whether the process table still holds it, a zombie included.
export function listed(pid) {
  try {
    readFileSync(`/proc/${pid}/stat`, 'latin1');
    return true;
  } catch {
    return false;
  }
}

export const children = childrenOf;

export function descendants(pid) {
  const out = [];
  for (const child of children(pid)) out.push(child, ...descendants(child));
  return out;
}

export function command(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0');
  } catch {
    return [];
  }
}

export async function until(check, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (check()) return;
    await sleep(100);
  }
  throw new Error(`timed out waiting until ${what}`);
}

export function programOf(session) {
  const pid = descendants(session.driver.pid).find((p) => command(p)[0] === binary);
  assert.ok(pid, 'the program runs under the driver');
  return pid;
}

// Field `n` of a process's stat line (after the command name in parentheses, which is field 2).
function statField(pid, n) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[n - 3]);
}

// The parent of a process, 0 once it is gone.
export function parentOf(pid) {
  try {
    return statField(pid, 4);
  } catch {
    return 0;
  }
}

// Whether `pid` runs below a reaper of ours (in `dir`, the program's folder, when given).
export function belowReaper(pid, dir = path.dirname(binary)) {
  return command(parentOf(pid))[0] === path.join(dir, 'kelvanto-child-reaper');
}

// What the program started to die with it: the children of the reapers of ours that stand
// between them. A program that found no reaper beside it starts none of these.
export function startedBy(program) {
  return children(program).flatMap((p) => ((command(p)[0] ?? '').endsWith('/kelvanto-child-reaper') ? children(p) : []));
}

export function serviceOf(program) {
  return startedBy(program).find((p) => (command(p)[0] ?? '').endsWith('/sidecar/qvm') && command(p).includes('--port'));
}

export const standin = path.join(path.dirname(binary), 'sidecar', 'qvm');

// A script that stands for the service, beside the packaged workflows as the service is.
export function serviceScript(env, name, body) {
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
export async function started(behaviour = null, { wrapped = false, helpers = false } = {}) {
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
  try {
    await session.waitForHome();
    const program = programOf(session);
    const find = () => (wrapped ? startedBy(program).find((p) => (command(p)[1] ?? '').endsWith('/qvm-wrapper')) : serviceOf(program));
    // The window may be home before a script standing for the service has become the service.
    let service;
    await until(() => (service = find()) !== undefined, 'the service runs as a child of the program').catch(() => {});
    assert.ok(service, 'the service runs as a child of the program');
    return { session, program, service };
  } catch (error) {
    // A program left running would hold the test file open until its time limit.
    await session.close().catch(() => {});
    throw error;
  }
}

// The service and everything it started; with `helpers`, both of them, one in a session of
// its own.
export function serviceTree(service, helpers) {
  const tree = [service, ...descendants(service)];
  if (helpers) {
    const sleeps = tree.filter((p) => command(p)[0] === 'sleep');
    assert.equal(sleeps.length, 2, 'the service started its two helpers');
    assert.ok(sleeps.some((p) => sid(p) === p), 'one helper is in a session of its own');
  }
  return tree;
}

// The session id of a process (field 6 of its stat line).
export function sid(pid) {
  return statField(pid, 6);
}

// Starts the program on a service that ignores both its stdin closing and TERM, kills the
// program, and waits until the service and everything it started have ended.
export async function expectKilledProgramTakesServiceTree({ wrapped = false, helpers = false } = {}) {
  const { session, program, service } = await started({ ignore_stdin: true, ignore_term: true }, { wrapped, helpers });
  // The reaper above the service goes too.
  assert.ok(belowReaper(service), 'the service runs below the reaper');
  const tree = [parentOf(service), ...serviceTree(service, helpers)];
  try {
    if (wrapped || helpers) assert.ok(tree.some((p) => (command(p)[0] ?? '').endsWith('/sidecar/qvm')), 'the stand-in runs in the tree');
    process.kill(program, 'SIGKILL');
    await until(() => tree.every((p) => !running(p)), 'the whole service tree ends with the program');
  } finally {
    for (const p of tree) if (running(p)) process.kill(p, 'SIGKILL');
    await session.close();
  }
}
