// The user's own sends meeting a running round in the real window, at its smallest size, in
// Chinese and in English: a chat message sent while the stream connects again mid-answer leaves
// one answer, and a recording sent with its instruction while a task runs is one recording message
// the service holds (a card), nothing of it guidance. Screenshots are kept for a look.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { PRODUCT_NAME, programEnv, Session, windowPicture, xwin } from './lib/webdriver.mjs';

const COMPOSER = '.composer textarea';
const shots = process.env.KELVANTO_SCREENSHOTS;

function smallest() {
  const id = spawnSync(xwin, ['window', PRODUCT_NAME], { encoding: 'utf8' }).stdout.trim();
  execFileSync('xdotool', ['windowsize', id, '980', '640']);
}

function keep(name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  writeFileSync(path.join(shots, name), windowPicture());
}

// Text typed as the keyboard would, then Enter.
async function enter(session, text) {
  await session.type(COMPOSER, `${text}\uE007`);
}

for (const [locale, lang] of [['en-US', 'en_US.UTF-8'], ['zh-CN', 'zh_CN.UTF-8']]) {
  test(`${locale}: a chat message sent while connecting mid-answer, and a recording with its instruction during a task`, async () => {
    const session = await Session.start({ env: { ...programEnv(), LANG: lang, LANGUAGE: locale.replace('-', '_') } });
    try {
      await session.waitForHome();
      smallest();
      await session.waitFor("return !document.body.innerText.includes('Connecting…') && !document.body.innerText.includes('正在连接')");
      // The next conversation sockets are refused by the service (an unknown path), so the page stays
      // "connecting" a while.
      await session.execute(`
        const Real = window.WebSocket;
        window.__hold = 0;
        window.__sockets = [];
        window.WebSocket = class extends Real {
          constructor(url, protocols) {
            const held = window.__hold > 0 && /session-stream/.test(url);
            if (held) window.__hold -= 1;
            if (held) super(String(url).replace('/session-stream', '/held-stream'));
            else if (protocols === undefined) super(url);
            else super(url, protocols);
            if (/session-stream/.test(url)) window.__sockets.push(this);
          }
        };`);
      await session.execute("document.querySelector('.segmented[role=group] button:last-child').click()");
      await session.waitFor("return document.querySelector('.segmented[role=group] button:last-child').classList.contains('on')");
      await enter(session, 'Tell me slowly how the tides work');
      await session.waitFor("return !!document.querySelector('[data-streaming=\"true\"]')", { timeoutMs: 30000 });
      await session.execute('window.__hold = 2; window.__sockets.at(-1).close();');
      await session.waitFor("return document.body.innerText.includes('Connecting…') || document.body.innerText.includes('正在连接')");
      await enter(session, 'And what about the moon?');
      await session.waitFor("return document.querySelectorAll('[data-testid=\"user-message\"]').length === 2");
      keep(`gui-chat-sent-while-connecting-${locale}.png`);
      try {
        await session.waitFor("return document.querySelector('.conversation').dataset.round === 'completed'", { timeoutMs: 60000 });
      } finally {
        keep(`gui-chat-after-refusal-${locale}.png`);
      }
      const chat = await session.execute(`return {
        answers: document.querySelectorAll('[data-testid="assistant-message"]').length,
        users: [...document.querySelectorAll('[data-testid="user-message"]')].map((m) => m.innerText),
        draft: document.querySelector('${COMPOSER}').value };`);
      assert.equal(chat.answers, 1, 'one answer');
      assert.deepEqual(chat.users, ['Tell me slowly how the tides work']);
      assert.equal(chat.draft, 'And what about the moon?');

      // A task: a long round runs, an audio file goes into the composer with its instruction.
      await session.execute("document.querySelector('.segmented[role=group] button:first-child').click()");
      await session.clickButton(locale === 'zh-CN' ? '新建任务' : 'New task', '.sidebar');
      await session.waitFor("return document.querySelector('.composer textarea') && document.querySelector('.composer textarea').value === ''");
      await enter(session, 'Run a long round on the late bulletin');
      await session.waitFor("return !!document.querySelector('[data-testid=\"round-progress\"]')", { timeoutMs: 30000 });
      await session.execute(`
        const input = document.querySelector('[data-testid="file-input"]');
        const files = new DataTransfer();
        files.items.add(new File([new Uint8Array(4096)], 'field report.m4a', { type: 'audio/mp4' }));
        input.files = files.files;
        input.dispatchEvent(new Event('change', { bubbles: true }));`);
      await session.waitFor("return [...document.querySelectorAll('[data-testid=\"attachment-chip\"]')].some((c) => c.innerText.includes('field report.m4a'))");
      await enter(session, 'Summarise the field report');
      await session.waitFor("return !!document.querySelector('[data-testid=\"recording-card\"]')", { timeoutMs: 30000 });
      keep(`gui-task-recording-during-round-${locale}.png`);
      const task = await session.execute(`return {
        draft: document.querySelector('${COMPOSER}').value,
        chips: document.querySelectorAll('[data-testid="attachment-chip"]').length,
        guidance: [...document.querySelectorAll('[data-testid="user-message"]')].filter((m) => m.innerText.includes('Summarise the field report')).length };`);
      assert.equal(task.draft, '');
      assert.equal(task.chips, 0);
      assert.equal(task.guidance, 0, 'the instruction is not guidance to the running round');
      await session.waitFor("return document.querySelector('.conversation').dataset.round === 'completed' && [...document.querySelectorAll('[data-testid=\"user-message\"]')].some((m) => m.innerText.includes('Summarise the field report'))", { timeoutMs: 60000 });
      keep(`gui-task-recording-after-round-${locale}.png`);
    } finally {
      await session.close();
    }
  });
}
