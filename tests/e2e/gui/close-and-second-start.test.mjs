// Closing the main window only hides it and the program lives on; a second start hands over
// to the running one, exits 0 and brings the window back.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Session, binary, waitForXState, xwinClose } from './lib/webdriver.mjs';

let session;
before(async () => {
  session = await Session.start();
  await session.waitFor("return document.readyState === 'complete' && !!window.__KELVANTO_BRIDGE__");
  await waitForXState('viewable');
});
after(async () => session && (await session.close()));

function runSecondStart(env = session.env) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, ['--from-test'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => (output += d));
    child.stderr.on('data', (d) => (output += d));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the second start did not end: ${output}`));
    }, 20000);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, output });
    });
  });
}

test('closing the main window hides it and the page lives on', async () => {
  await session.execute('window.__alive = 42');
  for (let round = 0; round < 2; round++) {
    xwinClose();
    await waitForXState('unmapped');
    await session.waitFor("return document.visibilityState === 'hidden'");
    assert.equal(await session.execute('return window.__alive'), 42);
    // Shown again through the page's own granted window command.
    assert.deepEqual(await session.invoke('plugin:window|show', {}), { ok: null });
    await waitForXState('viewable');
  }
});

test('a second start exits 0 and brings the first window forward', async () => {
  xwinClose();
  await waitForXState('unmapped');
  const { code, output } = await runSecondStart();
  assert.equal(code, 0, output);
  await waitForXState('viewable');
  await session.waitFor("return document.visibilityState === 'visible'");
  assert.equal(await session.execute('return window.__alive'), 42, 'the same page, not a new one');
});

// One instance owns a state folder, whatever runtime folder a start computes (a shared home, a
// start without XDG_RUNTIME_DIR): such a start hands over to the owner, or ends naming the
// folder when it cannot reach it, and in neither case sweeps or settles anything of the owner's.
test('a start on the same state folder from another runtime folder hands over or ends, touching nothing', async () => {
  const state = session.env.KELVANTO_STATE_DIR;
  const journals = path.join(state, 'file-organizer');
  mkdirSync(journals, { recursive: true });
  // The owner's journal being written: what a start-up sweep removes.
  const inFlight = path.join(journals, '.tmpAbC123');
  writeFileSync(inFlight, '{"schema_version": 1');
  const otherRuntime = mkdtempSync(path.join(path.dirname(session.env.XDG_RUNTIME_DIR), 'other-runtime-'));
  const elsewhere = { ...session.env, XDG_RUNTIME_DIR: otherRuntime };

  const handed = await runSecondStart(elsewhere);
  assert.equal(handed.code, 0, handed.output);
  await waitForXState('viewable');
  assert.ok(existsSync(inFlight), "the owner's temporary is still there");

  // The owner out of reach from this start (its socket in a runtime folder of another machine).
  const socket = readdirSync(session.env.XDG_RUNTIME_DIR).find((name) => name.endsWith('.instance'));
  assert.ok(socket, 'the owner listens in its runtime folder');
  rmSync(path.join(session.env.XDG_RUNTIME_DIR, socket));
  const refused = await runSecondStart(elsewhere);
  assert.notEqual(refused.code, 0, refused.output);
  assert.ok(refused.output.includes(`uses the state folder ${state} `), refused.output);
  assert.ok(existsSync(inFlight), "the owner's temporary is still there");
  assert.deepEqual(readdirSync(otherRuntime).filter((name) => name.endsWith('.instance')), [], 'no second instance listens');
  assert.equal(await session.execute('return window.__alive'), 42, 'the owner runs on');
});
