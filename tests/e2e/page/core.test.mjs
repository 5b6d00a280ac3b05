// The page's frame against the stand-in in Chromium: sign-in failures as the service words them
// (English) or in the page's own sentence (Chinese), a list the service fills with values no
// table knows still renders, and a task row marks the channels it is subscribed to.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { openPage, serviceForSuite } from './harness.mjs';

async function post(standIn, pathname, body = undefined) {
  const response = await fetch(`http://127.0.0.1:${standIn.port}${pathname}`, {
    method: 'POST',
    headers: { 'X-Kelvanto-Token': standIn.token, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.equal(response.status, 200);
}

// The stand-in keeps its demo account's password in its home folder.
function demoPassword(standIn) {
  return JSON.parse(readFileSync(path.join(standIn.home, 'kelvanto', 'demo-account.json'), 'utf8')).password;
}

async function failedSignIn(page, email, password) {
  await page.locator('input[type="email"]').fill(email);
  await page.locator('input[type="password"]').fill(password);
  await page.locator('form.signin button[type="submit"]').click();
  return (await page.locator('form.signin .notice.error').innerText()).trim();
}

describe('the page frame against the stand-in service', () => {
  const stack = serviceForSuite();

  it('shows a refused sign-in in the service words in English and in its own sentence in Chinese', async () => {
    await post(stack.standIn, '/v1/account/logout');
    for (const [locale, want] of [
      ['en-US', 'The email or password is not correct.'],
      ['zh-CN', '登录失败，请检查账号信息后重试。'],
    ]) {
      const { page, errors, close } = await openPage(stack.server, stack.standIn, { locale });
      try {
        await page.goto(stack.server.origin);
        await page.locator('form.signin').waitFor();
        assert.equal(await failedSignIn(page, 'someone@example.test', 'password=hunter2'), want);
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    }
    await post(stack.standIn, '/v1/account/login', { email: 'demo@kelvanto.local', password: demoPassword(stack.standIn) });
  });

  it('renders knowledge documents whose status is a name every object inherits', async () => {
    assert.equal((await stack.standIn.get('/v1/account/status')).body.signed_in, true);
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      const statuses = ['constructor', 'toString', '__proto__', 'ready'];
      await page.route(/\/v1\/knowledge\/personal\/scopes\/[^/]+\/documents$/, (route) => route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify({ documents: statuses.map((s, i) => ({ id: `d${i}`, filename: `doc-${i}.txt`, version_number: 1, index_status: s })) }),
      }));
      await page.goto(stack.server.origin);
      await page.getByRole('button', { name: 'Knowledge Base' }).click();
      await page.locator('[data-document="d0"]').waitFor();
      assert.equal(await page.locator('[data-document]').count(), statuses.length);
      assert.equal(await page.getByText('Something went wrong').count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('marks a task row with the channels the task is subscribed to', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await page.goto(stack.server.origin);
      await page.getByRole('textbox', { name: 'Message' }).fill('Draft the late bulletin');
      await page.getByRole('button', { name: 'Send' }).click();
      const row = page.getByTestId('session-row').filter({ hasText: 'Draft the late bulletin' });
      await row.waitFor();
      assert.equal(await row.getByTestId('channel-mark').count(), 0);
      const { body } = await stack.standIn.get('/v1/sessions');
      const task = body.sessions.find((s) => s.title === 'Draft the late bulletin');
      await post(stack.standIn, '/v1/subscriptions', { session_id: task.session_id, channel: 'slack:#late-desk' });
      await page.reload();
      await row.getByTestId('channel-mark').waitFor();
      assert.equal(await row.getByTestId('channel-mark').getAttribute('title'), 'slack:#late-desk');
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
});
