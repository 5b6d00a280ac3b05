// The conversation never blocks, against the real stand-in: an approval answered in the Inbox
// while the conversation is open, guidance the agent refuses during a long round, and a
// recording whose upload breaks off and is retried as the same message.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import path from 'node:path';
import { serviceForSuite, shots } from './harness.mjs';
import { finished, openOn, ready, send } from './conversation-steps.mjs';

const audio = (name) => ({ name, mimeType: 'audio/mp4', buffer: Buffer.alloc(4096, 7) });

describe('the conversation keeps going whatever settles its round', () => {
  const stack = serviceForSuite();
  const open = (options) => openOn(stack, options);

  it('stays usable when its approval is answered in the Inbox', async () => {
    const { page, errors, close } = await open();
    try {
      await ready(page);
      await send(page, 'Save the bulletin summary to a file');
      const card = page.getByTestId('approval-card');
      await card.getByRole('button', { name: 'Allow once' }).waitFor();
      await page.getByTestId('round-status').getByText('Waiting for confirmation').waitFor();

      // Another window answers it in its Inbox.
      const inbox = await open();
      try {
        await inbox.page.goto(stack.server.origin);
        await inbox.page.evaluate(() => localStorage.setItem('kelvanto.flag.legacy-sidebar-modules', '1'));
        await inbox.page.reload();
        await inbox.page.getByRole('button', { name: /^Account:/ }).click();
        await inbox.page.getByRole('menuitem', { name: 'Inbox' }).click();
        const item = inbox.page.locator('[data-inbox-item]').filter({ hasText: 'Write files → notes/summary.md' });
        await item.getByRole('button', { name: 'Approve' }).click();
        await item.waitFor({ state: 'detached' });
        assert.deepEqual(inbox.errors, []);
      } finally {
        await inbox.close();
      }

      await finished(page);
      await page.locator('.conversation[data-round="completed"]').waitFor();
      assert.equal(await card.getByRole('button', { name: 'Allow once' }).count(), 0, 'the settled approval asks nothing more');
      assert.equal(await page.getByTestId('round-status').getByText('Waiting for confirmation').count(), 0);
      await page.screenshot({ path: path.join(shots, 'conversation-approved-elsewhere.png') });

      await send(page, 'Thanks, read it back to me');
      await page.getByTestId('assistant-message').nth(1).and(page.locator('[data-streaming="false"]')).waitFor();
      await page.locator('.conversation[data-round="completed"]').waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('keeps a long round running and the draft when its guidance is refused', async () => {
    const { page, errors, close } = await open();
    try {
      await ready(page);
      await send(page, 'Run a long round on the evening bulletin');
      await page.getByTestId('round-progress').getByText('Collecting the facts').waitFor();
      const guidance = 'Please refuse this guidance and keep it shorter';
      await send(page, guidance);
      await page.getByText('Guidance was not received. Your draft is retained; retry when ready.').waitFor();
      assert.equal(await page.getByRole('textbox', { name: 'Message' }).inputValue(), guidance);
      assert.equal(await page.locator('.conversation').getAttribute('data-round'), 'running');
      assert.equal(await page.getByText('This round failed. Existing files remain available.').count(), 0);
      await page.screenshot({ path: path.join(shots, 'conversation-guidance-refused.png') });

      await page.getByTestId('memory-note').getByText('Prefers 90-second bulletin scripts').waitFor();
      await finished(page);
      await page.locator('.conversation[data-round="completed"]').waitFor();
      assert.equal(await page.getByRole('textbox', { name: 'Message' }).inputValue(), guidance, 'the draft is still there to retry');
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('retries a recording whose upload failed as the same message, which lands once', async () => {
    const { page, errors, close } = await open();
    let failed = 0;
    const creates = [];
    page.on('request', (r) => {
      if (r.method() === 'POST' && new URL(r.url()).pathname === '/v1/recording-messages') creates.push(JSON.parse(r.postData()).requestId);
    });
    await page.route('**/v1/media/sources?*', async (route) => {
      if (failed === 0) {
        failed += 1;
        await route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'The upload was interrupted.' }) });
      } else {
        await route.continue();
      }
    });
    try {
      await ready(page);
      await page.getByTestId('file-input').setInputFiles([audio('field report.m4a')]);
      await page.getByTestId('attachment-chip').filter({ hasText: 'field report.m4a' }).waitFor();
      const instruction = 'Summarise the field report for the late news';
      await send(page, instruction);
      const card = page.getByTestId('recording-card').and(page.locator('[data-status="upload-failed"]'));
      await card.getByText('Recording processing failed. Retry or remove this request.').waitFor();
      await card.getByRole('button', { name: 'Remove' }).waitFor();
      await page.screenshot({ path: path.join(shots, 'conversation-recording-upload-failed.png') });
      await card.getByRole('button', { name: 'Retry' }).click();

      await page.getByTestId('user-message').filter({ hasText: instruction }).waitFor({ timeout: 20000 });
      await finished(page);
      assert.equal(await page.getByTestId('user-message').filter({ hasText: instruction }).count(), 1);
      assert.equal(creates.length, 2);
      assert.equal(creates[1], creates[0], 'the retry is the same request');
      const listed = await stack.standIn.get('/v1/recording-messages');
      assert.equal(listed.body.tasks.filter((t) => t.text === instruction).length, 1);
      assert.deepEqual(errors.filter((e) => !e.includes('500')), []);
    } finally {
      await close();
    }
  });
});
