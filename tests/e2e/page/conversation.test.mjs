// The conversation view against the real stand-in: prompts answered (question, plan, folder),
// failed, halted and compacted rounds,
// an uploaded attachment, a chat regenerated and branched, drafts kept per kind, and the same
// question path in Chinese, a long title in the smallest window, and a long thread that follows
// its latest answer.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import path from 'node:path';
import { serviceForSuite, shots } from './harness.mjs';
import { finished, openOn, ready, send } from './conversation-steps.mjs';

// A small PDF whose page objects the service counts.
function pdfWithPages(pages) {
  const objects = Array.from({ length: pages }, (_, i) => `${i + 3} 0 obj << /Type /Page /Parent 2 0 R >> endobj`).join('\n');
  return Buffer.from(`%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Count ${pages} >> endobj\n${objects}\n%%EOF\n`);
}

describe('the conversation view against the stand-in', () => {
  const stack = serviceForSuite();

  const open = (options) => openOn(stack, options);

  it('answers a question prompt and the round completes', async () => {
    const { page, errors, close } = await open();
    try {
      await ready(page);
      await page.screenshot({ path: path.join(shots, 'conversation-task-home.png') });
      await send(page, 'Draft the weather segment, ask me about the tone first');
      const card = page.getByTestId('question-card');
      await card.getByText('Which tone should the segment take?').waitFor();
      await page.getByTestId('round-status').getByText('Waiting for additional information').waitFor();
      await page.getByRole('textbox', { name: 'Message' }).fill('draft text');
      await page.getByText('Resolve the pending confirmation first. Your input stays as a draft.').waitFor();
      await page.screenshot({ path: path.join(shots, 'conversation-question.png') });
      await card.getByText('Warm', { exact: true }).click();
      await card.getByRole('button', { name: 'Send answer' }).click();
      await page.locator('.msg-user.clarification').filter({ hasText: 'Warm' }).waitFor();
      await finished(page);
      await page.locator('.conversation[data-round="completed"]').waitFor();
      assert.equal(await card.getByRole('button', { name: 'Send answer' }).count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('asks for a skill with "/" and for a workflow from the add menu', async () => {
    const { page, errors, close } = await open();
    const sent = [];
    page.on('websocket', (ws) => ws.on('framesent', ({ payload }) => {
      if (typeof payload === 'string' && payload.includes('"user_message"')) sent.push(JSON.parse(payload));
    }));
    try {
      await ready(page);
      const composer = page.getByRole('textbox', { name: 'Message' });
      await composer.fill('/proof');
      const picker = page.getByRole('listbox', { name: 'Skills' });
      await picker.getByRole('option', { name: /Proofreading/ }).waitFor();
      assert.equal(await picker.getByRole('option').count(), 1);
      await composer.press('Enter');
      await page.getByTestId('capability-chip').filter({ hasText: 'Proofreading' }).waitFor();
      assert.equal(await composer.inputValue(), '');
      await send(page, 'Check the evening bulletin script');
      await finished(page);
      await page.locator('.conversation[data-round="completed"]').waitFor();
      assert.equal(await page.getByTestId('capability-chip').count(), 0, 'the skill goes with one message');
      assert.deepEqual(
        [sent.at(-1).skill, sent.at(-1).skill_source, sent.at(-1).text],
        ['proofreading', 'slash', 'Check the evening bulletin script'],
      );

      await page.getByRole('button', { name: 'Add workflow, knowledge, or file' }).click();
      await page.getByRole('menuitem', { name: 'Ways of working' }).click();
      const offered = await page.getByRole('menu').getByRole('menuitem').allInnerTexts();
      assert.ok(offered.includes('Meeting notes'), offered.join(', '));
      assert.ok(!offered.includes('Outlook mail and calendar') && !offered.includes('Unassigned skill'), offered.join(', '));
      await page.getByRole('button', { name: 'Ways of working' }).click();
      await page.getByRole('menuitem', { name: 'Run a sequence of steps' }).click();
      await page.getByRole('menuitem', { name: 'Meeting follow-up' }).click();
      await page.getByTestId('capability-chip').filter({ hasText: 'Meeting follow-up' }).waitFor();
      // The message goes once the task's project settings are applied: until then the last
      // answer on the page is the previous round's.
      const before = sent.length;
      await send(page, 'Follow up on the morning planning meeting');
      for (let i = 0; i < 200 && sent.length === before; i++) await new Promise((r) => setTimeout(r, 50));
      await finished(page);
      assert.deepEqual(
        [sent.at(-1).skill_source, sent.at(-1).workflow_id],
        ['workflow', 'meeting-follow-up'],
      );
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('approves a plan, shows its to-dos in the side panel, and grants a folder request', async () => {
    const { page, errors, close } = await open();
    try {
      await ready(page);
      await send(page, 'Propose a plan for the evening bulletin');
      const plan = page.getByTestId('plan-card');
      await plan.getByText('Draft a 90-second script').waitFor();
      await page.getByTestId('round-status').getByText('Waiting for confirmation').waitFor();
      await plan.getByRole('button', { name: 'Approve plan' }).click();
      await plan.getByText('Plan approved').waitFor();
      await page.getByTestId('todo-list').getByText('Draft the copy').waitFor();
      await page.screenshot({ path: path.join(shots, 'conversation-running-side-panel.png') });
      await finished(page);

      await send(page, 'List the clips in the archive folder');
      const folder = page.getByTestId('directory-card');
      await folder.getByRole('textbox', { name: 'Folder' }).waitFor();
      assert.equal(await folder.getByRole('textbox', { name: 'Folder' }).inputValue(), '/srv/archive/footage');
      await folder.getByRole('button', { name: 'Grant access' }).click();
      await folder.getByText('Folder access granted').waitFor();
      await page.getByTestId('tool-card').filter({ hasText: 'Searching for the information needed…' }).waitFor();
      await finished(page);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('uploads a long PDF with the reading-budget notice and refuses an unsupported file', async () => {
    const { page, errors, close } = await open();
    try {
      await ready(page);
      await page.getByTestId('file-input').setInputFiles([
        { name: 'rundown.pdf', mimeType: 'application/pdf', buffer: pdfWithPages(120) },
        { name: 'tool.exe', mimeType: 'application/octet-stream', buffer: Buffer.from('MZ') },
      ]);
      const notes = page.getByTestId('attachment-notes');
      await notes.getByText('tool.exe skipped — this file type is not supported').waitFor();
      await notes.getByText('rundown.pdf attached — 120 pages exceeds your 100-page local reading budget.', { exact: false }).waitFor();
      await page.getByTestId('attachment-chip').filter({ hasText: 'rundown.pdf' }).and(page.locator(':not(.loading)')).waitFor();
      await send(page, 'Summarize the attached rundown');
      await page.getByTestId('user-message').filter({ hasText: 'rundown.pdf' }).waitFor();
      await finished(page);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('keeps a draft for each kind, regenerates and branches a chat', async () => {
    const { page, errors, close } = await open();
    try {
      await ready(page);
      const kinds = page.getByRole('group', { name: 'Conversation type' });
      const message = page.getByRole('textbox', { name: 'Message' });
      await message.fill('task draft');
      await kinds.getByRole('button', { name: 'Chat' }).click();
      await page.getByRole('heading', { name: 'Ready whenever you are.' }).waitFor();
      await message.fill('chat draft');
      await kinds.getByRole('button', { name: 'Task' }).click();
      await page.getByRole('heading', { name: 'What shall we work on?' }).waitFor();
      assert.equal(await message.inputValue(), 'task draft');
      await kinds.getByRole('button', { name: 'Chat' }).click();
      assert.equal(await message.inputValue(), 'chat draft');

      await send(page, 'Translate the headline into English');
      await finished(page);
      const actions = page.getByRole('group', { name: 'Answer actions' }).last();
      await actions.getByRole('button', { name: 'Regenerate' }).click();
      await page.getByTestId('answer-position').filter({ hasText: '2/2' }).waitFor();
      await page.getByTestId('assistant-message').getByText('Take 2:', { exact: false }).waitFor();
      await page.getByRole('button', { name: 'Previous answer' }).click();
      await page.getByTestId('answer-position').filter({ hasText: '1/2' }).waitFor();
      await page.screenshot({ path: path.join(shots, 'conversation-chat-answer-actions.png') });

      await page.getByRole('group', { name: 'Answer actions' }).last().getByRole('button', { name: 'Branch to new chat' }).click();
      await page.getByRole('button', { name: 'Original chat' }).waitFor();
      await page.getByTestId('conversation-title').filter({ hasText: 'Branch:' }).waitFor();
      await page.getByRole('button', { name: 'Original chat' }).click();
      await page.getByTestId('answer-position').waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('shows a failed round with a retry, a halted round as stopped, and compaction as a notice', async () => {
    const { page, errors, close } = await open();
    try {
      await ready(page);
      await send(page, 'Check the archive and make it fail');
      await page.locator('.conversation[data-round="failed"]').waitFor();
      const notice = page.locator('.notice.error').filter({ hasText: 'Failed: maximum iterations reached.' });
      await notice.getByRole('button', { name: 'Retry' }).waitFor();
      assert.equal(await page.locator('.notice.error').count(), 1, 'the failure is shown once');
      await page.getByTestId('round-status').getByText('This round failed. Existing files remain available.').waitFor();

      await send(page, 'Please halt after the first step');
      await page.getByTestId('round-status').getByText('Task stopped. You can revise the request and run it again.').waitFor();

      await send(page, 'Compact the context, then continue');
      await page.locator('.notice.info').filter({ hasText: 'Context compacted: earlier steps were summarised.' }).waitFor();
      await finished(page);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  // The service says how a round ended also to a page that comes later: a failed round read back
  // after a reload still offers Retry, and one stopped reads as stopped, not as completed.
  for (const [name, message, round, status] of [
    ['a failed round still offers Retry', 'Check the wire feed and make it fail', 'failed', 'This round failed. Existing files remain available.'],
    ['a halted round reads as stopped', 'Please halt the wire feed check', 'stopped', 'Task stopped. You can revise the request and run it again.'],
  ]) {
    it(`after a reload, ${name}`, async () => {
      const { page, errors, close } = await open();
      try {
        await ready(page);
        await send(page, message);
        await page.locator(`.conversation[data-round="${round}"]`).waitFor();
        await page.reload();
        await page.getByTestId('session-row').filter({ hasText: message.slice(0, 20) }).click();
        await page.locator(`.conversation[data-round="${round}"]`).waitFor();
        await page.getByTestId('round-status').getByText(status).waitFor();
        const retry = page.locator('.notice.error').getByRole('button', { name: 'Retry' });
        if (round === 'failed') {
          await retry.waitFor();
          assert.equal(await page.locator('.notice.error').count(), 1, 'the failure is shown once');
        } else assert.equal(await retry.count(), 0);
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    });
  }

  it('answers a question in Chinese', async () => {
    const { page, errors, close } = await open({ locale: 'zh-CN' });
    try {
      await ready(page);
      await send(page, '起草天气节目，先问我语气', '消息', '发送');
      const card = page.getByTestId('question-card');
      await card.getByText('Which tone should the segment take?').waitFor();
      await page.getByTestId('round-status').getByText('等待补充信息').waitFor();
      await card.getByRole('textbox', { name: '你的回答' }).fill('轻松活泼');
      await card.getByRole('button', { name: '发送回答' }).click();
      await page.locator('.msg-user.clarification').filter({ hasText: '轻松活泼' }).waitFor();
      await finished(page);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
  // Answers out of view are not laid out while another streams: following the latest must never
  // meet a height that was only estimated.
  it('opens the start screen of the smallest window without the side panel, which Artifacts brings in', async () => {
    const { page, errors, close } = await open();
    try {
      await page.setViewportSize({ width: 980, height: 640 });
      await ready(page);
      await page.locator('.quick-starts').waitFor();
      assert.equal(await page.getByTestId('side-panel').count(), 0);
      await page.getByRole('button', { name: 'Show side panel' }).waitFor();
      await page.getByRole('button', { name: /^Artifacts/ }).click();
      await page.getByTestId('side-panel').waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('gives a long title an ellipsis in the smallest window, so its kind and assistant stay in view', async () => {
    const { page, errors, close } = await open();
    try {
      await page.setViewportSize({ width: 980, height: 640 });
      await ready(page);
      const text = 'Summarize the morning rundown and the evening headlines for the presenters on duty tonight';
      await send(page, text);
      await finished(page);
      await page.getByTestId('conversation-title').filter({ hasText: 'Summarize the morning rundown' }).waitFor();
      const fit = await page.locator('.topbar-title').evaluate((box) => {
        const title = box.querySelector('[data-testid=conversation-title]');
        const right = box.getBoundingClientRect().right;
        return {
          cut: title.scrollWidth > title.clientWidth,
          hidden: [...box.children].filter((el) => el !== title && el.getBoundingClientRect().right > right + 1).map((el) => el.textContent),
        };
      });
      assert.deepEqual(fit, { cut: true, hidden: [] });
      await page.locator('.topbar-title .topbar-sub').getByText('Coworker').waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('keeps a long thread at its latest answer while one streams, and jumps back to it', async () => {
    const { page, errors, close } = await open();
    const gap = () => page.locator('.messages').evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    try {
      await page.setViewportSize({ width: 980, height: 640 });
      await ready(page);
      await send(page, 'Start the long thread');
      await finished(page);
      const stored = [];
      for (let i = 1; i < 300; i += 1) {
        stored.push({ role: 'user', text: `Draft item ${i}`, request_id: `seed-${i}` });
        stored.push({ role: 'assistant', request_id: `seed-${i}`, text: `Item **${i}**.\n\n| Step | Owner |\n|---|---|\n| Facts | Desk |\n\n${'More copy. '.repeat((i % 7) * 20)}` });
      }
      await page.route(/\/v1\/sessions\/[^/]+\/messages(\?|$)/, async (route) => {
        const answer = await route.fetch();
        const body = await answer.json();
        await route.fulfill({ response: answer, json: { ...body, messages: [...stored, ...(body.messages ?? [])] } });
      });
      await page.reload();
      await page.getByTestId('session-row').filter({ hasText: 'Start the long thread' }).click();
      await page.getByTestId('assistant-message').nth(299).waitFor({ timeout: 60_000 });
      await page.waitForTimeout(500);
      assert.ok((await gap()) < 2, 'opened at the latest answer');
      await send(page, 'Draft the closing headlines');
      await page.getByTestId('assistant-message').nth(300).waitFor({ timeout: 30_000 });
      await finished(page);
      await page.waitForTimeout(500);
      assert.ok((await gap()) < 2, 'the streamed answer was followed to its end');
      assert.equal(await page.getByRole('button', { name: 'Jump to latest' }).count(), 0);

      await page.locator('.messages').evaluate((el) => (el.scrollTop = el.scrollHeight / 3));
      await page.getByRole('button', { name: 'Jump to latest' }).click();
      await page.getByTestId('assistant-message').last().waitFor();
      await page.waitForTimeout(500);
      assert.ok((await gap()) < 2, 'back at the latest answer');
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
});
