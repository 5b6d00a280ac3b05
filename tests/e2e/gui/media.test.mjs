// The Media Studio in the real program: a finished task's video is read through the native
// artifact reader and saved through the real save dialog, byte for byte the service's video.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { Session, answerSaveDialog, waitForXState } from './lib/webdriver.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

let session;
before(async () => {
  session = await Session.start();
  await session.waitFor("return document.readyState === 'complete' && !!window.__KELVANTO_BRIDGE__");
  await waitForXState('viewable');
  await session.waitForHome();
});
after(async () => session && (await session.close()));

const clickButton = (text, scope) => session.clickButton(text, scope);

test('a result video is read natively and saved through the save dialog', async () => {
  await clickButton('Media Studio');
  await clickButton('Results', '.media');
  await session.waitFor(`return [...document.querySelectorAll('.media .result')].some((r) => r.textContent.includes('Evening news lip sync.mp4'))`, { timeoutMs: 30000 });
  await session.execute(
    `const row = [...document.querySelectorAll('.media .result')].find((r) => r.textContent.includes('Evening news lip sync.mp4'));
     row.setAttribute('data-under-test', '1');`,
  );
  await clickButton('Download', '.media .result[data-under-test]');

  const target = path.join(session.env.HOME, 'Videos', 'evening lip sync.mp4');
  await answerSaveDialog(target);

  await session.waitFor(`return document.querySelector('.media .result[data-under-test]').textContent.includes(arguments[0])`, { args: [`Saved to ${target}`], timeoutMs: 30000 });
  const sample = readFileSync(path.join(repo, 'tools/qvm-standin/fixtures/sample.mp4'));
  assert.ok(readFileSync(target).equals(sample));
});
