// The page across a stop and restart of the real stand-in: the failure screen covers the frame,
// and after "Try again" the views are back as they were, typed work included; a message the
// service acknowledged and then lost in the restart shows as not received, and Retry sends it
// again under its own request id.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, it } from 'node:test';
import { openPage, serviceForSuite, shots } from './harness.mjs';
import { finished, openOn, ready, send } from './conversation-steps.mjs';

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

  // The stand-in keeps conversations in memory: restarted, it has neither the message it
  // acknowledged nor its round. The round's start never reaches the page (the socket passes the
  // acknowledgement on, then nothing more), so only the stored thread read back after the restart
  // can say what became of the message.
  it('shows a message acknowledged and then lost in a restart as not received, and sends it again', async () => {
    await lostAndSentAgain(false);
  });

  // The page is reloaded while the card shows: the new task that holds only the lost message is in
  // no list the service keeps, yet it is listed in Recent, and opens with its card.
  it('keeps a message lost in a restart, with its card, across a reload of the page', async () => {
    await lostAndSentAgain(true);
  });

  async function lostAndSentAgain(reload) {
    const { page, errors, close } = await openOn(stack);
    const streams = [];
    await page.routeWebSocket(/session-stream/, (ws) => {
      const stream = { sent: [], mute: false };
      streams.push(stream);
      const server = ws.connectToServer();
      ws.onMessage((message) => {
        stream.sent.push(typeof message === 'string' ? JSON.parse(message) : null);
        server.send(message);
      });
      server.onMessage((message) => {
        if (stream.mute) return;
        ws.send(message);
        if (streams.length === 1 && typeof message === 'string' && JSON.parse(message).type === 'input_ack') stream.mute = true;
      });
    });
    try {
      await ready(page);
      await send(page, 'Draft the late bulletin');
      await waitUntil(() => streams[0].mute);
      const sent = streams[0].sent.find((m) => m?.type === 'user_message');

      await stack.standIn.stop();
      await page.getByRole('heading', { name: 'Kelvanto stopped' }).waitFor({ timeout: 90_000 });
      await stack.standIn.start();
      await page.getByRole('button', { name: 'Try again' }).click();

      const card = page.getByTestId('message-not-received');
      await card.waitFor({ timeout: 90_000 });
      assert.match(await card.innerText(), /This message was not received/);
      // No round of it was lost: the one Retry is the message's own.
      assert.equal(await page.getByText('This round did not complete', { exact: false }).count(), 0);
      await page.screenshot({ path: path.join(shots, 'conversation-message-not-received.png') });
      if (reload) {
        await page.reload();
        await page.locator('.sidebar').getByText('Draft the late bulletin').click();
        await card.waitFor({ timeout: 90_000 });
        assert.equal(await page.getByTestId('user-message').count(), 1);
      }
      await card.getByRole('button', { name: 'Retry' }).click();
      await finished(page);
      await page.locator('.conversation[data-round="completed"]').waitFor();
      const again = streams.slice(1).flatMap((x) => x.sent).filter((m) => m?.type === 'user_message');
      assert.ok(again.length > 0);
      assert.deepEqual([...new Set(again.map((m) => m.request_id))], [sent.request_id], 'sent again under its own request id');
      assert.equal(await page.getByTestId('user-message').count(), 1);
      assert.equal(await card.count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  }
});

async function waitUntil(done) {
  for (let n = 0; n < 200 && !done(); n += 1) await new Promise((r) => setTimeout(r, 50));
  assert.ok(done());
}
