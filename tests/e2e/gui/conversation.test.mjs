// The conversation view in the real program: a task that asks before it writes a file shows
// the approval card, and once allowed the answer streams in and the round completes.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Session } from './lib/webdriver.mjs';

const TASK = 'Summarize the morning rundown and save it to a file';
const COMPOSER = '.composer textarea';
const SEND = '.composer button.send';

let session;
before(async () => {
  session = await Session.start();
});
after(async () => session && (await session.close()));

test('an approval answered in the page lets the task run to its answer', async () => {
  await session.waitForHome();
  await session.waitFor("return !document.body.innerText.includes('Connecting…') && !document.body.innerText.includes('正在连接')");
  await session.type(COMPOSER, TASK);
  await session.waitFor(`return !document.querySelector('${SEND}').disabled`);
  await session.click(SEND);
  await session.waitFor(`return !!document.querySelector('[data-testid="approval-card"] .actions button')`, { timeoutMs: 30000 });
  const card = await session.execute(`
    var c = document.querySelector('[data-testid="approval-card"]');
    return { text: c.innerText, round: document.querySelector('.conversation').dataset.round };`);
  assert.match(card.text, /notes\/summary\.md/);
  assert.equal(card.round, 'waiting');
  await session.click('[data-testid="approval-card"] .actions button.primary');
  await session.waitFor(`return document.querySelector('.conversation').dataset.round === 'completed'`, { timeoutMs: 30000 });
  const done = await session.execute(`
    var answers = document.querySelectorAll('[data-testid="assistant-message"]');
    return { answer: answers[answers.length - 1].innerText, buttons: document.querySelectorAll('[data-testid="approval-card"] .actions button').length };`);
  assert.match(done.answer, /I saved the summary to notes\/summary\.md/);
  assert.equal(done.buttons, 0, 'the card no longer offers answers');
});
