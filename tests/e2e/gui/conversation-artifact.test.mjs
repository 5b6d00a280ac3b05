// A video a task produced, in the real program: the side panel previews it through the native
// artifact reader and saves it through the real save dialog, byte for byte the service's video.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { Session, answerSaveDialog, waitForXState } from './lib/webdriver.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const PREVIEW = '[data-testid="side-panel"] [data-testid="artifact-preview"]';

let session;
before(async () => {
  session = await Session.start();
  await session.waitFor("return document.readyState === 'complete' && !!window.__KELVANTO_BRIDGE__");
  await waitForXState('viewable');
  await session.waitForHome();
  await session.waitFor("return !document.body.innerText.includes('Connecting…') && !document.body.innerText.includes('正在连接')");
});
after(async () => session && (await session.close()));

test('a produced video is previewed natively and saved through the save dialog', async () => {
  await session.type('.composer textarea', 'Make a short video of the evening news');
  await session.waitFor("return !document.querySelector('.composer button.send').disabled");
  await session.click('.composer button.send');
  await session.waitFor("return document.querySelector('.conversation').dataset.round === 'completed'", { timeoutMs: 30000 });
  await session.waitFor(
    `const row = [...document.querySelectorAll('[data-testid="side-panel"] .artifact-row')].find((b) => b.textContent.includes('evening-brief.mp4'));
     if (!row) return false;
     if (row.getAttribute('aria-expanded') !== 'true') row.click();
     return true;`,
    { timeoutMs: 30000 },
  );
  // The preview plays bytes the native reader brought: a blob, never the service's address.
  await session.waitFor(`const v = document.querySelector('${PREVIEW} video'); return !!v && v.src.startsWith('blob:')`, { timeoutMs: 30000 });
  const reads = await session.execute(
    `return performance.getEntriesByType('resource').filter((e) => e.name.includes('/v1/media/artifacts/')).length`,
  );
  assert.equal(reads, 0, 'the video is not fetched by the page itself');

  await session.waitFor(
    `const b = [...document.querySelectorAll('${PREVIEW} button')].find((x) => x.textContent.trim() === 'Save' && !x.disabled);
     if (!b) return false;
     b.click();
     return true;`,
  );
  const target = path.join(session.env.HOME, 'Videos', 'evening brief.mp4');
  await answerSaveDialog(target);

  await session.waitFor(`return document.querySelector('${PREVIEW}').textContent.includes(arguments[0])`, { args: [`Saved to ${target}`], timeoutMs: 30000 });
  const sample = readFileSync(path.join(repo, 'tools/qvm-standin/fixtures/sample.mp4'));
  assert.ok(readFileSync(target).equals(sample));
  await session.waitFor(`return [...document.querySelectorAll('${PREVIEW} button')].some((b) => b.textContent.trim() === 'Open containing folder')`);
});
