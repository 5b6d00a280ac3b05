// Talking segments against the real stand-in in Chromium: a segment whose answer is lost on the way
// back, retried once the service has made it, and the batch asked again, make one operation per
// segment (the service keeps one per request id; the page must neither send a new id for the lost
// one nor order it again).
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { openPage, serviceForSuite } from './harness.mjs';

describe('Media Studio retries', () => {
  const stack = serviceForSuite();

  it('a talking batch asked again after a lost answer makes one operation per segment', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await page.goto(stack.server.origin);
      await page.getByRole('button', { name: 'Media Studio' }).click();
      await page.getByRole('heading', { name: 'Content creation' }).waitFor();
      await page.getByRole('button', { name: 'My productions' }).click();
      await page.getByLabel('Production name').fill('Retry brief');
      await page.getByRole('button', { name: 'Create and start' }).click();
      await page.getByRole('heading', { name: 'Retry brief' }).waitFor();
      await page.getByRole('button', { name: 'Add segment' }).click();
      for (const [n, text] of [[1, '午间新闻第一段：今天晴转多云。'], [2, '午间新闻第二段：明天有小雨。']]) {
        const segment = page.locator(`[data-segment="${n}"]`);
        await segment.getByLabel('Digital presenter').selectOption({ label: 'Lin Xiao' });
        await segment.locator('textarea').fill(text);
      }
      // The first submission reaches the service, but its answer is lost on the way back.
      const sent = [];
      await page.route('**/v1/talking/projects/*/operations', async (route) => {
        if (route.request().method() !== 'POST') return route.continue();
        sent.push(route.request().postDataJSON());
        if (sent.length > 1) return route.continue();
        await route.fetch();
        await route.abort('connectionreset');
      });
      const batch = async () => {
        await page.getByRole('button', { name: 'Generate unfinished / changed segments' }).click();
        await page.getByRole('dialog', { name: 'Credit confirmation' }).getByRole('button', { name: 'Confirm and start' }).click();
      };
      await batch();
      await page.getByRole('alert').getByText('The request did not complete', { exact: false }).waitFor();
      // The service made the first segment. Once the list shows it finished under the kept id, that
      // lost answer is settled: the batch asked again orders only the second segment.
      const first = page.locator('[data-segment="1"]');
      await first.getByRole('button', { name: 'Version 1' }).waitFor({ timeout: 30_000 });
      await batch();
      await page.getByRole('dialog', { name: 'Credit confirmation' }).waitFor({ state: 'detached' });
      await page.getByRole('alert').getByText('The request did not complete', { exact: false }).waitFor({ state: 'detached' });
      await page.locator('[data-segment="2"]').getByRole('button', { name: 'Version 1' }).waitFor({ timeout: 30_000 });
      await first.getByRole('button', { name: 'Version 1' }).waitFor({ timeout: 30_000 });

      const productions = await stack.standIn.get('/v1/talking-productions');
      const brief = productions.body.projects.find((p) => p.title === 'Retry brief');
      const workspace = (await stack.standIn.get(`/v1/talking/projects/${brief.id}/workspace`)).body.workspace;
      const operations = (await stack.standIn.get(`/v1/talking/projects/${brief.id}/operations`)).body.operations;
      const perSegment = workspace.segments.map((s) => operations.filter((o) => o.kind === 'segment' && o.segmentId === s.id).length);
      assert.deepEqual(perSegment, [1, 1]);
      assert.deepEqual(sent.map((s) => s.segmentId), [workspace.segments[0].id, workspace.segments[1].id]);
      assert.notEqual(sent[1].requestId, sent[0].requestId);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
});
