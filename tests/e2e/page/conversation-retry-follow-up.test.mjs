// A chat's failed round retried, and a follow-up sent before the retried round's start reached
// the page, against the real stand-in.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import path from 'node:path';
import { serviceForSuite, shots } from './harness.mjs';
import { openOn, ready } from './conversation-steps.mjs';

describe('a chat retried with a follow-up on its way', () => {
  const stack = serviceForSuite();

  // The round fails; the user presses Retry and, before the retried round's start reaches the
  // page, sends a follow-up with Enter. The stand-in runs the retry and refuses the follow-up. The
  // page does not take the retried round's start for the retry (the follow-up is the last message
  // now) and shows the first message twice, with an answer turn too many.
  it('shows the retried message once when a follow-up was sent before its round started', async () => {
    const { page, errors, close } = await openOn(stack);
    // While `holding`, what the service says waits, and so do the page's messages but a retry: the
    // service starts the retried round before the follow-up reaches it, and the page hears of it
    // only after sending the follow-up.
    let holding = false;
    const heard = [];
    const said = [];
    await page.routeWebSocket(/session-stream/, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((message) => (holding && !String(message).includes('"retry"') ? said.push([server, message]) : server.send(message)));
      server.onMessage((message) => (holding ? heard.push([ws, message]) : ws.send(message)));
    });
    const until = async (what, list) => {
      for (let waited = 0; !list.some(([, m]) => String(m).includes(what)); waited += 1) {
        assert.ok(waited < 200, `the service said ${what}`);
        await page.waitForTimeout(50);
      }
    };
    try {
      await ready(page);
      await page.getByRole('group', { name: 'Conversation type' }).getByRole('button', { name: 'Chat' }).click();
      const box = page.getByRole('textbox', { name: 'Message' });
      const first = 'Make it fail while you sum up the tides';
      await box.fill(first);
      await box.press('Enter');
      const retry = page.getByRole('button', { name: 'Retry' });
      await retry.waitFor();
      holding = true;
      await retry.click();
      await box.fill('And what about the moon?');
      await box.press('Enter');
      await page.getByTestId('user-message').filter({ hasText: 'And what about the moon?' }).waitFor();
      await until('"turn_start"', heard);
      for (const [server, message] of said.splice(0)) server.send(message);
      await until('"input_rejected"', heard);
      holding = false;
      for (const [ws, message] of heard.splice(0)) ws.send(message);
      await page.getByText('A round is already running.', { exact: false }).waitFor();
      await retry.waitFor();
      await page.screenshot({ path: path.join(shots, 'conversation-chat-retry-follow-up.png') });
      assert.equal(await page.getByTestId('user-message').filter({ hasText: first }).count(), 1);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
});
