// Every view and its sub-pages at the smallest window the desktop allows, a common small one and a
// large one, in both languages: no control may stick out of its box or the window, and no text may
// wrap to one character per line. Screenshots of each stop are kept as test output.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { describe, it } from 'node:test';
import path from 'node:path';
import { openPage, serviceForSuite, shots } from './harness.mjs';

const SIZES = [
  { width: 980, height: 640 },
  { width: 1024, height: 640 },
  { width: 1440, height: 900 },
];

// Labels the walk clicks, in the page's two languages.
const LABELS = {
  'New task': '新建任务',
  'Capability Center': '能力中心',
  Skills: '技能',
  Workflows: '工作流',
  Connectors: '连接器',
  'Media Studio': '创作中心',
  'Marketing center': '营销中心',
  Automations: '自动任务',
  'Knowledge Base': '知识库',
  More: '更多',
  Settings: '设置',
  Activity: '操作记录',
  Search: '搜索',
  'Download update': '下载更新',
  'Retry update': '重试更新',
  'New contract task': '新建合同任务',
  Projects: '项目',
  'Run now': '立即运行',
  'Contract Management': '合同管理',
};

// Runs in the page: what is wrong with the layout as it is shown now. `entriesMayScroll`: the
// sidebar holds more entries than a short window can show (the legacy ones), so they may scroll
// once the history has given its room.
function layoutFaults({ entriesMayScroll }) {
  const faults = [];
  const describeEl = (el) => {
    const text = (el.getAttribute('aria-label') || el.textContent || '').trim().replace(/\s+/g, ' ').slice(0, 40);
    const cls = typeof el.className === 'string' && el.className ? `.${el.className.trim().split(/\s+/).join('.')}` : '';
    return `${el.tagName.toLowerCase()}${cls} "${text}"`;
  };
  const shown = (el) => {
    // A collapsed sidebar waits beside the window until the pointer brings it in.
    if (el.closest('.frame.collapsed .sidebar:not(.peek)')) return false;
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) return false;
    const style = getComputedStyle(el);
    return style.visibility !== 'hidden' && Number(style.opacity) > 0;
  };
  const W = window.innerWidth;
  const H = window.innerHeight;
  const controls = document.querySelectorAll('button, input:not([type=hidden]), select, textarea, a[href], [role=button], [role=tab], label');
  for (const el of controls) {
    if (!shown(el)) continue;
    const r = el.getBoundingClientRect();
    let scrollsX = false;
    let scrollsY = false;
    let floating = false;
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const style = getComputedStyle(a);
      if (floating) break;
      const box = a.getBoundingClientRect();
      const ox = style.overflowX;
      const oy = style.overflowY;
      // Inside a scrolling box a control may lie out of view; the box itself is checked instead.
      if (ox === 'auto' || ox === 'scroll') scrollsX = true;
      if (oy === 'auto' || oy === 'scroll') scrollsY = true;
      const sticksOutX = r.left < box.left - 1 || r.right > box.right + 1;
      const sticksOutY = r.top < box.top - 1 || r.bottom > box.bottom + 1;
      if (!scrollsX && sticksOutX && box.width > 0) {
        faults.push(`${describeEl(el)} sticks out of ${describeEl(a).slice(0, 60)} sideways (${Math.round(r.left)}–${Math.round(r.right)} outside ${Math.round(box.left)}–${Math.round(box.right)})`);
        break;
      }
      if (!scrollsY && sticksOutY && box.height > 0 && style.display !== 'contents') {
        faults.push(`${describeEl(el)} sticks out of ${describeEl(a).slice(0, 60)} (${Math.round(r.top)}–${Math.round(r.bottom)} outside ${Math.round(box.top)}–${Math.round(box.bottom)})`);
        break;
      }
      if (scrollsX && scrollsY) break;
      // Menus, popovers and other floating boxes are placed on their own: only the window holds them.
      if (style.position === 'absolute' || style.position === 'fixed') floating = true;
    }
    if (!scrollsX && (r.left < -1 || r.right > W + 1)) faults.push(`${describeEl(el)} lies outside the window sideways`);
    if (!scrollsY && (r.top < -1 || r.bottom > H + 1)) faults.push(`${describeEl(el)} lies below or above the window`);
  }
  // The sidebar's entries are the way around: none may be cut off or scrolled out of sight, unless
  // there are more than fit and the history below them has given all its room but one row.
  for (const nav of document.querySelectorAll('.sidebar .nav')) {
    const box = nav.getBoundingClientRect();
    const history = nav.closest('.sidebar').querySelector('.history')?.getBoundingClientRect().height ?? 0;
    if (entriesMayScroll && history <= 41) continue;
    for (const el of nav.querySelectorAll('button')) {
      if (!shown(el)) continue;
      const r = el.getBoundingClientRect();
      if (r.top < box.top - 1 || r.bottom > box.bottom + 1) faults.push(`${describeEl(el)} is cut off among the sidebar's entries (${Math.round(r.top)}–${Math.round(r.bottom)} outside ${Math.round(box.top)}–${Math.round(box.bottom)}) while the history keeps ${Math.round(history)} px`);
    }
  }
  // A conversation's messages keep a third of the window, whatever its header holds.
  for (const el of document.querySelectorAll('.conversation .messages')) {
    if (!shown(el)) continue;
    const height = el.getBoundingClientRect().height;
    if (height < H / 3) faults.push(`the messages have ${Math.round(height)} px of the window's ${H}`);
  }
  // A control that floats over the page hides what lies beneath it: nothing may.
  const floats = [...document.querySelectorAll('body *')].filter((el) => {
    if (getComputedStyle(el).position !== 'fixed' || !shown(el)) return false;
    if (el.closest('.sidebar, [role=dialog], [role=menu], .overlay, .modal-backdrop, .toast, .vtoast')) return false;
    return el.querySelector('button, a[href]') !== null;
  });
  for (const float of floats) {
    const f = float.getBoundingClientRect();
    const beneath = document.querySelectorAll('button, input:not([type=hidden]), select, textarea, a[href], [role=button], [role=tab], label, p, li, h1, h2, h3, td');
    for (const el of beneath) {
      if (float.contains(el) || !shown(el)) continue;
      const r = el.getBoundingClientRect();
      // Only what is in view: content scrolled out of its box is not hidden by the float.
      let visible = true;
      for (let a = el.parentElement; a && a !== document.body && visible; a = a.parentElement) {
        const oy = getComputedStyle(a).overflowY;
        if (oy === 'visible') continue;
        const box = a.getBoundingClientRect();
        visible = r.bottom > box.top && r.top < box.bottom;
      }
      if (visible && r.left < f.right && r.right > f.left && r.top < f.bottom && r.bottom > f.top) {
        faults.push(`${describeEl(el)} lies under the floating ${describeEl(float).slice(0, 60)}`);
      }
    }
  }
  // The update control beside the views is one row: its failure beside the button, not under it,
  // so the strip takes no more of the window's height than the button does.
  for (const strip of document.querySelectorAll('.main .update-corner')) {
    const button = strip.querySelector('button');
    if (!shown(strip) || !button) continue;
    const height = strip.getBoundingClientRect().height;
    if (height > button.getBoundingClientRect().height + 16) faults.push(`the update control beside the views is ${Math.round(height)} px high`);
  }
  // Text that wraps to one character per line: a column of single characters.
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const chars = [...node.textContent.replace(/\s+/g, '')];
    if (chars.length < 2 || chars.length > 200 || !node.parentElement || !shown(node.parentElement)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const lines = new Set([...range.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top)));
    if (lines.size >= 2 && chars.length / lines.size <= 1.5) {
      faults.push(`"${chars.join('').slice(0, 30)}" wraps to ${lines.size} lines in ${describeEl(node.parentElement).slice(0, 60)}`);
    }
  }
  return [...new Set(faults)];
}

