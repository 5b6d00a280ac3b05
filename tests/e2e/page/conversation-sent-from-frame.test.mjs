// A new task's message the frame sent while the task was not shown, against the real stand-in.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import path from 'node:path';
import { serviceForSuite, shots } from './harness.mjs';
import { earlierTaskThenNewTask, openOn, send } from './conversation-steps.mjs';

describe('a new task\'s message the frame sent', () => {
  const stack = serviceForSuite();

  // A new task's message is written while the service is down; the user looks at an earlier task.
  // The service comes back and the frame sends the message: the stand-in takes it and runs its long
  // round, but its answers are lost on the way back. The user opens the task: its own stream is slow
  // to connect, the message shows on its way with Stop, and the user presses Stop. The page hands
  // the message back to the composer as never sent, though the stand-in runs it: one more Send
  // orders the work a second time.
  it('a Stop pressed while the task connects does not hand back the message the frame sent', async () => {
    const { page, errors, close } = await openOn(stack);
    // The sessions in the order their streams first appeared: the earlier task's, then the new one's.
    const sessions = [];
    // 'pass': streams reach the stand-in; 'down': none does; 'frame': the new task's next stream (the
    // frame's) reaches it, but what the stand-in says back after "ready" is lost; 'hold': the new task's streams
    // after it (its own view's) stay connecting.
    let phase = 'pass';
    const fromFrame = [];
    await page.routeWebSocket(/session-stream/, (ws) => {
      const session = new URL(ws.url()).searchParams.get('session');
      if (!sessions.includes(session)) sessions.push(session);
      if (phase === 'down') return ws.close();
      if (session === sessions[1] && phase === 'hold') return;
      const server = ws.connectToServer();
      if (session === sessions[1] && phase === 'frame') {
        phase = 'hold';
        server.onMessage((message) => JSON.parse(String(message)).type === 'ready' && ws.send(message));
        ws.onMessage((message) => {
          fromFrame.push(JSON.parse(message));
          server.send(message);
        });
      }
    });
    try {
      const earlier = await earlierTaskThenNewTask(page);
      phase = 'down';
      await stack.standIn.stop();
      await page.getByText('Connecting…').waitFor();
      const text = 'Run a long round slowly on the evening weather';
      await send(page, text);
      await page.getByTestId('user-message').filter({ hasText: text }).waitFor();
      await page.getByTestId('session-row').filter({ hasText: earlier.slice(0, 20) }).click();
      await page.getByTestId('user-message').filter({ hasText: text }).waitFor({ state: 'detached' });
      await stack.standIn.start();
      phase = 'frame';
      const stopped = page.getByRole('heading', { name: 'Kelvanto stopped' });
      if (await stopped.isVisible()) await page.getByRole('button', { name: 'Try again' }).click();
      for (let waited = 0; !fromFrame.some((m) => m.type === 'user_message' && m.text === text); waited += 1) {
        assert.ok(waited < 600, 'the frame sent the message');
        await page.waitForTimeout(50);
      }
      // Time for the stand-in to take it and start its round.
      await page.waitForTimeout(500);
      await page.getByTestId('session-row').filter({ hasText: text.slice(0, 20) }).click();
      await page.getByTestId('user-message').filter({ hasText: text }).waitFor();
      await page.getByRole('button', { name: 'Stop task' }).click();
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(shots, 'conversation-stop-after-frame-sent.png') });
      const stored = await page.request.get(`${stack.server.origin}/v1/sessions/${sessions[1]}/messages`, { headers: { 'X-Kelvanto-Token': stack.standIn.token } });
      assert.ok((await stored.json()).messages.some((m) => m.text === text), 'the stand-in has the message');
      assert.equal(await page.getByRole('textbox', { name: 'Message' }).inputValue(), '');
      assert.equal(await page.getByTestId('user-message').filter({ hasText: text }).count(), 1);
      assert.deepEqual(errors.filter((e) => !/WebSocket|ERR_CONNECTION_REFUSED|Failed to load resource/.test(e)), []);
    } finally {
      await close();
    }
  });
});
