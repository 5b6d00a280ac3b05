// The page against the real stand-in service in Chromium: start-up, the failure screen and
// its retry, a streamed answer, an approval, a dropped socket, and the Chinese locale.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import path from 'node:path';
import { PageServer, StandIn, buildDir, dist, freePort, openPage, serviceForSuite, shots } from './harness.mjs';

async function send(page, text) {
  const input = page.getByRole('textbox', { name: 'Message' });
  await input.fill(text);
  await page.getByRole('button', { name: 'Send' }).click();
}

async function finishedAnswer(page) {
  const answer = page.getByTestId('assistant-message').last();
  await answer.and(page.locator('[data-streaming="false"]')).waitFor();
  return answer;
}

const AUTOMATIONS = [
  { id: 'a-brief', title: 'Morning news briefing', enabled: true, schedule_raw: { cron: '0 8 * * *', timezone: 'Asia/Shanghai' }, unseen_runs: 2, unseen_failed: false },
  { id: 'a-cleanup', title: 'Folder cleanup', enabled: false, schedule_raw: { cron: '30 17 * * 5', timezone: 'Asia/Shanghai' }, unseen_runs: 1, unseen_failed: true },
];

describe('the page against the stand-in service', () => {
  const stack = serviceForSuite({ automations: AUTOMATIONS });

  it('boots to the home view and records its start-up steps', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await page.goto(stack.server.origin);
      await page.getByRole('heading', { name: 'What shall we work on?' }).waitFor();
      await page.getByRole('button', { name: 'New task' }).waitFor();
      await page.getByRole('button', { name: 'Account: Demo Producer' }).waitFor();
      assert.equal(await page.title(), 'Kelvanto');
      const calls = await page.evaluate(() => window.__bridgeCalls);
      const events = calls.filter((c) => c.name === 'record_startup_event').map((c) => `${c.args.event.stage}:${c.args.event.outcome}`);
      assert.deepEqual(events, ['health:begin', 'health:ok', 'account:begin', 'account:ok']);
      assert.ok(calls.some((c) => c.name === 'set_tray_locale' && c.args.locale === 'en-US'));
      assert.ok(!calls.some((c) => c.name === 'set_window_appearance'), 'only Windows colours its title bar');
      await page.screenshot({ path: path.join(shots, 'home.png') });
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('streams the answer of a new task and lists the task', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await page.goto(stack.server.origin);
      await send(page, 'Plan the evening weather segment');
      const answer = await finishedAnswer(page);
      assert.match(await answer.innerText(), /Here is a plan for Plan the evening weather segment/);
      assert.match(await answer.locator('table').innerText(), /Desk editor/);
      await page.getByTestId('session-row').filter({ hasText: 'Plan the evening weather segment' }).waitFor();
      await page.getByTestId('conversation-title').filter({ hasText: 'Plan the evening weather segment' }).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('asks before writing a file and goes on once allowed', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await page.goto(stack.server.origin);
      await send(page, 'Summarize the morning rundown and save it to a file');
      const card = page.getByTestId('approval-card');
      await card.getByRole('button', { name: 'Allow once' }).waitFor();
      assert.match(await card.innerText(), /notes\/summary\.md/);
      assert.equal(await page.getByRole('button', { name: 'Send' }).isDisabled(), true);
      await card.getByRole('button', { name: 'Allow once' }).click();
      const answer = await finishedAnswer(page);
      assert.match(await answer.innerText(), /I saved the summary to notes\/summary\.md/);
      await card.getByText('Allowed once').waitFor();
      await page.mouse.move(0, 0);
      await page.screenshot({ path: path.join(shots, 'conversation.png') });
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('reconnects after a dropped socket without running the turn twice', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await page.goto(stack.server.origin);
      await page.getByRole('heading', { name: 'What shall we work on?' }).waitFor();
      await page.waitForFunction(() => !document.body.innerText.includes('Connecting…'));
      const streamsBefore = stack.server.upgrades.filter((u) => u.startsWith('/kelvanto/')).length;
      stack.server.dropAfterNextFrame();
      await send(page, 'Draft the traffic update once');
      const answer = await finishedAnswer(page);
      assert.match(await answer.innerText(), /Draft the traffic update once/);
      assert.ok(stack.server.upgrades.filter((u) => u.startsWith('/kelvanto/')).length > streamsBefore, 'the page opened a new socket');
      assert.equal(await page.locator('.msg-user').count(), 1);
      assert.equal(await page.getByTestId('assistant-message').count(), 1);
      const { body } = await stack.standIn.get('/v1/sessions');
      const session = body.sessions.find((s) => s.title === 'Draft the traffic update once');
      assert.ok(session, 'the service lists the task');
      const stored = await stack.standIn.get(`/v1/sessions/${session.session_id}/messages`);
      assert.deepEqual(stored.body.messages.map((m) => m.role), ['user', 'assistant']);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('speaks Chinese when the stored language is zh-CN', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn, { locale: 'zh-CN' });
    try {
      await page.goto(stack.server.origin);
      await page.getByRole('heading', { name: '我们要做什么？' }).waitFor();
      await page.getByRole('button', { name: '新建任务' }).waitFor();
      await page.getByRole('button', { name: '知识库' }).waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
      const calls = await page.evaluate(() => window.__bridgeCalls);
      assert.ok(calls.some((c) => c.name === 'set_tray_locale' && c.args.locale === 'zh-CN'));
      await page.getByRole('button', { name: '创作中心' }).click();
      await page.getByRole('heading', { name: '创作中心' }).waitFor();
      await page.screenshot({ path: path.join(shots, 'home-zh-CN.png') });
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('lists the scheduled automations and a project with its tasks in the sidebar', async () => {
    const { body } = await stack.standIn.get('/v1/sessions');
    const task = body.sessions.find((s) => s.title === 'Plan the evening weather segment');
    assert.ok(task, 'the task of the streaming test exists');
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await page.addInitScript((sessionId) => {
        const now = new Date().toISOString();
        localStorage.setItem('kelvanto:local-task-projects:v2:local-demo', JSON.stringify({
          schema: 'kelvanto.local-task-projects', version: 2, taskAssignments: { [sessionId]: 'p-news' },
          projects: [
            { id: 'p-news', name: 'Evening news', archived: false, rules: '', materials: [], outputDirectory: '', createdAt: now, updatedAt: now },
            { id: 'p-old', name: 'Spring gala', archived: true, rules: '', materials: [], outputDirectory: '', createdAt: now, updatedAt: now },
          ],
        }));
      }, task.session_id);
      await page.goto(stack.server.origin);
      const band = page.getByTestId('sidebar-scheduled');
      const rows = band.getByTestId('automation-row');
      await rows.first().waitFor();
      const shown = async (row) => [await row.locator('.row-title').innerText(), await row.locator('.row-sub').innerText(), await row.locator('.count').innerText()];
      assert.deepEqual(await shown(rows.nth(0)), ['Morning news briefing', 'Every day at 08:00', '2']);
      assert.deepEqual(await shown(rows.nth(1)), ['Folder cleanup', 'Paused', '1']);
      assert.match(await rows.nth(1).locator('.count').getAttribute('class'), /failed/);
      const projects = page.getByTestId('sidebar-projects');
      await projects.getByText('Evening news').waitFor();
      await projects.getByTestId('session-row').filter({ hasText: 'Plan the evening weather segment' }).waitFor();
      assert.equal(await projects.getByText('Spring gala').count(), 0, 'archived projects sit under Archived');
      await page.screenshot({ path: path.join(shots, 'sidebar.png') });

      await rows.first().click();
      // A row opens its automation in the Automations view.
      await page.locator('[data-view="scheduled"]').getByText('Morning news briefing').first().waitFor();
      await page.getByRole('button', { name: 'Archived (1)' }).click();
      await page.getByText('Spring gala').hover();
      await page.getByRole('button', { name: 'Restore project' }).click();
      await projects.getByText('Spring gala').waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
});

describe('the page while the service is down', () => {
  it('shows the failure screen after the start-up minute, and recovers on retry', async () => {
    const standIn = new StandIn(buildDir, await freePort());
    const server = new PageServer(dist, standIn.port);
    await server.start();
    const { page, close } = await openPage(server, standIn, { bridge: false });
    try {
      // The page's clock runs fast so the one-minute deadline passes quickly.
      await page.clock.install();
      await page.goto(server.origin);
      await page.getByText('Starting…').waitFor();
      for (let i = 0; i < 70 && !(await page.getByText("Kelvanto couldn't start").isVisible()); i += 1) {
        await page.clock.runFor(1_000);
      }
      await page.getByRole('heading', { name: "Kelvanto couldn't start" }).waitFor();
      assert.equal(await page.getByTestId('diag-code').innerText(), 'sidecar_unreachable');
      const text = await page.locator('.diag').innerText();
      assert.match(text, /8765/);
      assert.match(text, /~\/\.qvm\/logs\/kelvanto\.log · not writable/);
      await standIn.start();
      await page.getByRole('button', { name: 'Try again' }).click();
      await page.clock.runFor(1_000);
      await page.getByRole('heading', { name: 'What shall we work on?' }).waitFor();
    } finally {
      await close();
      await server.stop();
      await standIn.stop();
      standIn.cleanup();
    }
  });
});