// Scheduled tasks fill the sidebar's history below the recent tasks.
const AUTOMATIONS = ['Morning news briefing', 'Evening rundown digest', 'Weekly ratings review'].map((title, i) => ({
  id: `a-${i}`, title, enabled: i !== 2, schedule_raw: { cron: `0 ${8 + i} * * *`, timezone: 'Asia/Shanghai' }, unseen_runs: i, unseen_failed: false,
}));

describe('the layout of every view', { concurrency: true }, () => {
  const stack = serviceForSuite({ automations: AUTOMATIONS });

  for (const locale of ['en-US', 'zh-CN']) {
    it(`fits the smallest and a large window in ${locale}`, async () => {
      const { page, errors, close } = await openPage(stack.server, stack.standIn, { locale });
      const folder = path.join(shots, 'layout');
      mkdirSync(folder, { recursive: true });
      const L = (en) => (locale === 'zh-CN' ? LABELS[en] ?? en : en);
      const nav = (en) => page.locator('.sidebar').getByRole('button', { name: L(en), exact: true }).first();
      const found = [];
      let size = SIZES[0];
      const stop = async (name) => {
        // Let the view settle: no pending layout from a just-finished load.
        await page.waitForTimeout(100);
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        const faults = await page.evaluate(layoutFaults, { entriesMayScroll: true });
        for (const f of faults) found.push(`${size.width}×${size.height} ${name}: ${f}`);
        await page.screenshot({ path: path.join(folder, `${locale}-${size.width}x${size.height}-${name}.png`) });
      };
      // The fullest sidebar: the legacy entries and the Inbox chip in the account row.
      await page.addInitScript(() => {
        localStorage.setItem('kelvanto.flag.legacy-sidebar-modules', '1');
        localStorage.setItem('kelvanto:inbox-unlocked', '1');
        localStorage.setItem('kelvanto.flag.personas', '1');
      });
      try {
        await page.goto(stack.server.origin);
        await page.locator('.composer textarea').waitFor();
        for (size of SIZES) {
          await page.setViewportSize(size);
          await nav('New task').click();
          await page.locator('.composer textarea').waitFor();
          await page.locator('.home').waitFor();
          await stop('home');

          // A task that waits for an approval.
          await page.locator('.composer textarea').fill('Summarize the morning rundown and save it to a file');
          await page.locator('.composer button.send').click();
          await page.getByTestId('approval-card').waitFor();
          await stop('conversation');
          // The same approval sent to the Inbox: the way there in its place, the box ticked.
          const toInbox = page.locator('.composer .inbox-toggle input');
          await toInbox.click();
          await page.getByTestId('inbox-approval').waitFor();
          await stop('conversation-inbox');
          await toInbox.click();
          await page.getByTestId('approval-card').waitFor();

          await page.getByRole('button', { name: /^(Account|账号)/ }).click();
          await page.getByRole('menu').waitFor();
          await stop('account-menu');
          await page.getByRole('button', { name: /^(Account|账号)/ }).click();

          await nav('Search').click();
          await page.locator('.dialog').waitFor();
          await stop('search');
          await page.keyboard.press('Escape');

          // The group stays open while its view is shown; a click on it then would close it.
          if (!(await nav('Skills').isVisible())) await nav('Capability Center').click();
          for (const [tab, entry] of [['Skills', null], ['Workflows', 'document-proofreading'], ['Connectors', 'bresko-lease-approval']]) {
            await nav(tab).click();
            await page.locator('.tabs [role=tab].on').filter({ hasText: L(tab) }).waitFor();
            await page.waitForTimeout(300);
            await stop(`capability-${tab.toLowerCase()}`);
            if (entry) {
              await page.locator(`[data-entry="${entry}"]`).click();
              await page.locator('.vback').first().waitFor();
              await stop(`capability-${entry}`);
              await page.locator('.vback').first().click();
            }
          }

          await nav('Media Studio').click();
          const areas = page.locator('.media-areas .chip');
          await areas.first().waitFor();
          await stop('media');
          for (let i = 0; i < (await areas.count()); i += 1) {
            await areas.nth(i).click();
            await page.locator('.media .vback').waitFor();
            await stop(`media-area-${i + 1}`);
            await page.locator('.media .vback').click();
            await areas.first().waitFor();
          }
          // A quick tool opened from the overview: its way back and its form beside the filters.
          await page.locator('.media button.card.vcard').first().click();
          await page.locator('.media .vback').nth(1).waitFor();
          await stop('media-tool-running');
          await page.locator('.media .vback').first().click();
          await areas.first().waitFor();

          await nav('Marketing center').click();
          const pages = page.locator('.mkt-nav-item:not([disabled])');
          await pages.first().waitFor();
          for (let i = 0; i < (await pages.count()); i += 1) {
            await pages.nth(i).click();
            await stop(`marketing-${i + 1}`);
          }

          await nav('Automations').click();
          await page.locator('[data-template]').first().waitFor();
          await stop('automations');
          await page.locator('[data-template]').first().click();
          await stop('automation-new');
          // A scheduled run: its banner stays one line, so the run's first message keeps its room.
          await page.locator('.vback').first().click();
          await page.locator('[data-automation]').first().click();
          await page.locator('[data-automation-detail]').getByRole('button', { name: L('Run now') }).click();
          const banner = page.getByTestId('automation-banner');
          await banner.waitFor();
          await page.waitForTimeout(1000);
          await stop('scheduled-run');
          const wrapped = await banner.evaluate((el) => [...el.children].filter((part) => {
            const range = document.createRange();
            range.selectNodeContents(part);
            return new Set([...range.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top))).size > 1;
          }).map((part) => part.textContent));
          for (const text of wrapped) found.push(`${size.width}×${size.height} scheduled-run: "${text}" wraps in the banner`);
          // The top bar names the run (a template's title in the page's language), not a new task.
          const runTitle = (await banner.locator('strong + span').textContent()).trim();
          const topTitle = (await page.getByTestId('conversation-title').textContent()).trim();
          if (topTitle === L('New task') || (locale === 'en-US' && topTitle !== runTitle)) {
            found.push(`${size.width}×${size.height} scheduled-run: the top bar reads "${topTitle}", not the run's "${runTitle}"`);
          }

          await nav('Knowledge Base').click();
          await page.locator('[data-view="knowledge"] button').first().waitFor();
          await page.waitForTimeout(300);
          await stop('knowledge');

          await nav('More').click();
          await page.waitForTimeout(300);
          await stop('more');

          // The group's heading only folds the group: its last button opens the Projects view.
          await page.getByTestId('sidebar-projects').getByRole('button', { name: L('Projects'), exact: true }).last().click();
          await page.locator('.projects-view').waitFor();
          await page.waitForTimeout(300);
          await stop('projects');

          const menu = async (en) => {
            await page.getByRole('button', { name: /^(Account|账号)/ }).click();
            await page.getByRole('menuitem', { name: L(en) }).click();
          };
          await menu('Settings');
          const tabs = page.locator('.settings-nav [role=tab][data-tab]');
          await tabs.first().waitFor();
          for (let i = 0; i < (await tabs.count()); i += 1) {
            const key = await tabs.nth(i).getAttribute('data-tab');
            await tabs.nth(i).click();
            await page.locator(`[data-settings-tab="${key}"]`).waitFor();
            await page.waitForTimeout(200);
            await stop(`settings-${key}`);
          }
          await page.locator('.settings-nav [data-tab="personas"]').click();
          await page.locator('button[data-persona]').first().click();
          await page.locator('[data-view="persona"] .vdetail').waitFor();
          await stop('persona');

          await menu('Connectors');
          const sections = page.locator('.settings-nav [role=tab]');
          await sections.first().waitFor();
          for (let i = 0; i < (await sections.count()); i += 1) {
            await sections.nth(i).click();
            await page.waitForTimeout(300);
            await stop(`connectors-${i + 1}`);
          }
          await menu('Activity');
          await page.waitForTimeout(300);
          await stop('activity');
          await page.locator('.inbox-chip').click();
          await page.locator('[data-inbox-item]').first().waitFor();
          await stop('inbox');

          // The sidebar collapsed: the main area, here the Inbox list, takes the window.
          await page.keyboard.press('Control+b');
          await page.locator('.frame.collapsed').waitFor();
          await page.waitForTimeout(300);
          await stop('sidebar-collapsed');
          await page.keyboard.press('Control+b');
          await page.locator('.frame:not(.collapsed)').waitFor();
        }
        assert.deepEqual(found, [], `layout faults:\n${found.join('\n')}`);
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    });
  }
});

