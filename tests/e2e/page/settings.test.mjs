// Settings, Connectors, Activity and Persona against the real stand-in in Chromium: every tab opens
// with content, a connector is connected and disconnected, an MCP server is added from pasted JSON
// and removed, and the activity record is filtered. Screenshots in English and Chinese.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { chooserByKeyboard, openPage, serviceForSuite, shots } from './harness.mjs';

// A ZIP archive of stored (uncompressed) files, enough for a Skill package.
function storedZip(files) {
  const local = [];
  const central = [];
  let offset = 0;
  for (const [name, text] of files) {
    const nameBytes = Buffer.from(name);
    const data = Buffer.from(text);
    const crc = zlib.crc32(data);
    const header = Buffer.alloc(30);
    header.writeUInt32LE(0x04034b50, 0); header.writeUInt16LE(20, 4); header.writeUInt32LE(crc, 14);
    header.writeUInt32LE(data.length, 18); header.writeUInt32LE(data.length, 22); header.writeUInt16LE(nameBytes.length, 26);
    const entry = Buffer.alloc(46);
    entry.writeUInt32LE(0x02014b50, 0); entry.writeUInt16LE(20, 4); entry.writeUInt16LE(20, 6); entry.writeUInt32LE(crc, 16);
    entry.writeUInt32LE(data.length, 20); entry.writeUInt32LE(data.length, 24); entry.writeUInt16LE(nameBytes.length, 28); entry.writeUInt32LE(offset, 42);
    local.push(header, nameBytes, data);
    central.push(entry, nameBytes);
    offset += header.length + nameBytes.length + data.length;
  }
  const size = central.reduce((n, b) => n + b.length, 0);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(files.length, 8); end.writeUInt16LE(files.length, 10);
  end.writeUInt32LE(size, 12); end.writeUInt32LE(offset, 16);
  return Buffer.concat([...local, ...central, end]);
}

// The desktop's plugin command, served by the stand-in's own plugin manager on the service's home.
async function usePluginManager(page, standIn) {
  await page.exposeFunction('__standInPlugin', (action, packageName) => {
    const run = spawnSync(standIn.binary, ['plugin', '--profile', 'kelvanto', action, packageName], {
      env: { ...process.env, QVM_HOME: standIn.home }, encoding: 'utf8',
    });
    return run.status === 0 ? { ok: true, restarted: false, error: null } : { ok: false, restarted: false, error: run.stderr.trim() };
  });
  await page.evaluate(() => {
    const bridge = window.__KELVANTO_BRIDGE__;
    const invoke = bridge.invoke;
    bridge.invoke = async (name, args) => (name === 'manage_community_plugin' ? window.__standInPlugin(args.action, args.packageName) : invoke(name, args));
  });
}

