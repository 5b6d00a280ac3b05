// Settings, Connectors, Activity and Persona against the real stand-in in Chromium: every tab opens
// with content, a connector is connected and disconnected, an MCP server is added from pasted JSON
// and removed, and the activity record is filtered. Screenshots in English and Chinese.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { PageServer, StandIn, freePort, openPage, pageDir, repo } from './harness.mjs';

const buildDir = path.resolve(process.env.KELVANTO_BUILD_DIR ?? path.join(repo, 'build'));
const shots = process.env.KELVANTO_SCREENSHOTS ?? path.join(repo, 'docs/screenshots');

// Opens a view from the account menu by the menu entry's name.
async function openFromAccountMenu(page, entry) {
  await page.getByRole('button', { name: /^(Account|账号)/ }).click();
  await page.getByRole('menuitem', { name: entry }).click();
}

describe('Settings, Connectors, Activity and Persona', () => {
  let standIn;
  let server;

  before(async () => {
    standIn = new StandIn(buildDir, await freePort());
    await standIn.start();
    server = new PageServer(path.join(pageDir, 'dist'), standIn.port);
    await server.start();
  });

  after(async () => {
    await server?.stop();
    await standIn?.stop();
    standIn?.cleanup();
  });

  it('opens every settings tab with its content; Memory never in the desktop, Personas only with its flag', async () => {
    const { page, errors, close } = await openPage(server, standIn, { locale: 'en-US' });
    try {
      await page.goto(server.origin);
      await openFromAccountMenu(page, 'Settings');
      const tabs = page.getByRole('navigation', { name: 'Settings' }).getByRole('tab');
      assert.deepEqual(await tabs.allInnerTexts(), ['General', 'Model usage', 'Office', 'Computer Use', 'Skills', 'Plugins', 'Voice input', 'FAQ']);

      const expected = [
        ['General', 'Phone remote control'],
        ['Model usage', 'kelvanto-fast'],
        ['Office', 'Not installed'],
        ['Computer Use', 'Native desktop control'],
        ['Skills', 'Meeting notes'],
        ['Plugins', 'subtitle-check'],
        ['Voice input', 'Voice Input is unavailable.'],
        ['FAQ', 'Questions found: 6'],
      ];
      const panel = page.getByRole('tabpanel');
      for (const [tab, content] of expected) {
        await tabs.filter({ hasText: tab }).click();
        await panel.getByText(content).first().waitFor();
      }

      await tabs.filter({ hasText: 'General' }).click();
      await page.getByRole('switch', { name: 'Allow phone access' }).waitFor();
      await page.screenshot({ path: path.join(shots, 'settings-general-en.png') });
      await page.getByRole('button', { name: 'Show pairing code' }).click();
      await page.getByRole('img', { name: 'Pairing code' }).waitFor();
      await page.getByText('Scan with Kelvanto on your phone within 5 minutes.').waitFor();
      await page.locator('[data-card="trusted"] code').first().waitFor();

      await page.screenshot({ path: path.join(shots, 'settings-phone-en.png') });

      // A password change that the service answers without signing out is not reported as success.
      const { password } = JSON.parse(readFileSync(path.join(standIn.home, 'kelvanto/demo-account.json'), 'utf8'));
      await page.getByLabel('Current password').fill(password);
      await page.getByLabel('New password').fill('short');
      await page.getByRole('button', { name: 'Change password' }).click();
      await page.getByText('The new password must have at least 10 characters.').waitFor();
      await page.getByLabel('New password').fill('keep-signed-in');
      await page.getByRole('button', { name: 'Change password' }).click();
      await page.getByText('Password change outcome is unconfirmed.').waitFor();
      assert.equal((await standIn.get('/v1/account/status')).body.signed_in, true);

      // Personas only with its flag: a persona returns there, and without the flag the same way
      // back shows General.
      await page.evaluate(() => localStorage.setItem('kelvanto.flag.personas', '1'));
      await openFromAccountMenu(page, 'Connectors');
      await openFromAccountMenu(page, 'Settings');
      await page.getByRole('tab', { name: 'Personas' }).click();
      await page.locator('[data-persona="writer"]').click();
      await page.getByRole('heading', { name: 'News writer' }).waitFor();
      await page.getByRole('switch', { name: 'Disabled' }).click();
      await page.getByRole('switch', { name: 'Enabled' }).waitFor();
      assert.equal((await standIn.get('/v1/personas/writer')).body.enabled, true);
      await page.getByRole('button', { name: 'Back' }).click();
      await page.locator('[data-settings-tab="personas"]').waitFor();

      // With the flag off the tab is gone, and the same way back lands on General.
      await page.locator('[data-persona="writer"]').click();
      await page.getByRole('heading', { name: 'News writer' }).waitFor();
      await page.evaluate(() => localStorage.setItem('kelvanto.flag.personas', '0'));
      await page.getByRole('button', { name: 'Back' }).click();
      await page.locator('[data-settings-tab="appearance"]').waitFor();
      assert.equal(await page.getByRole('tab', { name: 'Personas' }).count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('connects and disconnects a connector, and adds and removes an MCP server from pasted JSON', async () => {
    const { page, errors, close } = await openPage(server, standIn, { locale: 'en-US' });
    page.on('dialog', (dialog) => void dialog.accept());
    try {
      await page.goto(server.origin);
      await openFromAccountMenu(page, 'Connectors');
      const notion = page.locator('[data-connector="notion"]');
      await notion.getByRole('button', { name: 'Connect' }).click();
      await notion.getByLabel('Integration token').fill('secret-token-value');
      await notion.getByLabel('Workspace name').fill('Newsroom wiki');
      await notion.getByRole('button', { name: 'Connect' }).click();
      await page.locator('[data-connector="notion"][data-connected="yes"]').waitFor();
      await page.locator('[data-connector="notion"]').getByText('Newsroom wiki').waitFor();

      // A tool switched off sticks across the 5 s reload.
      const append = page.locator('[data-connector="notion"]').getByRole('switch', { name: /Append to a page/ });
      await append.click();
      await page.locator('[data-connector="notion"] input[role="switch"]:not(:checked)').waitFor();
      const listed = async () => (await standIn.get('/v1/connectors')).body.connectors.find((c) => c.name === 'notion');
      assert.equal((await listed()).tools.find((t) => t.name === 'notion_append').enabled, false);

      await page.locator('[data-connector="notion"]').getByRole('button', { name: 'Disconnect', exact: true }).click();
      await page.locator('[data-connector="notion"][data-connected="no"]').waitFor();
      assert.equal((await listed()).connected, false);
      await page.screenshot({ path: path.join(shots, 'integrations-en.png') });

      // An MCP server added from pasted JSON, and removed.
      await page.getByRole('tab', { name: 'Advanced extensions' }).click();
      await page.locator('[data-server="rundown-db"]').waitFor();
      await page.getByRole('button', { name: '+ Add server' }).click();
      await page.getByLabel('Server JSON').fill('{"archive-search": {"command": "archive-mcp", "args": ["--index", "news"]}}');
      await page.getByRole('button', { name: 'Add', exact: true }).click();
      const added = page.locator('[data-server="archive-search"]');
      await added.waitFor();
      await added.getByRole('button', { name: 'Tools' }).click();
      await added.getByText('query', { exact: true }).waitFor();
      assert.ok((await standIn.get('/v1/mcp')).body.servers.some((s) => s.name === 'archive-search'));

      await page.getByLabel('Server JSON').waitFor({ state: 'detached' });
      await page.getByRole('button', { name: '+ Add server' }).click();
      await page.getByLabel('Server JSON').fill('{"broken": "not an object"}');
      await page.getByRole('button', { name: 'Add', exact: true }).click();
      await page.getByText('The configuration of broken must be an object.').waitFor();
      await page.getByRole('button', { name: 'Cancel' }).click();

      await added.getByRole('button', { name: 'Remove' }).click();
      await added.waitFor({ state: 'detached' });
      assert.ok(!(await standIn.get('/v1/mcp')).body.servers.some((s) => s.name === 'archive-search'));
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('filters the activity record and shows zoneless times as unavailable', async () => {
    const { page, errors, close } = await openPage(server, standIn, { locale: 'en-US' });
    try {
      await page.goto(server.origin);
      await openFromAccountMenu(page, 'Activity');
      const events = page.locator('[data-event]');
      await page.locator('[data-event="ev-6"]').waitFor();
      assert.equal(await events.count(), 5);
      const zoneless = page.locator('[data-event="ev-3"] .audit-time');
      assert.equal(await zoneless.innerText(), 'Time unavailable');
      assert.equal(await zoneless.getAttribute('title'), '2026-12-12 18:00:00');
      assert.match(await page.locator('[data-event="ev-6"] .audit-time').innerText(), /09:41:07|\d{2}:41:07/);
      await page.locator('[data-event="ev-6"]').getByText('Succeeded').first().waitFor();
      await page.locator('[data-event="ev-6"]').getByText('channel=#newsroom  text=Rundown is final.').waitFor();
      await page.screenshot({ path: path.join(shots, 'audit-en.png') });

      await page.getByLabel('Connector', { exact: true }).fill('gmail');
      await page.getByRole('button', { name: 'Filter' }).click();
      await page.locator('[data-event="ev-6"]').waitFor({ state: 'detached' });
      assert.deepEqual(await events.evaluateAll((els) => els.map((e) => e.dataset.event)), ['ev-5', 'ev-2']);

      await page.getByLabel('Tool', { exact: true }).fill('no-such-tool');
      await page.getByRole('button', { name: 'Filter' }).click();
      await page.getByText('No audit events yet.').waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('shows General, Connectors and Activity in Chinese', async () => {
    const { page, errors, close } = await openPage(server, standIn, { locale: 'zh-CN' });
    try {
      await page.goto(server.origin);
      await openFromAccountMenu(page, '设置');
      await page.getByRole('tab', { name: '账号与通用' }).waitFor();
      await page.getByRole('switch', { name: '允许手机访问' }).waitFor();
      await page.screenshot({ path: path.join(shots, 'settings-general-zh.png') });
      await openFromAccountMenu(page, '连接器');
      await page.locator('[data-connector="slack"]').waitFor();
      await page.getByText('可用连接').waitFor();
      await page.screenshot({ path: path.join(shots, 'integrations-zh.png') });
      await openFromAccountMenu(page, '操作记录');
      await page.locator('[data-event="ev-3"]').getByText('时间不可用').waitFor();
      await page.screenshot({ path: path.join(shots, 'audit-zh.png') });
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
});
