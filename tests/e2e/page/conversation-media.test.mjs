// The conversation view's recordings, knowledge mounts, produced files and model prices
// against the real stand-in: an audio file goes as a recording message and arrives as a turn,
// a damaged one fails until retried, one analysed while another round runs waits for its end, a knowledge base is mounted from the add menu, a produced
// video previews in the side panel, an Office edit names its save target, and models show
// their price multipliers under credits.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import path from 'node:path';
import { serviceForSuite, shots } from './harness.mjs';
import { finished as answered, openOn, ready, send } from './conversation-steps.mjs';

async function finished(page) {
  await answered(page);
  await page.locator('.conversation[data-round="completed"]').waitFor();
}

const audio = (name) => ({ name, mimeType: 'audio/mp4', buffer: Buffer.alloc(4096, 7) });

describe('the conversation view: recordings, knowledge and produced files', () => {
  const stack = serviceForSuite();

  const open = (options) => openOn(stack, options);

  it('sends an audio file as a recording message that arrives as a turn; a damaged one is retried', async () => {
    const { page, errors, close } = await open();
    const uploads = [];
    page.on('request', (r) => r.url().includes('/v1/media/sources') && uploads.push(new URL(r.url()).searchParams.get('purpose')));
    try {
      await ready(page);
      await page.getByTestId('file-input').setInputFiles([audio('interview.m4a'), audio('second.m4a')]);
      await page.getByTestId('attachment-notes').getByText('This conversation already has a pending recording.').waitFor();
      await page.getByTestId('attachment-chip').filter({ hasText: 'interview.m4a' }).waitFor();
      await send(page, 'Summarise the interview for the noon bulletin');
      await page.getByTestId('recording-card').getByText(/Uploading recording…|Analyzing original recording…/).waitFor();
      await page.getByTestId('user-message').filter({ hasText: 'Summarise the interview for the noon bulletin' }).waitFor({ timeout: 20000 });
      await finished(page);
      assert.equal(await page.getByTestId('recording-card').count(), 0, 'a delivered recording is a turn now');
      assert.deepEqual(uploads, ['recording']);

      await page.getByTestId('file-input').setInputFiles([audio('corrupt memo.m4a')]);
      await page.getByRole('button', { name: 'Send', exact: true }).click();
      const card = page.getByTestId('recording-card').and(page.locator('[data-status="failed"]'));
      await card.getByText('Recording processing failed. Retry or remove this request.').waitFor({ timeout: 20000 });
      await card.getByRole('button', { name: 'Retry' }).click();
      await page.getByTestId('user-message').filter({ hasText: 'corrupt memo.m4a' }).waitFor({ timeout: 20000 });
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('holds a recording analysed while another round runs, and delivers it once that round ends', async () => {
    const { page, errors, close } = await open();
    try {
      await ready(page);
      await page.getByTestId('file-input').setInputFiles([audio('desk interview.m4a')]);
      await page.getByTestId('attachment-chip').filter({ hasText: 'desk interview.m4a' }).waitFor();
      await send(page, 'Summarise the desk interview');
      await page.getByTestId('recording-card').getByText(/Uploading recording…|Analyzing original recording…/).waitFor();
      // Another task starts while the recording is analysed, and waits for an approval.
      await send(page, 'Save the bulletin summary to a file');
      const approval = page.getByTestId('approval-card');
      await approval.getByRole('button', { name: 'Allow once' }).waitFor();
      await page.waitForTimeout(2500); // past the recording's analysis
      await page.getByTestId('recording-card').getByText('Analyzing original recording…').waitFor();
      assert.equal(await page.getByTestId('user-message').filter({ hasText: 'Summarise the desk interview' }).count(), 0);

      await approval.getByRole('button', { name: 'Allow once' }).click();
      await page.getByTestId('user-message').filter({ hasText: 'Summarise the desk interview' }).waitFor({ timeout: 20000 });
      await page.getByTestId('assistant-message').nth(1).and(page.locator('[data-streaming="false"]')).waitFor({ timeout: 20000 });
      await page.locator('.conversation[data-round="completed"]').waitFor();
      assert.equal(await page.getByTestId('recording-card').count(), 0);
      const shown = await page.locator('.thread').innerText();
      assert.doesNotMatch(shown, /Guidance was not received|draft is retained|kept as a draft|was refused/);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('mounts a knowledge base for the task from the add menu', async () => {
    const { page, errors, close } = await open();
    try {
      await ready(page);
      await page.getByRole('button', { name: 'Add workflow, knowledge, or file' }).click();
      await page.getByRole('menuitem', { name: 'Knowledge sources' }).click();
      const menu = page.getByTestId('knowledge-menu');
      await menu.getByText('Station style guide').waitFor();
      await menu.locator('.menu-row').filter({ hasText: 'Station style guide' }).getByRole('menuitem', { name: 'Mount for this task' }).click();
      await menu.locator('.menu-row').filter({ hasText: 'Station style guide' }).getByRole('menuitem', { name: 'Mounted' }).waitFor();
      await page.getByTestId('mounted-knowledge').getByText('Station style guide').waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('previews a video the task produced in the side panel', async () => {
    // Without the desktop bridge the page reads the video over HTTP.
    const { page, errors, close } = await open({ bridge: false });
    try {
      await ready(page);
      await send(page, 'Make a short video of the evening news');
      await finished(page);
      const panel = page.getByTestId('side-panel');
      await panel.getByRole('button', { name: 'evening-brief.mp4' }).click();
      const video = panel.getByTestId('artifact-preview').locator('video');
      await video.waitFor();
      await page.waitForFunction(() => {
        const v = document.querySelector('[data-testid="artifact-preview"] video');
        return v && v.src.startsWith('blob:') && v.readyState >= 1;
      });
      await page.screenshot({ path: path.join(shots, 'conversation-artifact-preview.png') });
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('names where an Office edit is saved before it is allowed', async () => {
    const { page, errors, close } = await open();
    try {
      await ready(page);
      await send(page, 'Tighten the wording in rundown.docx');
      const card = page.getByTestId('approval-card');
      const target = card.getByTestId('save-as');
      await target.getByText('rundown-revised.docx').waitFor();
      await target.getByText('The source file is preserved. These changes are saved to a new file.').waitFor();
      await card.getByRole('button', { name: 'Allow once' }).click();
      await finished(page);
      await page.getByTestId('side-panel').getByRole('button', { name: 'rundown-revised.docx' }).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('shows the price multipliers of the models while company credits are on', async () => {
    const folder = path.join(stack.standIn.home, 'kelvanto');
    mkdirSync(folder, { recursive: true });
    writeFileSync(path.join(folder, 'deployment.json'), JSON.stringify({ credits_enabled: true }));
    const { page, errors, close } = await open();
    try {
      await ready(page);
      const picker = page.getByRole('combobox', { name: 'Select model' });
      await page.waitForFunction(() => [...document.querySelectorAll('select[aria-label="Select model"] option')].some((o) => o.textContent.includes('×')));
      const labels = await picker.locator('option').allInnerTexts();
      assert.ok(labels.includes('Kelvanto Fast · 0.5×'), labels.join(', '));
      assert.ok(labels.includes('Kelvanto Reasoning · 3×'), labels.join(', '));
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
});
