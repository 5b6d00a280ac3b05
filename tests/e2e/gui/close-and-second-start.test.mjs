// Closing the main window only hides it and the program lives on; a second start hands over
// to the running one, exits 0 and brings the window back.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, test } from 'node:test';

import { Session, binary, waitForXState, xwinClose } from './lib/webdriver.mjs';

let session;
before(async () => {
  session = await Session.start();
  await session.waitFor("return document.readyState === 'complete' && !!window.__KELVANTO_BRIDGE__");
  await waitForXState('viewable');
});
after(async () => session && (await session.close()));

function runSecondStart() {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, ['--from-test'], { env: session.env, stdio: ['ignore', 'pipe', 'pipe'] });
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
