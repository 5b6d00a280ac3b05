// The Capability Center and Automations against the real stand-in in Chromium: filters and
// search, a workflow started in a new task, an automation made from a template, run and finished,
// and Run now pressed again against a slow service starting one run.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import path from 'node:path';
import { loseFirstAnswer, openPage, pressAgain, pressWhenEnabledThenWaitListed, serviceForSuite, shots } from './harness.mjs';

const AUTOMATIONS = [
  { id: 'a-weekly', title: 'Weekly ratings review', instructions: 'Summarise the week’s ratings.', enabled: true, schedule_raw: { cron: '0 9 * * 1,3', timezone: 'Asia/Shanghai' }, unseen_runs: 0, unseen_failed: false, runs: [] },
];

async function cards(page) {
  return page.locator('[data-entry]').evaluateAll((els) => els.map((e) => e.getAttribute('data-entry')));
}

describe('Capability Center and Automations', () => {
  const stack = serviceForSuite({ automations: AUTOMATIONS });

  // "a-weekly" opened, then the service slowed (slowOrders of `slowMs`): `runs` counts the runs it
  // lists (one waiting for its listing only once its time has come), `before` those it had.
  async function weeklySlowed(page, slowMs) {
    const runs = async () => (await stack.standIn.get('/v1/automations/a-weekly')).body.task.runs.length;
    await page.goto(stack.server.origin);
    await page.getByRole('button', { name: 'Automations' }).click();
    await page.locator('[data-automation="a-weekly"]').click();
    const before = await runs();
    await stack.standIn.faults({ slowOrders: slowMs });
    return { runs, before };
  }

  it('filters and searches workflows and starts one in a new task', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await page.goto(stack.server.origin);
      await page.getByRole('button', { name: 'Capability Center', exact: true }).click();
      await page.getByRole('button', { name: 'Workflows' }).click();
      await page.locator('[data-entry="document-proofreading"]').waitFor();
      const all = await cards(page);
      for (const withheld of ['contract-risk-review', 'recruiting-analysis', 'website-production']) assert.ok(!all.includes(withheld), withheld);

      await page.getByRole('button', { name: 'Available to use', exact: true }).click();
      await page.locator('[data-entry="bresko-lease-entry"]').waitFor({ state: 'detached' });
      assert.ok((await cards(page)).includes('document-proofreading'));
      await page.getByRole('button', { name: 'Needs attention', exact: true }).click();
      await page.locator('[data-entry="bresko-lease-entry"]').waitFor();
      assert.ok(!(await cards(page)).includes('document-proofreading'));
      await page.getByRole('button', { name: 'All', exact: true }).click();

      const search = page.getByRole('textbox', { name: 'Search workflows by name or deliverable' });
      await search.fill('proofread');
      await page.locator('[data-entry="meeting-follow-up"]').waitFor({ state: 'detached' });
      assert.deepEqual(await cards(page), ['document-proofreading']);
      await search.press('Escape');
      assert.equal(await search.inputValue(), '');
      await page.locator('[data-entry="meeting-follow-up"]').waitFor();
      await page.screenshot({ path: path.join(shots, 'capability-workflows.png') });

      await page.locator('[data-entry="document-proofreading"]').click();
      await page.getByRole('heading', { name: 'What you will get' }).waitFor();
      await page.getByRole('button', { name: 'Use in a new task' }).click();
      const composer = page.getByRole('textbox', { name: 'Message' });
      await composer.waitFor();
      assert.match(await composer.inputValue(), /Document proofreading/);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('shows connector states and sets up the lease connection', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await page.goto(stack.server.origin);
      await page.getByRole('button', { name: 'Capability Center', exact: true }).click();
      await page.getByRole('button', { name: 'Connectors' }).click();
      const label = (id) => page.locator(`[data-entry="${id}"] .label`);
      await label('computer').filter({ hasText: 'Permissions required' }).waitFor();
      await label('bresko-lease-approval').filter({ hasText: 'Connection required' }).waitFor();
      await label('hr-office').filter({ hasText: 'Status not verified' }).waitFor();
      assert.ok(!(await cards(page)).includes('media-studio'));

      await page.locator('[data-entry="bresko-lease-approval"]').click();
      await page.getByRole('textbox', { name: 'Company system address' }).fill('https://lease.lanhe-tv.example');
      await page.getByRole('textbox', { name: 'Account' }).fill('editor');
      await page.getByLabel('Password').fill('secret');
      await page.getByRole('button', { name: 'Test connection' }).click();
      await page.getByText('Connection verified.').waitFor();
      await page.locator('.vback').click();
      await label('bresko-lease-approval').filter({ hasText: 'Connection ready' }).waitFor();
      await page.screenshot({ path: path.join(shots, 'capability-connectors.png') });
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('creates an automation from a template and runs it in its own conversation', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await page.goto(stack.server.origin);
      await page.getByRole('button', { name: 'Automations' }).click();
      await page.locator('[data-automation="a-weekly"]').waitFor();
      await page.screenshot({ path: path.join(shots, 'automations.png') });

      // A stored schedule the form cannot express is kept.
      await page.locator('[data-automation="a-weekly"]').click();
      await page.getByRole('button', { name: 'Edit' }).click();
      assert.equal(await page.getByRole('combobox').first().inputValue(), 'keep');
      await page.getByRole('button', { name: 'Cancel' }).click();
      // Back in the automation's details (their own way back is the last "Automations" button).
      await page.getByRole('button', { name: 'Edit' }).waitFor();
      await page.getByRole('button', { name: 'Automations' }).last().click();

      await page.locator('[data-template="morning-news"]').click();
      const create = page.getByRole('button', { name: 'Create automation' });
      await page.getByRole('textbox', { name: 'Title' }).fill(' ');
      assert.equal(await create.isDisabled(), true);
      await page.getByRole('textbox', { name: 'Title' }).fill('Morning news briefing');
      // The instructions as edited are the ones kept, not the template's.
      const edited = 'Collect the regional news and write a short briefing.';
      await page.getByRole('textbox', { name: 'Instructions' }).fill(edited);
      await create.click();
      const row = page.locator('[data-automation]').filter({ hasText: 'Morning news briefing' });
      await row.waitFor();
      const id = await row.getAttribute('data-automation');
      assert.equal((await stack.standIn.get(`/v1/automations/${id}`)).body.task.instructions, edited);
      await row.click();
      await page.getByText(edited).waitFor();
      await page.getByRole('button', { name: 'Run now' }).click();
      // The run's conversation opens with the automation's prompt sent and runs to its end.
      await page.getByTestId('automation-banner').waitFor();
      assert.match(await page.getByTestId('automation-banner').innerText(), /Scheduled run[\s\S]*Morning news briefing/);
      await page.getByTestId('user-message').filter({ hasText: 'news' }).first().waitFor();
      // Scheduled runs keep the normal approval policy: the run waits for the user, then ends.
      await page.getByRole('button', { name: 'Allow once' }).click();
      await page.locator('.conversation[data-round="completed"]').waitFor();
      await page.getByTestId('assistant-message').first().waitFor();

      // Its run is reported finished.
      await page.getByRole('button', { name: 'Back to runs' }).click();
      await page.locator('[data-run-status="finished"]').first().waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  // With the service answering a run late and listing it later still, Run now pressed again at
  // once, and again after leaving the automation and opening it anew, starts one run.
  it('starts one run when Run now is pressed again against a service that answers and lists late', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    // Long enough that a busy machine still presses, leaves and comes back before the answer opens
    // the run's conversation.
    const slowMs = 6_000;
    try {
      const { runs, before } = await weeklySlowed(page, slowMs);
      await page.getByRole('button', { name: 'Run now' }).click();
      await pressAgain(page, /^(Run now|Running)$/);
      await page.locator('.vback').click();
      await page.locator('[data-automation="a-weekly"]').click();
      await pressAgain(page, /^(Run now|Running)$/);
      const lastPress = Date.now();
      // The run's conversation opens once its answer comes.
      await page.getByTestId('automation-banner').waitFor({ timeout: 15_000 });
      // Whatever was ordered by the last press is listed by now.
      await page.waitForTimeout(Math.max(0, lastPress + 2 * slowMs + 500 - Date.now()));
      assert.equal(await runs(), before + 1);
      assert.deepEqual(errors, []);
    } finally {
      await stack.standIn.faults({ slowOrders: 0 });
      await close();
    }
  });

  // The service started the run and its answer was lost on the way (the connection reset), and the
  // slowed service lists the run only later: the automation the page reads after the lost answer
  // does not show it yet. That is no word that no run was made, so Run now then asks first rather
  // than starting a second run unasked.
  it('asks before another run after a Run now whose answer was lost and whose run the service lists late', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    const slowMs = 2_000;
    try {
      const { runs, before } = await weeklySlowed(page, slowMs);
      await loseFirstAnswer(page, '**/v1/automations/a-weekly/run');
      const run = page.getByRole('button', { name: 'Run now' });
      await run.click();
      await page.getByText(/^Could not start this automation\./).waitFor({ timeout: 15_000 });
      // Whatever either press started is listed after this.
      await pressWhenEnabledThenWaitListed(page, run, slowMs);
      assert.equal(await runs(), before + 1);
      assert.equal(await page.getByRole('button', { name: 'Start another run' }).count(), 1);
      assert.deepEqual(errors, []);
    } finally {
      await stack.standIn.faults({ slowOrders: 0 });
      await close();
    }
  });

  it('reaches the Inbox from the account menu in legacy mode and resolves an item', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await page.goto(stack.server.origin);
      await page.evaluate(() => localStorage.setItem('kelvanto.flag.legacy-sidebar-modules', '1'));
      await page.reload();
      await page.getByRole('button', { name: /^Account:/ }).click();
      await page.getByRole('menuitem', { name: 'Inbox' }).click();
      const item = page.locator('[data-inbox-item="approve-send-rundown"]');
      await item.waitFor();
      await page.screenshot({ path: path.join(shots, 'inbox.png') });
      await item.getByRole('button', { name: 'Approve' }).click();
      await item.waitFor({ state: 'detached' });
      assert.equal(await page.locator('[data-inbox-item="question-weather-graphic"]').count(), 1);

      // Turning on "Send approvals to Inbox" unlocks the Inbox chip in the account row.
      await page.getByRole('button', { name: 'New task' }).first().click();
      // The box follows the service's answer, so it is clicked rather than checked at once.
      await page.getByRole('checkbox', { name: 'Send approvals to Inbox' }).click();
      await page.getByRole('checkbox', { name: 'Send approvals to Inbox', checked: true }).waitFor();
      await page.locator('.inbox-chip').click();
      await page.locator('[data-inbox-item="question-weather-graphic"]').waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('sends an approval to the Inbox only where the Inbox is offered, and leads there from the conversation', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn, { locale: 'zh-CN' });
    try {
      await page.goto(stack.server.origin);
      await page.getByRole('heading', { name: '我们要做什么？' }).waitFor();
      // No way to the Inbox, so approvals are not sent there.
      assert.equal(await page.getByRole('checkbox', { name: '将审批发送到待办与审批' }).count(), 0);

      await page.evaluate(() => localStorage.setItem('kelvanto.flag.legacy-sidebar-modules', '1'));
      await page.reload();
      await page.getByRole('checkbox', { name: '将审批发送到待办与审批' }).click();
      await page.getByRole('checkbox', { name: '将审批发送到待办与审批', checked: true }).waitFor();
      await page.getByRole('textbox', { name: '消息' }).fill('Save the rundown to a file called rundown.txt');
      await page.getByRole('button', { name: '发送' }).click();
      const waiting = page.getByTestId('inbox-approval');
      await waiting.waitFor();
      assert.equal(await page.getByTestId('approval-card').count(), 0);
      await page.mouse.move(0, 0);
      await page.screenshot({ path: path.join(shots, 'inbox-approval-zh-CN.png') });

      await waiting.getByRole('button', { name: '打开待办与审批' }).click();
      const item = page.locator('[data-inbox-item^="item-"]');
      await item.waitFor();
      await item.getByRole('button', { name: /^(Approve|批准)$/ }).click();
      await item.waitFor({ state: 'detached' });
      // Back in the task, the round has gone on past the approval.
      await page.getByTestId('session-row').filter({ hasText: 'Save the rundown' }).click();
      await page.locator('.conversation[data-round="completed"]').waitFor();
      assert.equal(await page.getByTestId('inbox-approval').count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('speaks Chinese in both views', async () => {
    const { page, close } = await openPage(stack.server, stack.standIn, { locale: 'zh-CN' });
    try {
      await page.goto(stack.server.origin);
      await page.getByRole('button', { name: '能力中心', exact: true }).click();
      await page.getByRole('button', { name: '工作流', exact: true }).click();
      await page.getByRole('heading', { name: '能力中心', level: 1 }).waitFor();
      await page.getByText('可使用').first().waitFor();
      await page.screenshot({ path: path.join(shots, 'capability-workflows-zh-CN.png') });
      await page.getByRole('button', { name: '自动任务' }).click();
      await page.getByRole('heading', { name: '从模板开始' }).waitFor();
      await page.screenshot({ path: path.join(shots, 'automations-zh-CN.png') });
      await page.evaluate(() => localStorage.setItem('kelvanto.flag.legacy-sidebar-modules', '1'));
      await page.reload();
      await page.getByRole('button', { name: /^账号/ }).click();
      await page.getByRole('menuitem', { name: '待办与审批' }).click();
      await page.locator('[data-inbox-item]').first().waitFor();
      await page.screenshot({ path: path.join(shots, 'inbox-zh-CN.png') });
    } finally {
      await close();
    }
  });
});