// A new user of the contract edition: Contract Management among the entries, no legacy ones. Its
// contract workspace and a contract conversation with the drafts its tools found; then the update
// control, beside the lists while the sidebar is collapsed, and failed in the sidebar.
describe('the layout of the contract edition and the update control', { concurrency: true }, () => {
  const stack = serviceForSuite({
    automations: AUTOMATIONS,
    files: {
      'deployment.json': { deployment_edition: 'bresko', enabled_modules: ['legal'], connectors: ['kelv-contract-suite'] },
      'legal-entry.json': { url: 'https://contracts.example/portal', title: 'Contracts' },
    },
  });

  for (const locale of ['en-US', 'zh-CN']) {
    it(`fits the smallest and a large window in ${locale}`, async () => {
      const { page, errors, close } = await openPage(stack.server, stack.standIn, { locale, update: { version: '141.0.0', notes: '' } });
      const folder = path.join(shots, 'layout');
      mkdirSync(folder, { recursive: true });
      const L = (en) => (locale === 'zh-CN' ? LABELS[en] ?? en : en);
      const nav = (en) => page.locator('.sidebar').getByRole('button', { name: L(en), exact: true }).first();
      const found = [];
      // Each state is looked at in every size.
      const stops = async (name) => {
        for (const size of SIZES) {
          await page.setViewportSize(size);
          await page.waitForTimeout(150);
          await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
          const faults = await page.evaluate(layoutFaults, { entriesMayScroll: false });
          for (const f of faults) found.push(`${size.width}×${size.height} ${name}: ${f}`);
          await page.screenshot({ path: path.join(folder, `${locale}-${size.width}x${size.height}-${name}.png`) });
        }
      };
      try {
        await page.goto(stack.server.origin);
        await page.locator('.composer textarea').waitFor();

        await nav('Contract Management').click();
        await page.locator('iframe.contract-frame').waitFor();
        await page.frameLocator('iframe.contract-frame').locator('h1, h2').first().waitFor();
        await stops('contracts');
        const tabs = page.locator('.contract-view [role=tab]');
        await tabs.nth(2).click();
        const create = page.getByRole('button', { name: L('New contract task') });
        await create.waitFor();
        await stops('contracts-entry');

        // A contract task whose lease tools found three drafts.
        await create.click();
        const contract = page.getByTestId('contract-conversation');
        await contract.locator('button').first().waitFor();
        await page.locator('.composer textarea').fill('Find the lease approval drafts for this contract');
        await page.locator('.composer button.send').click();
        await contract.locator('.lease-drafts li').nth(2).waitFor();
        await page.getByTestId('assistant-message').last().and(page.locator('[data-streaming="false"]')).waitFor();
        await page.mouse.move(400, 300);
        await stops('contract-conversation');

        // The release the desktop offers, found by the check after start.
        const offered = page.locator('.sidebar').getByRole('button', { name: L('Download update') });
        await offered.waitFor({ timeout: 30_000 });
        const collapsed = async (name, label = 'Download update') => {
          await page.keyboard.press('Control+b');
          await page.locator('.frame.collapsed').waitFor();
          // The control outside the sidebar that slid away.
          await page.locator('button:not(.sidebar *)', { hasText: L(label) }).waitFor();
          await page.waitForTimeout(300);
          await stops(name);
          await page.keyboard.press('Control+b');
          await page.locator('.frame:not(.collapsed)').waitFor();
        };
        await collapsed('update-corner-conversation');
        await nav('Automations').click();
        await page.locator('[data-template]').first().waitFor();
        await collapsed('update-corner-automations');
        await nav('Capability Center').click();
        await nav('Skills').click();
        await page.waitForTimeout(300);
        await collapsed('update-corner-skills');

        // The download fails: the sentence stays under the button in the sidebar.
        await page.evaluate(() => {
          window.__bridgeUpdate.failure = 'Update download failed: server answered status 503';
        });
        await offered.click();
        await page.locator('.sidebar [data-testid="update-failure"]').waitFor();
        await stops('update-failed');
        await collapsed('update-failed-corner', 'Retry update');
        await nav('Knowledge Base').click();
        await page.waitForTimeout(300);
        await stops('update-failed-knowledge');

        assert.deepEqual(found, [], `layout faults:\n${found.join('\n')}`);
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    });
  }
});
