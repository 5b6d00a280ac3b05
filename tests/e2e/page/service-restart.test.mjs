// The page across a stop and restart of the real stand-in: the failure screen covers the frame,
// and after "Try again" the views are back as they were, typed work included.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, it } from 'node:test';
import { openPage, serviceForSuite, shots } from './harness.mjs';

describe('the page across a service stop and restart', () => {
  const stack = serviceForSuite();

  it('keeps a half-filled connection form and the view it is on', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await page.goto(stack.server.origin);
      await page.getByRole('button', { name: 'Capability Center', exact: true }).click();
      await page.getByRole('button', { name: 'Connectors' }).click();
      await page.locator('[data-entry="bresko-lease-approval"]').click();
      const address = page.getByRole('textbox', { name: 'Company system address' });
      await address.fill('https://lease.lanhe-tv.example');

      // The same service comes back on the same port, with its token and home folder.
      await stack.standIn.stop();
      await page.getByRole('heading', { name: 'Kelvanto stopped' }).waitFor({ timeout: 90_000 });
      await page.screenshot({ path: path.join(shots, 'service-stopped.png') });
      // Keys typed on the failure screen lead the frame under it nowhere: not the settings
      // shortcut, not the form's field.
      await page.keyboard.press('Control+,');
      await page.keyboard.type('xyz');
      await stack.standIn.start();
      await page.getByRole('button', { name: 'Try again' }).click();

      await address.waitFor({ state: 'visible', timeout: 90_000 });
      assert.equal(await address.inputValue(), 'https://lease.lanhe-tv.example');
      assert.equal(await page.getByRole('heading', { name: 'Kelvanto stopped' }).count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
});
