// Contract Management against the real stand-in in Chromium: tabs followed and remembered, the
// sandboxed workspace's download saved through the desktop, a forged message ignored, a
// contract task filed under its project; the portal launcher opening the protected window.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import path from 'node:path';
import { loseFirstAnswer, openPage, pressWhenEnabledThenWaitListed, repo, serviceForSuite } from './harness.mjs';

const shots = process.env.KELVANTO_SCREENSHOTS ?? path.join(repo, 'docs/screenshots');
const TAB_KEY = 'kelvanto:bresko-contract-tab:v1:local-demo';

// The desktop's contract save answers "saved"; every other call keeps the harness's answer.
async function savingBridge(page) {
  await page.context().addInitScript(() => {
    const bridge = window.__KELVANTO_BRIDGE__;
    if (!bridge) return;
    const inner = bridge.invoke;
    bridge.invoke = async (name, args) => {
      if (name === 'save_contract_file') {
        window.__bridgeCalls.push({ name, args: { name: args.name, size: args.bytes.length } });
        return true;
      }
      return inner(name, args);
    };
  });
}

describe('Contract Management', () => {

  const stack = serviceForSuite({
    files: {
      'deployment.json': { deployment_edition: 'bresko', enabled_modules: ['legal'], connectors: ['kelv-contract-suite'] },
      'legal-entry.json': { url: 'https://contracts.example/portal', title: 'Contracts' },
    },
  });

  it('follows and remembers tabs, saves a download, ignores a forged message and files a contract task', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await savingBridge(page);
      await page.goto(stack.server.origin);
      await page.getByRole('button', { name: 'Contract Management' }).click();
      const workspace = page.frameLocator('iframe.contract-frame');
      await workspace.getByRole('heading', { name: 'Contract drafting' }).waitFor();
      await page.getByText('Current role: Business staff').waitFor();
      const system = new URL(await page.locator('iframe.contract-frame').getAttribute('src')).origin;

      await page.getByRole('tab', { name: 'Review' }).click();
      await workspace.getByRole('heading', { name: 'Contract review' }).waitFor();
      assert.equal(await page.evaluate((key) => localStorage.getItem(key), TAB_KEY), 'review');

      await page.reload();
      await page.getByRole('button', { name: 'Contract Management' }).click();
      await page.getByRole('tab', { name: 'Review', selected: true }).waitFor();
      await workspace.getByRole('heading', { name: 'Contract review' }).waitFor();

      // The page's own window posting a look-alike: right shape, wrong window and origin.
      await page.evaluate(() => window.postMessage({ type: 'bresko-contract:tab', tab: 'library', role: 'lawyer' }, '*'));
      await workspace.getByRole('button', { name: 'Download draft' }).click();
      await workspace.getByText('download req-1 accepted').waitFor();
      await workspace.getByText('download req-1 saved').waitFor();
      await page.getByText('Current role: Business staff').waitFor();
      await page.getByRole('tab', { name: 'Review', selected: true }).waitFor();
      const calls = await page.evaluate(() => window.__bridgeCalls.filter((c) => c.name === 'save_contract_file'));
      assert.deepEqual(calls, [{ name: 'save_contract_file', args: { name: 'LA-2026-118 draft.txt', size: 36 } }]);
      await page.mouse.move(0, 0);
      await page.screenshot({ path: path.join(shots, 'contracts-workspace.png') });

      await page.getByRole('tab', { name: 'Entry' }).click();
      await page.getByRole('button', { name: 'New contract task' }).click();
      await page.getByRole('heading', { name: 'What shall we work on?' }).or(page.getByRole('textbox', { name: 'Message' })).first().waitFor();
      const { body } = await stack.standIn.get('/v1/bresko-contract/tasks');
      assert.equal(body.tasks.length, 1);
      const store = await page.evaluate(() => JSON.parse(localStorage.getItem('kelvanto:local-task-projects:v2:local-demo')));
      const project = store.projects.find((p) => p.name === '柏珂合同管理');
      assert.ok(project, 'the contract project was made');
      assert.equal(store.taskAssignments[body.tasks[0].task_id], project.id);

      // The contract conversation: its way back, and the drafts the lease tools found.
      const contract = page.getByTestId('contract-conversation');
      await contract.getByRole('button', { name: 'Back to contract entry' }).waitFor();
      // The composer comes with the lease-approval connector (and its skill) chosen.
      assert.equal((await page.getByTestId('capability-chip').textContent()).trim(), 'Lease approval system');
      await page.getByRole('textbox', { name: 'Message' }).fill('Find the lease approval drafts for this contract');
      await page.getByRole('button', { name: 'Send' }).click();
      const drafts = contract.getByRole('region', { name: 'Bresko lease approval drafts' });
      await drafts.waitFor();
      await page.getByTestId('assistant-message').last().and(page.locator('[data-streaming="false"]')).waitFor();
      const listed = await drafts.locator('li').evaluateAll((rows) =>
        rows.map((row) => ({ state: row.querySelector('.label').textContent, href: row.querySelector('a').getAttribute('href') })));
      // Only the contract system's own approval form: the look-alike host's draft is left out.
      const form = `${system}/approval-form?runId=`;
      assert.deepEqual(listed, [
        { state: 'Saved and verified; not submitted for approval', href: `${form}LA-2026-0412` },
        { state: 'Draft found; some details still need review', href: `${form}LA-2026-0413` },
        { state: 'Candidate draft; review before confirming', href: `${form}la_candidate-7` },
      ]);
      assert.equal(await drafts.getByRole('link', { name: 'Open Bresko draft' }).count(), 3);
      await page.mouse.move(0, 0);
      await page.screenshot({ path: path.join(shots, 'contracts-conversation.png') });

      await contract.getByRole('button', { name: 'Back to contract entry' }).click();
      await page.getByRole('tab', { name: 'Entry', selected: true }).waitFor();
      await page.getByRole('button', { name: 'New contract task' }).waitFor();
      // The task's row opens it again.
      await page.locator(`[data-contract-task="${body.tasks[0].task_id}"]`).click();
      await contract.getByRole('button', { name: 'Back to contract entry' }).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  // A reload while "New contract task" is on its way: the service made the task, but its answer
  // never reaches the page, which is gone. The task's outcome is unknown to the reloaded page, so a
  // press there asks first rather than making a second task unasked.
  it('asks before another contract task after a reload cut off the one on its way', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    const held = [];
    try {
      const tasks = async () => (await stack.standIn.get('/v1/bresko-contract/tasks')).body.tasks.length;
      const before = await tasks();
      await page.route('**/v1/bresko-contract/tasks', async (route) => {
        if (route.request().method() !== 'POST' || held.length > 0) return route.continue();
        await route.fetch();
        // Made, and answered never: held until the test ends.
        await new Promise((resolve) => held.push(resolve));
        await route.abort('connectionreset').catch(() => undefined);
      });
      await page.goto(stack.server.origin);
      await page.getByRole('button', { name: 'Contract Management' }).click();
      await page.getByRole('tab', { name: 'Entry' }).click();
      await page.getByRole('button', { name: 'New contract task' }).click();
      for (let tries = 0; (await tasks()) === before; tries += 1) {
        assert.ok(tries < 50, 'the task was not made');
        await page.waitForTimeout(100);
      }
      await page.reload();
      await page.getByRole('button', { name: 'Contract Management' }).click();
      await page.getByRole('tab', { name: 'Entry', selected: true }).waitFor();
      const create = page.getByRole('button', { name: 'New contract task' });
      await create.waitFor();
      await create.click();
      await page.waitForTimeout(1000);
      assert.equal(await tasks(), before + 1);
      // Asked, not left waiting for an answer that can no longer come.
      assert.equal(await page.getByRole('alertdialog').count(), 1);
      assert.deepEqual(errors, []);
    } finally {
      for (const release of held) release();
      await close();
    }
  });

  // Runs `steps` (given the page and its errors) against the stand-in slowed by slowOrders of
  // `slowMs`, its pace restored after: they made one task, and the page they answer asks first.
  async function oneTaskAskedFirst(slowMs, steps) {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    // Tasks still waiting for their listing are not counted until their time has come.
    const tasks = async () => (await stack.standIn.get('/v1/bresko-contract/tasks')).body.tasks.length;
    try {
      const before = await tasks();
      await stack.standIn.faults({ slowOrders: slowMs });
      const asking = await steps(page, errors);
      assert.equal(await tasks(), before + 1);
      assert.equal(await asking.getByRole('alertdialog').count(), 1);
      assert.deepEqual(errors, []);
    } finally {
      await stack.standIn.faults({ slowOrders: 0 });
      await close();
    }
  }

  // The service made the task and its answer was lost on the way (the connection reset), and the
  // slowed service lists the task only later: the list the page reads after the lost answer does
  // not show it yet. That is no word that nothing was made, so a press then asks first rather than
  // making a second task unasked.
  it('asks before another contract task after a lost answer whose task the service lists late', () => oneTaskAskedFirst(2_000, async (page) => {
    await loseFirstAnswer(page, '**/v1/bresko-contract/tasks', 'POST');
    await page.goto(stack.server.origin);
    await page.getByRole('button', { name: 'Contract Management' }).click();
    await page.getByRole('tab', { name: 'Entry' }).click();
    const create = page.getByRole('button', { name: 'New contract task' });
    await create.click();
    await page.getByText(/^Could not create a contract task\./).waitFor({ timeout: 15_000 });
    // Whatever either press made is listed after this.
    await pressWhenEnabledThenWaitListed(page, create, 2_000);
    return page;
  }));

  // The page's process ends (a crash, or the system's memory limit) while "New contract task" is
  // on its way, and the desktop loads the page again at once, in the same start of the program
  // (its id set as the desktop sets it): no pagehide ran, and the old page's alive mark is still
  // fresh. The service may have made the task, so a press in the page loaded again asks first
  // rather than taking the old page's creation for one still at work and making a second task.
  it('asks before another contract task in the page loaded again after its process ended with one on its way', () => oneTaskAskedFirst(3_000, async (page, errors) => {
    await page.context().addInitScript(() => { window.__KELVANTO_START_ID__ = '0123456789abcdef0123456789abcdef'; });
    await page.goto(stack.server.origin);
    await page.getByRole('button', { name: 'Contract Management' }).click();
    await page.getByRole('tab', { name: 'Entry' }).click();
    const sent = page.waitForRequest((r) => r.method() === 'POST' && r.url().endsWith('/v1/bresko-contract/tasks'));
    await page.getByRole('button', { name: 'New contract task' }).click();
    await sent;
    await page.waitForTimeout(500);
    const crashed = new Promise((resolve) => page.once('crash', resolve));
    const cdp = await page.context().newCDPSession(page);
    void cdp.send('Page.crash').catch(() => undefined);
    await crashed;
    const again = await page.context().newPage();
    again.on('pageerror', (error) => errors.push(error));
    await again.goto(stack.server.origin);
    await again.getByRole('button', { name: 'Contract Management' }).click();
    await again.getByRole('tab', { name: 'Entry', selected: true }).waitFor();
    // Whatever either page made is listed after this.
    await pressWhenEnabledThenWaitListed(again, again.getByRole('button', { name: 'New contract task' }), 3_000);
    return again;
  }));

  it('moves a lawyer from Drafting to Review and tells the workspace', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await page.route('**/v1/bresko-contract/page', async (route) => {
        const response = await route.fetch();
        const answer = await response.json();
        await route.fulfill({ response, json: { url: `${answer.url}?role=lawyer` } });
      });
      await page.goto(stack.server.origin);
      await page.getByRole('button', { name: 'Contract Management' }).click();
      await page.getByText('Current role: Lawyer').waitFor();
      await page.getByRole('tab', { name: 'Review', selected: true }).waitFor();
      await page.frameLocator('iframe.contract-frame').getByRole('heading', { name: 'Contract review' }).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('opens the contract portal from the launcher', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await page.goto(stack.server.origin);
      await page.evaluate(() => localStorage.setItem('kelvanto.flag.legacy-sidebar-modules', '1'));
      await page.reload();
      await page.getByRole('button', { name: '合同管理兼容入口' }).click();
      await page.getByText('Contract system opened in a protected Kelvanto window.').waitFor();
      const calls = await page.evaluate(() => window.__bridgeCalls.filter((c) => c.name === 'open_contract_portal'));
      assert.deepEqual(calls.map((c) => c.args.entry.url), ['https://contracts.example/portal']);
      await page.screenshot({ path: path.join(shots, 'contracts-portal.png') });

      // More, from the sidebar, lists the assigned contract application and leads to the launcher.
      await page.getByRole('button', { name: 'More', exact: true }).click();
      await page.getByRole('heading', { name: '更多' }).waitFor();
      await page.getByRole('button', { name: /使用统一账号打开已分配的合同专业应用/ }).click();
      await page.getByRole('heading', { name: 'Contract management' }).waitFor();
      await page.getByText('Contract system opened in a protected Kelvanto window.').waitFor();
      const again = await page.evaluate(() => window.__bridgeCalls.filter((c) => c.name === 'open_contract_portal'));
      assert.equal(again.length, 2);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
});
