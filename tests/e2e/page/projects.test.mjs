// Projects and the Knowledge Base against the real stand-in in Chromium: a project made, a task
// moved into it, materials linked and a missing one blocking the save, the saved settings applied
// before the task's next round; a personal knowledge base made, a document processed, a duplicate
// kept as a second copy, a failure explained, an upload pressed again against a slow service going
// in once.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { PageServer, StandIn, freePort, openPage, pageDir, pressAgain, repo } from './harness.mjs';

const buildDir = path.resolve(process.env.KELVANTO_BUILD_DIR ?? path.join(repo, 'build'));
const shots = process.env.KELVANTO_SCREENSHOTS ?? path.join(repo, 'docs/screenshots');

describe('Projects and Knowledge Base', () => {
  let standIn;
  let server;
  let materials;

  before(async () => {
    materials = mkdtempSync(path.join(tmpdir(), 'kelvanto-materials-'));
    mkdirSync(path.join(materials, 'research'));
    writeFileSync(path.join(materials, 'research/candidates.md'), '# Candidates\n');
    writeFileSync(path.join(materials, 'schedule.csv'), 'slot,item\n20:00,opening\n');
    standIn = new StandIn(buildDir, await freePort());
    await standIn.start();
    server = new PageServer(path.join(pageDir, 'dist'), standIn.port);
    await server.start();
  });

  after(async () => {
    await server?.stop();
    await standIn?.stop();
    standIn?.cleanup();
    rmSync(materials, { recursive: true, force: true });
  });

  it('makes a project, moves a task into it and refuses to save a missing material', async () => {
    const { page, errors, close } = await openPage(server, standIn);
    try {
      await page.goto(server.origin);
      await page.getByRole('heading', { name: 'What shall we work on?' }).waitFor();
      await page.getByRole('textbox', { name: 'Message' }).fill('Plan the election night graphics');
      await page.getByRole('button', { name: 'Send' }).click();
      await page.getByTestId('assistant-message').last().and(page.locator('[data-streaming="false"]')).waitFor();

      await page.getByTestId('sidebar-projects').getByRole('button', { name: 'Projects' }).last().click();
      const view = page.locator('.projects-view');
      const name = view.getByRole('textbox', { name: 'Project name' });
      await name.fill('Election night special');
      await view.getByRole('button', { name: 'New project' }).click();
      await view.getByText('Use 1–15 characters. Leading and trailing spaces are removed.').waitFor();
      await name.fill('  Election night  ');
      await view.getByRole('button', { name: 'New project' }).click();
      await view.getByRole('heading', { name: 'Election night' }).waitFor();

      await view.getByRole('button', { name: /Tasks without a project/ }).click();
      await view.getByRole('button', { name: 'More actions for Plan the election night graphics' }).click();
      await view.getByRole('menuitem', { name: 'Move to project' }).click();
      await view.getByRole('combobox', { name: 'Move to project' }).selectOption({ label: 'Election night' });
      await view.getByText('No tasks yet.').waitFor();
      await view.getByRole('navigation').getByRole('button', { name: /Election night/ }).click();
      await view.locator('[data-task]').getByText('Plan the election night graphics').waitFor();
      const project = await page.evaluate(() => {
        const key = Object.keys(localStorage).find((k) => k.startsWith('kelvanto:local-task-projects:v2'));
        return JSON.parse(localStorage.getItem(key));
      });
      assert.equal(Object.values(project.taskAssignments).length, 1);

      await view.getByRole('textbox', { name: 'Project default rules' }).fill('Use the station’s election colours.');
      await view.getByRole('button', { name: 'Enter paths manually' }).click();
      const missing = path.join(materials, 'gone.md');
      await view.getByRole('textbox', { name: 'Material file or directory paths, one per line' })
        .fill(`${path.join(materials, 'research')}\n${path.join(materials, 'schedule.csv')}\n${missing}\n`);
      await view.getByRole('button', { name: 'Add paths' }).click();
      await view.getByRole('textbox', { name: 'Output directory (optional)' }).fill(path.join(materials, 'research', 'out'));
      await view.getByRole('button', { name: 'Save' }).click();
      await view.getByText('Resolve unavailable project paths before saving.').waitFor();
      await view.locator(`[data-path="${missing}"]`).getByText('File or folder not found').waitFor();
      await view.locator(`[data-path="${path.join(materials, 'schedule.csv')}"]`).getByText('Available').waitFor();
      let stored = await standIn.get(`/v1/work-projects?id=${encodeURIComponent(project.projects[0].id)}`);
      assert.equal(stored.body.project, null, 'nothing saved while a path is unavailable');

      await view.getByRole('button', { name: `Remove ${missing}` }).click();
      mkdirSync(path.join(materials, 'research', 'out'));
      await view.getByRole('button', { name: 'Save' }).click();
      await view.getByText('Choose an output folder outside source materials').waitFor();
      await view.getByRole('button', { name: 'Use default output folder' }).click();
      await view.getByRole('button', { name: 'Save' }).click();
      await view.getByText('Project settings saved.').waitFor();
      stored = await standIn.get(`/v1/work-projects?id=${encodeURIComponent(project.projects[0].id)}`);
      assert.deepEqual(stored.body.project.materials, [path.join(materials, 'research'), path.join(materials, 'schedule.csv')]);
      assert.equal(stored.body.project.rules, 'Use the station’s election colours.');

      await page.mouse.move(0, 0);
      await view.getByRole('heading', { name: 'Projects', exact: true }).scrollIntoViewIfNeeded();
      await page.screenshot({ path: path.join(shots, 'projects.png'), fullPage: false });

      // The task's next round runs on the settings just saved: they reach its session first.
      await view.locator('[data-task]').getByText('Plan the election night graphics').click();
      const applied = page.waitForRequest((r) => r.url().endsWith('/v1/work-projects/context'));
      await page.getByRole('textbox', { name: 'Message' }).fill('Add the swing map');
      await page.getByRole('button', { name: 'Send' }).click();
      const context = (await applied).postDataJSON();
      assert.equal(context.project.id, project.projects[0].id);
      assert.equal(context.project.rules, 'Use the station’s election colours.');
      assert.deepEqual(context.project.materials, [path.join(materials, 'research'), path.join(materials, 'schedule.csv')]);
      assert.equal((await (await applied).response()).status(), 200);
      await page.getByTestId('user-message').getByText('Add the swing map').waitFor();
      await page.getByTestId('assistant-message').nth(1).and(page.locator('[data-streaming="false"]')).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('keeps a document\'s name clear of its actions in the smallest window', async () => {
    const { page, errors, close } = await openPage(server, standIn);
    try {
      await page.setViewportSize({ width: 980, height: 640 });
      await page.goto(server.origin);
      await page.getByRole('button', { name: 'Knowledge Base' }).click();
      const view = page.locator('.knowledge-view');
      await view.getByRole('button', { name: 'Station style guide' }).click();
      const row = view.locator('[data-document]').first();
      await row.waitFor();
      const clash = await row.evaluate((el) => {
        const name = el.querySelector('.vrow-title').getBoundingClientRect();
        return [...el.querySelectorAll('.doc-actions button')].some((b) => {
          const r = b.getBoundingClientRect();
          return r.left < name.right && r.right > name.left && r.top < name.bottom && r.bottom > name.top;
        }) || el.querySelector('.vrow-title').scrollWidth > el.querySelector('.vrow-main').clientWidth + 1;
      });
      assert.equal(clash, false);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('makes a personal base, processes a document and keeps a duplicate as a second copy', async () => {
    const { page, errors, close } = await openPage(server, standIn);
    try {
      await page.goto(server.origin);
      await page.getByRole('button', { name: 'Knowledge Base' }).click();
      const view = page.locator('.knowledge-view');
      await view.getByRole('button', { name: 'Station style guide' }).waitFor();
      await view.getByRole('button', { name: 'New personal knowledge base' }).click();
      await view.getByRole('textbox', { name: 'Name' }).fill('Election research');
      await view.getByRole('button', { name: 'Create' }).click();
      await view.getByRole('button', { name: 'Election research' }).click();
      await view.getByRole('heading', { name: 'Election research' }).waitFor();

      const upload = view.locator('input[aria-label="Upload documents"]');
      const file = { name: 'candidates.md', mimeType: 'text/markdown', buffer: Buffer.from('# Candidates\n\nDistrict 4: three candidates.\n') };
      await upload.setInputFiles(file);
      await view.locator('[data-status="processing"]').waitFor();
      await view.locator('[data-status="ready"]').waitFor();

      await upload.setInputFiles(file);
      const dialog = page.getByRole('alertdialog', { name: 'Duplicate document' });
      await dialog.waitFor();
      await dialog.getByRole('button', { name: 'Keep both' }).click();
      await dialog.waitFor({ state: 'detached' });
      await view.locator('[data-status="ready"]').nth(1).waitFor({ timeout: 15_000 });
      assert.equal(await view.locator('[data-document]').count(), 2);

      // A document still processing cannot be chosen for replacement; its processing can be cancelled.
      const slow = { name: 'slow-archive.md', mimeType: 'text/markdown', buffer: Buffer.from('Archive of past results.\n') };
      await upload.setInputFiles(slow);
      await view.locator('[data-status="processing"]').waitFor();
      await upload.setInputFiles(slow);
      await dialog.waitFor();
      assert.equal(await dialog.getByRole('button', { name: 'Replace' }).count(), 0);
      assert.equal(await dialog.getByRole('button', { name: 'Keep both' }).count(), 1);
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await view.locator('[data-document]').count(), 3);
      await view.locator('[data-status="processing"]').getByRole('button', { name: 'Cancel' }).click();
      await view.locator('[data-status="cancelled"]').waitFor();

      await upload.setInputFiles({ name: 'scanned-ballots.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4\n') });
      const failed = view.locator('[data-status="failed"]');
      await failed.waitFor();
      await failed.getByText('File currently unavailable').waitFor();
      await failed.getByText('OCR is not supported. Upload a file with extractable text.').waitFor();
      assert.equal(await failed.getByRole('button', { name: 'Retry' }).count(), 0);

      // Two files of one upload that both exist already: each gets its own question.
      const before = await view.locator('[data-document]').count();
      await upload.setInputFiles([file, { ...slow, name: 'slow-archive.md' }]);
      await dialog.getByRole('heading', { name: 'candidates.md' }).waitFor();
      await dialog.getByRole('button', { name: 'Keep both' }).click();
      await dialog.getByRole('heading', { name: 'slow-archive.md' }).waitFor();
      await dialog.getByRole('button', { name: 'Keep both' }).click();
      await dialog.waitFor({ state: 'detached' });
      await view.locator('[data-document]').nth(before + 1).waitFor();
      assert.equal(await view.locator('[data-document]').count(), before + 2);

      await page.mouse.move(0, 0);
      await page.screenshot({ path: path.join(shots, 'knowledge.png'), fullPage: false });

      await view.getByRole('button', { name: 'Reference in a new task' }).click();
      await page.getByRole('heading', { name: 'What shall we work on?' }).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  // With the service answering an upload late and listing its document later still, the upload
  // pressed again at once, and again after looking at another base and coming back, goes in once.
  it('uploads a document once when pressed again against a service that answers and lists late', async () => {
    const { page, errors, close } = await openPage(server, standIn);
    const slowMs = 2_000;
    try {
      await page.goto(server.origin);
      await page.getByRole('button', { name: 'Knowledge Base' }).click();
      const view = page.locator('.knowledge-view');
      await view.getByRole('button', { name: 'New personal knowledge base' }).click();
      await view.getByRole('textbox', { name: 'Name' }).fill('Slow archive');
      await view.getByRole('button', { name: 'Create' }).click();
      await view.getByRole('button', { name: 'Slow archive' }).click();
      await view.getByRole('heading', { name: 'Slow archive' }).waitFor();
      const scopes = (await standIn.get('/v1/knowledge/scopes')).body.personal;
      const base = scopes.find((s) => s.name === 'Slow archive');
      const documents = async () => (await standIn.get(`/v1/knowledge/personal/scopes/${base.id}/documents`)).body.documents.length;

      const file = { name: 'turnout.md', mimeType: 'text/markdown', buffer: Buffer.from('# Turnout\n\nDistrict 4: 61%.\n') };
      await standIn.faults({ slowOrders: slowMs });
      await view.locator('input[aria-label="Upload documents"]').setInputFiles(file);
      const upload = /^(Upload documents|Uploading…)$/;
      await pressAgain(page, upload, { file });
      await view.getByRole('button', { name: 'Station style guide' }).click();
      await view.getByRole('button', { name: 'Slow archive' }).click();
      await view.getByRole('heading', { name: 'Slow archive' }).waitFor();
      await pressAgain(page, upload, { file });
      const lastPress = Date.now();
      await view.locator('[data-document]').first().waitFor({ timeout: 15_000 });
      // Whatever was ordered by the last press is listed by now.
      await page.waitForTimeout(Math.max(0, lastPress + 2 * slowMs + 500 - Date.now()));
      assert.equal(await documents(), 1);
      assert.equal(await page.getByRole('alertdialog', { name: 'Duplicate document' }).count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await standIn.faults({ slowOrders: 0 });
      await close();
    }
  });
});
