// Paid orders of Media Studio pressed in two tabs of one browser against the stand-in, which answers
// paid orders late and lists them later still: a confirmation opened in one tab is accepted once
// the other tab's order for the same thing was answered and listed.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { openPage, serviceForSuite } from './harness.mjs';

describe('Media Studio in two tabs', () => {
  const stack = serviceForSuite();
  const SLOW_MS = 3_000;

  async function studio(tab) {
    await tab.goto(stack.server.origin);
    await tab.getByRole('button', { name: 'Media Studio' }).click();
    await tab.getByRole('button', { name: 'My productions' }).click();
  }

  // A production of `kind` (an option of the kind list) made in the first tab and opened there.
  async function made(tab, title, kind) {
    await studio(tab);
    await tab.getByLabel('Production name').fill(title);
    await tab.getByLabel('Production kind').selectOption(kind);
    await tab.getByRole('button', { name: 'Create and start' }).click();
    await tab.getByRole('heading', { name: title }).waitFor();
  }

  // The same production opened in a second tab of the same browser.
  async function secondTab(tab, title) {
    const other = await tab.context().newPage();
    await studio(other);
    await other.getByRole('button', { name: new RegExp(title) }).first().click();
    await other.getByRole('heading', { name: title }).waitFor();
    return other;
  }

  // Every clip the service lists for a drama, page by page.
  async function everyClip(projectId) {
    const jobs = [];
    let cursor = null;
    do {
      const page = (await stack.standIn.get(`/v1/drama/cloud/jobs?projectId=${projectId}${cursor === null ? '' : `&cursor=${cursor}`}`)).body;
      jobs.push(...page.jobs);
      cursor = page.nextCursor ?? null;
    } while (cursor !== null);
    return jobs.filter((j) => j.kind === 'clip');
  }

  const credits = (tab) => tab.getByRole('dialog', { name: 'Credit confirmation' }).getByRole('button', { name: 'Confirm and start' });

  // In the second tab `other`, opened before the first tab ordered (so that opening it, slow on a
  // loaded machine, does not outlast the order), the paid button `name` pressed (once it takes
  // presses) while the first tab's order is on its way; its confirmation, if it asks one, is
  // accepted only once the first tab shows `listed`, and its order given time to be made.
  async function pressInSecondTab(page, other, name, listed) {
    const press = other.getByRole('button', { name });
    await press.and(other.locator(':enabled')).waitFor({ timeout: SLOW_MS }).catch(() => undefined);
    const offered = await press.isEnabled();
    if (offered) await press.click();
    const asked = offered && (await credits(other).waitFor({ timeout: SLOW_MS }).then(() => true, () => false));
    await page.locator(listed).waitFor({ timeout: 4 * SLOW_MS });
    if (asked) await credits(other).click();
    await other.waitForTimeout(3 * SLOW_MS);
  }

  // Tab A orders the clip of a segment; tab B presses "Generate clips" while it is on its way and
  // confirms once tab A shows it listed. The segment gets one clip.
  it('orders a clip once when a second tab confirms it after the first tab\'s was answered and listed', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await made(page, 'Harbour at dusk', { label: 'Drama' });
      await page.getByRole('button', { name: 'Add segment' }).click();
      await page.locator('[data-drama-segment="1"]').getByLabel('Scene').fill('The ferry rounds the breakwater at dusk.');
      await page.getByRole('button', { name: 'Save', exact: true }).click();
      await page.getByRole('button', { name: 'Save', exact: true }).and(page.locator(':disabled')).waitFor();
      const other = await secondTab(page, 'Harbour at dusk');
      await stack.standIn.faults({ slowOrders: SLOW_MS });
      await page.getByRole('button', { name: 'Generate clips' }).click();
      await credits(page).click();

      await pressInSecondTab(page, other, /^(Generate clips|Generating)$/, '[data-drama-segment] [data-clip]');

      const doc = (await stack.standIn.get('/v1/drama/documents')).body.documents.find((d) => d.title === 'Harbour at dusk');
      const clips = await everyClip(doc.id);
      assert.deepEqual(doc.segments.map((s) => clips.filter((c) => c.segmentId === s.id).length), [1]);
      assert.deepEqual(errors, []);
    } finally {
      await stack.standIn.faults({ slowOrders: 0 });
      await close();
    }
  });

  // Tab A composes the talking film; tab B presses "Compose complete film" while it is on its way
  // and confirms once tab A shows it listed. One film is composed.
  it('composes a talking film once when a second tab confirms it after the first tab\'s was answered and listed', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await made(page, 'Evening brief', 'talking');
      const segment = page.locator('[data-segment="1"]');
      await segment.getByLabel('Digital presenter').selectOption({ label: 'Lin Xiao' });
      await segment.locator('textarea').fill('晚间新闻：明天全市有小雨，出门记得带伞。');
      await segment.getByRole('button', { name: 'Generate segment' }).click();
      await credits(page).click();
      const first = segment.getByRole('button', { name: /^Version 1/ });
      await first.waitFor({ timeout: 20_000 });
      await first.click();
      await segment.getByRole('button', { name: 'Version 1 · Selected' }).waitFor();
      const other = await secondTab(page, 'Evening brief');
      await stack.standIn.faults({ slowOrders: SLOW_MS });
      await page.getByRole('button', { name: 'Compose complete film' }).click();
      await credits(page).click();

      await pressInSecondTab(page, other, /^(Compose complete film|Generating)$/, '[data-composition]');

      const brief = (await stack.standIn.get('/v1/talking-productions')).body.projects.find((p) => p.title === 'Evening brief');
      assert.equal((await stack.standIn.get(`/v1/talking/projects/${brief.id}/compositions`)).body.compositions.length, 1);
      assert.deepEqual(errors, []);
    } finally {
      await stack.standIn.faults({ slowOrders: 0 });
      await close();
    }
  });
});
