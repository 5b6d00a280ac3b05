// The whole way through in the real program: it starts its own local service, the packaged page
// boots to its home view against it, and a task typed into the composer gets a streamed answer
// over the conversation socket.
import assert from 'node:assert/strict';
import { statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Session, notBlank, paintedScreen, pictureStats, windowPicture } from './lib/webdriver.mjs';

const TASK = 'Plan the evening weather segment';
const COMPOSER = '.composer textarea';
const SEND = '.composer button.send';
const ANSWER = '[data-testid="assistant-message"]';

let session;
before(async () => {
  session = await Session.start();
});
after(async () => session && (await session.close()));

test('the page boots to its home view against the service the program started', async () => {
  // The page waits for the service's health and account answers before its home view.
  await session.waitForHome();
  // The service's health answer turns on the task/chat choice.
  assert.equal(await session.execute("return document.querySelectorAll('.segmented[role=group] button').length"), 2);
  assert.equal(await session.execute('return document.querySelector(".diag") === null'), true, 'no start-up failure screen');
});

test('a task sent from the composer gets a streamed answer', async () => {
  // Every state an answer passes through, seen from the page's side.
  await session.execute(`
    window.__answerStates = [];
    new MutationObserver(function () {
      document.querySelectorAll('${ANSWER}').forEach(function (m) {
        window.__answerStates.push({ streaming: m.dataset.streaming, length: m.innerText.length });
      });
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });`);
  await session.type(COMPOSER, TASK);
  await session.waitFor(`return document.querySelector('${COMPOSER}').value === arguments[0] && !document.querySelector('${SEND}').disabled`, {
    args: [TASK],
  });
  await session.click(SEND);
  await session.waitFor(`return !!document.querySelector('${ANSWER}[data-streaming="false"]')`, { timeoutMs: 30000 });

  const finished = await session.execute(`
    var answers = document.querySelectorAll('${ANSWER}');
    var last = answers[answers.length - 1];
    return { count: answers.length, text: last.innerText, table: last.querySelector('table') && last.querySelector('table').innerText,
             user: Array.from(document.querySelectorAll('.msg-user')).map(function (m) { return m.innerText; }),
             draft: document.querySelector('${COMPOSER}').value };`);
  assert.equal(finished.count, 1);
  assert.match(finished.text, new RegExp(`Here is a plan for ${TASK}`));
  assert.match(finished.table, /Desk editor/);
  assert.deepEqual(finished.user, [TASK]);
  assert.equal(finished.draft, '', 'the composer is emptied once sent');
  const states = await session.execute('return window.__answerStates');
  const partial = states.filter((s) => s.streaming === 'true');
  assert.ok(partial.length > 0, 'the answer was shown while it streamed');
  assert.ok(Math.min(...partial.map((s) => s.length)) < finished.text.length, 'parts of the answer came before the whole');
  // The service titled the task after it, and the page shows that title.
  await session.waitFor(`var want = arguments[0];
    return Array.from(document.querySelectorAll('[data-testid="conversation-title"]')).some(function (t) {
      return t.innerText.indexOf(want) >= 0; });`, { args: [TASK] });
  // The task ran in the default workspace the service's health answer named.
  const { http, token } = await session.execute('return { http: window.__KELVANTO_HTTP__, token: window.__KELVANTO_API_TOKEN__ }');
  const listed = await (await fetch(`${http}/v1/sessions`, { headers: { 'X-Kelvanto-Token': token } })).json();
  const task = listed.sessions.find((s) => s.title === TASK);
  assert.ok(task, JSON.stringify(listed));
  assert.equal(path.basename(task.workspace), 'workspace');
  assert.ok(task.workspace.startsWith(session.env.KELVANTO_STATE_DIR + path.sep), 'inside the state folder of this run');
  assert.ok(statSync(task.workspace).isDirectory(), task.workspace);
});

test('the finished conversation is on the screen', async () => {
  const screen = path.join(process.env.KELVANTO_E2E_TMP, 'page-stream-screen.png');
  const stats = await paintedScreen(screen);
  assert.ok(notBlank(stats), `the screen looks blank: ${JSON.stringify(stats)}`);
  const view = path.join(process.env.KELVANTO_E2E_TMP, 'page-stream-view.png');
  writeFileSync(view, windowPicture());
  const viewStats = pictureStats(view);
  assert.ok(notBlank(viewStats), `the webview looks blank: ${JSON.stringify(viewStats)}`);
});