// Answers the page's own confirmation (the page never uses the engine's confirm) with its
// accepting button, and waits until it is gone.
async function confirmOnPage(page, question, action) {
  const dialog = page.getByRole('alertdialog', { name: question });
  await dialog.getByRole('button', { name: action, exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
}

// Opens a view from the account menu by the menu entry's name.
async function openFromAccountMenu(page, entry) {
  await page.getByRole('button', { name: /^(Account|账号)/ }).click();
  await page.getByRole('menuitem', { name: entry }).click();
}

describe('Settings, Connectors, Activity and Persona', () => {
  const stack = serviceForSuite();

  it('opens every settings tab with its content; Memory never in the desktop, Personas only with its flag', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn, { locale: 'en-US' });
    try {
      await page.goto(stack.server.origin);
      await openFromAccountMenu(page, 'Settings');
      const tabs = page.getByRole('navigation', { name: 'Settings' }).getByRole('tab');
      await tabs.first().waitFor();
      assert.deepEqual(await tabs.allInnerTexts(), ['General', 'Model usage', 'Office', 'Computer Use', 'Skills', 'Plugins', 'Voice input', 'FAQ']);

      const expected = [
        ['General', 'Phone remote control'],
        ['Model usage', 'Kelvanto Fast'],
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
      const { password } = JSON.parse(readFileSync(path.join(stack.standIn.home, 'kelvanto/demo-account.json'), 'utf8'));
      await page.getByLabel('Current password').fill(password);
      await page.getByLabel('New password').fill('short');
      await page.getByRole('button', { name: 'Change password' }).click();
      await page.getByText('The new password must have at least 10 characters.').waitFor();
      await page.getByLabel('New password').fill('keep-signed-in');
      await page.getByRole('button', { name: 'Change password' }).click();
      await page.getByText('Password change outcome is unconfirmed.').waitFor();
      assert.equal((await stack.standIn.get('/v1/account/status')).body.signed_in, true);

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
      assert.equal((await stack.standIn.get('/v1/personas/writer')).body.enabled, true);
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
    const { page, errors, close } = await openPage(stack.server, stack.standIn, { locale: 'en-US' });
    try {
      await page.goto(stack.server.origin);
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
      const listed = async () => (await stack.standIn.get('/v1/connectors')).body.connectors.find((c) => c.name === 'notion');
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
      assert.ok((await stack.standIn.get('/v1/mcp')).body.servers.some((s) => s.name === 'archive-search'));

      await page.getByLabel('Server JSON').waitFor({ state: 'detached' });
      await page.getByRole('button', { name: '+ Add server' }).click();
      await page.getByLabel('Server JSON').fill('{"broken": "not an object"}');
      await page.getByRole('button', { name: 'Add', exact: true }).click();
      await page.getByText('The configuration of broken must be an object.').waitFor();
      await page.getByRole('button', { name: 'Cancel' }).click();

      await added.getByRole('button', { name: 'Remove' }).click();
      await confirmOnPage(page, 'Remove archive-search?', 'Remove');
      await added.waitFor({ state: 'detached' });
      assert.ok(!(await stack.standIn.get('/v1/mcp')).body.servers.some((s) => s.name === 'archive-search'));
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('manages connector accounts: Slack people, Gmail filters, HubSpot hidden fields and GitHub installations', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn, { locale: 'en-US' });
    const connector = async (name) => (await stack.standIn.get('/v1/connectors')).body.connectors.find((c) => c.name === name);
    try {
      await page.goto(stack.server.origin);
      await openFromAccountMenu(page, 'Connectors');

      // Slack: the second workspace becomes the default; an unknown sender is let in; a person
      // found in the directory becomes an approval owner; typed tokens are checked first.
      const slack = page.locator('[data-connector="slack"]');
      await slack.locator('[data-account="T0SPORT"]').getByRole('button', { name: 'Make default' }).click();
      await slack.locator('[data-account="T0SPORT"]').getByText('Default', { exact: true }).waitFor();
      await slack.locator('[data-unknown="msg-1"]').getByRole('button', { name: 'Allow sender' }).click();
      await slack.locator('[data-unknown="msg-1"]').waitFor({ state: 'detached' });
      await slack.getByLabel('Search people').fill('zhao');
      await slack.locator('[data-hit="U02PROD"]').getByRole('button', { name: 'Make approval owner' }).click();
      await slack.locator('[data-person="U02PROD"]').waitFor();
      await slack.getByLabel('Search channels').fill('run');
      await slack.locator('[data-channel="C02RUN"]').waitFor();
      const status = (await stack.standIn.get('/v1/connectors/slack/status')).body;
      assert.equal(status.workspaces.find((w) => w.default).id, 'T0SPORT');
      assert.ok(status.allowed.some((p) => p.user_id === 'U09GUEST'));
      assert.deepEqual(status.approval_owners.map((p) => p.user_id), ['U01EDITOR', 'U02PROD']);
      await slack.getByRole('button', { name: 'Enter workspace app tokens' }).click();
      await slack.getByLabel('Bot token').fill('xoxp-wrong-kind-of-token');
      await slack.getByLabel('App token').fill('xapp-1-A0123-456789');
      await slack.getByRole('button', { name: 'Connect workspace app' }).click();
      await slack.getByText('Enter the bot token of the workspace app (it starts with xoxb-).').waitFor();
      await slack.getByLabel('Bot token').fill('xoxb-2026-1213-newsroom');
      await slack.getByRole('button', { name: 'Connect workspace app' }).click();
      await slack.getByLabel('Bot token').waitFor({ state: 'detached' });
      assert.equal((await connector('slack')).accounts.length, 3);

      // Gmail: a filter added and saved; the second account removed.
      const gmail = page.locator('[data-connector="gmail"]');
      await gmail.getByRole('button', { name: 'Add filter' }).click();
      await gmail.getByLabel('Filter field').last().selectOption('label');
      await gmail.getByLabel('Filter value').last().fill('HR');
      await gmail.getByRole('button', { name: 'Save filters' }).click();
      await gmail.getByRole('button', { name: 'Save filters' }).waitFor({ state: 'detached' });
      assert.deepEqual((await connector('gmail')).filters.at(-1), { field: 'label', value: 'HR' });
      await gmail.locator('[data-account="gm-tips"]').getByRole('button', { name: 'Disconnect this account' }).click();
      await confirmOnPage(page, 'Disconnect tips@lanhe-tv.example?', 'Disconnect');
      await gmail.locator('[data-account="gm-tips"]').waitFor({ state: 'detached' });

      // HubSpot and GitHub: signed in with one click, then their own settings.
      const hubspot = page.locator('[data-connector="hubspot"]');
      await hubspot.getByRole('button', { name: 'Connect' }).click();
      await page.locator('[data-connector="hubspot"][data-connected="yes"]').waitFor();
      await hubspot.getByLabel('Phone number').click();
      await hubspot.getByLabel('Phone number').and(page.locator(':checked')).waitFor();
      assert.deepEqual((await connector('hubspot')).hidden_fields.sort(), ['annual_revenue', 'phone']);
      const github = page.locator('[data-connector="github"]');
      await github.getByRole('button', { name: 'Connect' }).click();
      await github.locator('[data-installation]').first().waitFor();
      await slack.scrollIntoViewIfNeeded();
      await page.screenshot({ path: path.join(shots, 'integrations-panels-en.png') });
      await github.locator('[data-installation]').first().getByRole('button', { name: 'Disconnect this account' }).click();
      await page.locator('[data-connector="github"][data-connected="no"]').waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  for (const [locale, settings, skills, upload] of [['en-US', 'Settings', 'Skills', 'Upload a Skill package'], ['zh-CN', '设置', '技能', '上传技能包']]) {
    it(`shows the whole Skills search sentence in the smallest window and reaches the package chooser by keyboard (${locale})`, async () => {
      const { page, errors, close } = await openPage(stack.server, stack.standIn, { locale });
      try {
        await page.setViewportSize({ width: 980, height: 640 });
        await page.goto(stack.server.origin);
        await openFromAccountMenu(page, settings);
        await page.getByRole('tab', { name: skills }).click();
        const search = page.locator('.skills-search input');
        await search.waitFor();
        const [needed, room] = await search.evaluate((input) => {
          const style = getComputedStyle(input);
          const ctx = document.createElement('canvas').getContext('2d');
          ctx.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
          return [ctx.measureText(input.placeholder).width, input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)];
        });
        assert.ok(needed <= room, `the placeholder needs ${Math.round(needed)} px of ${Math.round(room)}`);
        // Tab from the search passes "Create a Skill" and lands on the package chooser, which opens.
        await search.focus();
        await page.keyboard.press('Tab');
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.activeElement?.closest('label')?.textContent), upload);
        const chooser = await chooserByKeyboard(page);
        assert.equal(chooser.isMultiple(), false);
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    });
  }

  it('changes the usage defaults, personal Skills, plugins by typed package and persona bundles', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn, { locale: 'en-US' });
    try {
      await page.goto(stack.server.origin);
      await page.evaluate(() => localStorage.setItem('kelvanto.flag.personas', '1'));
      await openFromAccountMenu(page, 'Settings');
      const account = page.locator('[data-card="account"]');
      await account.getByText('Newsroom archive, Programme standards').waitFor();
      await account.getByText('June 30, 2027').waitFor();

      await page.getByRole('tab', { name: 'Model usage' }).click();
      await page.getByLabel('Default video model').selectOption('kelvanto-video-pro');
      await page.locator('[data-card="video-model"]').getByText('Saved.').waitFor();
      const reminder = page.locator('[data-card="credit-reminder"]');
      await reminder.getByRole('radio', { name: 'Remind at the specified amount' }).click();
      await reminder.getByLabel('Credit amount').fill('0');
      await reminder.getByRole('button', { name: 'Save' }).click();
      await reminder.getByText('Enter a whole number of credits, at least 1.').waitFor();
      await reminder.getByLabel('Credit amount').fill('300');
      await reminder.getByRole('button', { name: 'Save' }).click();
      await reminder.getByText(/Saved on this device/).waitFor();
      const settings = (await stack.standIn.get('/v1/settings')).body;
      assert.equal(settings.default_video_model, 'kelvanto-video-pro');
      assert.deepEqual(settings.credit_reminder, { mode: 'threshold', threshold: 300 });
      await page.screenshot({ path: path.join(shots, 'settings-usage-en.png') });

      // Skills: details of a company Skill; a personal one edited, then deleted.
      await page.getByRole('tab', { name: 'Skills' }).click();
      const notes = page.locator('[data-skill="meeting-notes"]');
      await notes.getByRole('button', { name: 'Details' }).click();
      await notes.getByText('Reads the files you attach; writes one summary document.').waitFor();
      assert.equal(await notes.getByRole('button', { name: 'Delete' }).count(), 0);
      const rundown = page.locator('[data-skill="rundown-check"]');
      await rundown.getByRole('button', { name: 'Edit' }).click();
      await rundown.getByLabel('Title').fill('Rundown timing check');
      await rundown.getByRole('button', { name: 'Save' }).click();
      await rundown.getByRole('heading', { name: 'Rundown timing check' }).waitFor();
      await page.locator('[data-skill="weather-brief"]').getByRole('button', { name: 'Delete' }).click();
      await confirmOnPage(page, 'Delete the Skill Weather brief?', 'Delete');
      await page.locator('[data-skill="weather-brief"]').waitFor({ state: 'detached' });
      const managed = (await stack.standIn.get('/v1/skills?view=managed')).body.skills;
      assert.equal(managed.find((s) => s.name === 'rundown-check').title, 'Rundown timing check');
      assert.ok(!managed.some((s) => s.name === 'weather-brief'));

      // A Skill package uploaded, then installed once confirmed.
      const skillMd = '---\nname: rota-planner\ndescription: Plans the newsroom rota.\n---\n# Rota planner\n';
      await page.locator('input[type="file"][accept=".zip,.skill"]').setInputFiles({
        name: 'rota-planner.zip', mimeType: 'application/zip', buffer: storedZip([['rota-planner/SKILL.md', skillMd]]),
      });
      await page.getByText('Install rota-planner.zip for all conversations?').waitFor();
      assert.ok(!(await stack.standIn.get('/v1/skills?view=managed')).body.skills.some((s) => s.name === 'rota-planner'));
      await page.getByRole('button', { name: 'Install', exact: true }).click();
      await page.getByText('Skill installed.').waitFor();
      await page.locator('[data-skill="rota-planner"]').getByText('Plans the newsroom rota.').waitFor();

      // Plugins: a typed package must name scope, name and version; the stand-in's own plugin
      // manager makes the change, as the desktop's command does, and the inventory shows it.
      await usePluginManager(page, stack.standIn);
      await page.getByRole('tab', { name: 'Plugins' }).click();
      await page.getByLabel('Package', { exact: true }).fill('subtitle-check');
      await page.getByRole('button', { name: 'Install package' }).click();
      await page.getByText(/Enter the package as @scope\/name@version/).waitFor();
      await page.getByLabel('Package', { exact: true }).fill('@acme/caption-tool@1.2.0');
      await page.getByRole('button', { name: 'Install package' }).click();
      const installed = page.locator('[data-plugin="@acme/caption-tool"]');
      await installed.getByText('1.2.0').waitFor();
      assert.equal(await page.getByLabel('Package', { exact: true }).inputValue(), '');
      assert.deepEqual((await stack.standIn.get('/v1/plugins')).body.plugins.map((p) => p.name), ['@acme/caption-tool']);
      await installed.getByRole('button', { name: 'Remove' }).click();
      await installed.waitFor({ state: 'detached' });
      assert.deepEqual((await stack.standIn.get('/v1/plugins')).body.plugins, []);
      assert.equal(await page.getByRole('alert').count(), 0);

      // Personas: a bundle installed, renamed and deleted.
      await page.getByRole('tab', { name: 'Personas' }).click();
      await page.locator('input[type="file"][accept*="json"]').setInputFiles({
        name: 'sports-desk.json', mimeType: 'application/json',
        buffer: Buffer.from(JSON.stringify({ id: 'sports-desk', name: 'Sports desk', tagline: 'Match reports on deadline' })),
      });
      const row = page.locator('[data-persona-row="sports-desk"]');
      await row.waitFor();
      await row.getByRole('button', { name: 'Edit' }).click();
      await row.getByLabel('Name').fill('Sports desk editor');
      await row.getByRole('button', { name: 'Save' }).click();
      await row.getByText('Sports desk editor').waitFor();
      assert.equal((await stack.standIn.get('/v1/personas/sports-desk')).body.name, 'Sports desk editor');
      await page.screenshot({ path: path.join(shots, 'settings-personas-en.png') });
      await row.getByRole('button', { name: 'Delete' }).click();
      await confirmOnPage(page, 'Delete the persona Sports desk editor?', 'Delete');
      await row.waitFor({ state: 'detached' });
      assert.equal(await page.locator('[data-persona-row="writer"]').getByRole('button', { name: 'Delete' }).count(), 0);
      assert.equal((await stack.standIn.get('/v1/personas/sports-desk')).status, 404);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('keeps the context bar setting across a reopening, and filters model usage by task, type, dates and search', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn, { locale: 'en-US' });
    try {
      await page.goto(stack.server.origin);
      await openFromAccountMenu(page, 'Settings');
      const bar = page.getByRole('switch', { name: 'Show the context window bar' });
      await page.waitForFunction(() => {
        const input = [...document.querySelectorAll('input[role="switch"]')].find((i) => i.closest('label')?.textContent?.includes('Show the context window bar'));
        return input && !input.disabled;
      });
      assert.equal(await bar.isChecked(), true);
      const saved = page.waitForResponse((r) => r.url().endsWith('/v1/settings/context-bar') && r.ok());
      await bar.uncheck();
      await saved;
      await page.reload();
      await openFromAccountMenu(page, 'Settings');
      await page.waitForFunction(() => {
        const input = [...document.querySelectorAll('input[role="switch"]')].find((i) => i.closest('label')?.textContent?.includes('Show the context window bar'));
        return input && !input.disabled;
      });
      assert.equal(await page.getByRole('switch', { name: 'Show the context window bar' }).isChecked(), false);
      assert.equal((await stack.standIn.get('/v1/settings')).body.context_bar, false);

      await page.getByRole('tab', { name: 'Model usage' }).click();
      const models = page.locator('[data-card="usage-models"] .settings-row .vrow-main');
      const tasks = page.locator('[data-card="usage-tasks"] .settings-row .vrow-main');
      await tasks.first().waitFor();
      const listed = async (rows) => (await rows.allInnerTexts()).map((s) => s.trim());
      const filters = page.locator('[data-card="usage-filters"]');
      await filters.getByLabel('Model type').selectOption('video');
      await page.waitForFunction(() => document.querySelectorAll('[data-card="usage-models"] .settings-row').length === 1);
      assert.deepEqual(await listed(models), ['Kelvanto Video Standard']);
      assert.deepEqual(await models.evaluateAll((rows) => rows.map((r) => r.closest('[data-model]').dataset.model)), ['kelvanto-video-std']);
      assert.deepEqual(await listed(tasks), ['Evening news rundown']);
      await filters.getByLabel('Model type').selectOption('');
      await filters.getByLabel('Task').selectOption({ label: 'Festival poster' });
      await page.waitForFunction(() => document.querySelectorAll('[data-card="usage-tasks"] .settings-row').length === 1);
      assert.deepEqual(await listed(models), ['Kelvanto Image']);
      assert.deepEqual(await listed(tasks), ['Festival poster']);
      await filters.getByLabel('Task').selectOption('');
      await filters.getByLabel('Start date').fill('2026-12-10');
      await filters.getByLabel('End date').fill('2026-12-10');
      await page.waitForFunction(() => document.querySelectorAll('[data-card="usage-tasks"] .settings-row').length === 2);
      assert.deepEqual(await listed(tasks), ['Weekly ratings review', 'Daily bulletin 10']);
      await filters.getByLabel('Start date').fill('');
      await filters.getByLabel('End date').fill('');
      await page.getByLabel('Search model usage').fill('rundown');
      await page.waitForFunction(() => document.querySelectorAll('[data-card="usage-tasks"] .settings-row').length === 1);
      assert.deepEqual(await listed(tasks), ['Evening news rundown']);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('edits remembered facts outside the desktop', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn, { locale: 'en-US', bridge: false });
    try {
      await page.goto(stack.server.origin);
      await openFromAccountMenu(page, 'Settings');
      await page.getByRole('tab', { name: 'Memory' }).click();
      const fact = page.locator('[data-memory="mem-3"]');
      await fact.getByRole('button', { name: 'Edit' }).click();
      await fact.getByLabel('Memory').fill('   ');
      await fact.getByRole('button', { name: 'Save' }).click();
      await page.getByText('A memory cannot be empty.').waitFor();
      await fact.getByLabel('Memory').fill('The evening news goes on air at 19:30 Beijing time.');
      await fact.getByRole('button', { name: 'Save' }).click();
      await fact.getByText('The evening news goes on air at 19:30 Beijing time.').waitFor();
      await page.getByRole('switch', { name: 'Remember new facts automatically' }).click();
      await page.locator('[data-card="memory-settings"] input[role="switch"]:not(:checked)').waitFor();
      assert.equal((await stack.standIn.get('/v1/memory')).body.memory.find((m) => m.id === 'mem-3').content, 'The evening news goes on air at 19:30 Beijing time.');
      assert.deepEqual((await stack.standIn.get('/v1/memory/settings')).body, { ok: true, enabled: true, auto_remember: false });
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('filters the activity record and shows zoneless times as unavailable', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn, { locale: 'en-US' });
    try {
      await page.goto(stack.server.origin);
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
    const { page, errors, close } = await openPage(stack.server, stack.standIn, { locale: 'zh-CN' });
    try {
      await page.goto(stack.server.origin);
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
