// The conversation across gaps in the connection, against the real stand-in: a Stop pressed while
// a message waits for the service runs nothing, a Stop whose round finished unheard shows the
// stored answer, a round the service took down with it (also in the middle of its answer) ends
// with Retry, and Stop reaches a round whose start, and the end of the round before, were lost.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { serviceForSuite } from './harness.mjs';
import { openOn, ready, send } from './conversation-steps.mjs';

const stopped = (page) => page.getByRole('heading', { name: 'Kelvanto stopped' });
const INCOMPLETE = 'This round did not complete. Review the notices and existing results before retrying.';

// Waits for the round's notice; if it never comes, the failure says what the page showed instead
// (its round's state and text), which a run on a busy machine otherwise loses.
async function noticeShown(page) {
  try {
    await page.getByText(INCOMPLETE).waitFor({ timeout: 60_000 });
  } catch (error) {
    const round = await page.locator('.conversation').getAttribute('data-round').catch(() => null);
    const text = await page.evaluate(() => document.body.innerText).catch(() => '');
    throw new Error(`${error.message}\nround: ${round}\npage: ${text.slice(0, 2000)}`);
  }
}

// The service is back; the failure screen, if it came up meanwhile, is left by "Try again".
async function serviceBack(stack, page) {
  await stack.standIn.start();
  if (await stopped(page).isVisible()) await page.getByRole('button', { name: 'Try again' }).click();
  await page.waitForFunction(() => !document.body.innerText.includes('Connecting…'), null, { timeout: 60_000 });
}

// A long round runs (`duringRound` acts on it first), the connection goes down (`goDown` has new
// ones refused; the `live` ones are closed), the user presses Stop and looks at a chat; the
// "Conversation type" switch leads back.
async function stopWhileDownAndLeave(page, live, goDown, duringRound = async () => undefined) {
  await ready(page);
  await send(page, 'Run a long round slowly on the noon bulletin');
  await page.locator('.conversation[data-round="running"]').waitFor();
  await duringRound();
  goDown();
  for (const { ws, server } of live.splice(0)) {
    await server.close();
    await ws.close();
  }
  await page.getByText('Connecting…').waitFor();
  await page.getByRole('button', { name: 'Stop task' }).click();
  await page.getByText('Cancellation requested. Waiting for execution to stop.').waitFor();
  const kinds = page.getByRole('group', { name: 'Conversation type' });
  await kinds.getByRole('button', { name: 'Chat' }).click();
  return kinds;
}

describe('the conversation across gaps in the connection', () => {
  const stack = serviceForSuite();
  const open = (options) => openOn(stack, options);

  it('a Stop while a message waits for the stopped service sends nothing to run and gives the text back', async () => {
    const { page, close } = await open();
    try {
      await ready(page);
      await stack.standIn.stop();
      await page.getByText('Connecting…').waitFor();
      await send(page, 'Draft the weather segment');
      await page.getByRole('button', { name: 'Stop task' }).click();
      const input = page.getByRole('textbox', { name: 'Message' });
      assert.equal(await input.inputValue(), 'Draft the weather segment');
      await serviceBack(stack, page);
      // Time for a round the service would have run to show.
      await page.waitForTimeout(2000);
      assert.equal(await page.getByTestId('assistant-message').count(), 0);
      assert.equal(await page.getByTestId('user-message').count(), 0);
      assert.equal(await input.inputValue(), 'Draft the weather segment');
    } finally {
      await close();
    }
  });

  it('a Stop the silent connection never delivered shows the answer the service stored once it asks again', async () => {
    const { page, errors, close } = await open();
    // The first conversation socket goes silent both ways once the round runs; later ones pass.
    let silent = false;
    let sockets = 0;
    await page.routeWebSocket(/session-stream/, (ws) => {
      sockets += 1;
      const first = sockets === 1;
      const server = ws.connectToServer();
      ws.onMessage((message) => {
        if (!(first && silent)) server.send(message);
      });
      server.onMessage((message) => {
        if (!(first && silent)) ws.send(message);
      });
    });
    try {
      await ready(page);
      await send(page, 'Run a long round on the bulletin');
      await page.locator('.conversation[data-round="running"]').waitFor();
      silent = true;
      await page.getByRole('button', { name: 'Stop task' }).click();
      await page.getByText('Cancellation requested. Waiting for execution to stop.').waitFor();
      // The recheck after 15 s opens the stream again; the round finished meanwhile.
      await page.locator('.conversation[data-round="completed"]').waitFor({ timeout: 40_000 });
      await page.getByTestId('assistant-message').getByText('Here is a plan for', { exact: false }).waitFor();
      assert.equal(await page.getByTestId('assistant-message').count(), 1);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('a round the service took down with it ends with a notice and Retry once the service is back', async () => {
    const { page, close } = await open();
    try {
      await ready(page);
      await send(page, 'Run a long round on the bulletin');
      await page.locator('.conversation[data-round="running"]').waitFor();
      // Its start heard: a message whose start never came, lost in the restart, is one the service
      // did not take, and shows so (another test).
      await page.getByTestId('round-progress').getByText('Collecting the facts').waitFor();
      stack.standIn.child.kill('SIGKILL');
      await new Promise((resolve) => stack.standIn.child.once('exit', resolve));
      stack.standIn.child = null;
      await stopped(page).waitFor({ timeout: 90_000 });
      await serviceBack(stack, page);
      await noticeShown(page);
      await page.getByRole('button', { name: 'Retry' }).waitFor();
      assert.equal(await page.locator('.conversation').getAttribute('data-round'), 'failed');
    } finally {
      await close();
    }
  });

  // Killed mid-answer, the service comes back idle with nothing of that answer stored: the text
  // shown so far is no end of the round.
  it('a round the service took down in the middle of its answer ends with Retry and the answer marked cut off', async () => {
    const { page, errors, close } = await open();
    try {
      await ready(page);
      await send(page, 'Draft a note on the evening weather');
      await page.getByTestId('assistant-message').locator('.msg-body').getByText('Here is a plan', { exact: false }).waitFor();
      await page.waitForTimeout(300);
      stack.standIn.child.kill('SIGKILL');
      await new Promise((resolve) => stack.standIn.child.once('exit', resolve));
      stack.standIn.child = null;
      await stopped(page).waitFor({ timeout: 90_000 });
      await serviceBack(stack, page);
      await noticeShown(page);
      await page.getByRole('button', { name: 'Retry' }).waitFor();
      assert.equal(await page.locator('.conversation').getAttribute('data-round'), 'failed');
      await page.getByTestId('answer-cut-off').waitFor();
      assert.equal(await page.getByTestId('assistant-message').count(), 1);
      assert.equal(await page.getByText('Tell me if you want a shorter version', { exact: false }).count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  // Stop pressed while the connection is down waits for it; the user looks at a chat and comes
  // back to the task before the connection is back. The Stop the user pressed still reaches the
  // round, which ends stopped, rather than running on to its end. Also when the user gave the
  // round guidance before the drop, which the service took and stores after the round's message:
  // that is no later round (taken for one, the Stop was spent and the round ran to its end).
  for (const [name, guidance] of [['the round', null], ['a round given guidance before the drop', 'Keep the noon bulletin under a minute']]) {
    it(`a Stop pressed while connecting reaches ${name} after the task was left and opened again`, async () => {
      const { page, errors, close } = await open();
      let down = false;
      const live = [];
      // What the service said, to know when it has taken the guidance.
      const heard = [];
      await page.routeWebSocket(/session-stream/, (ws) => {
        if (down) {
          ws.close();
          return;
        }
        const server = ws.connectToServer();
        server.onMessage((message) => {
          heard.push(String(message));
          ws.send(message);
        });
        ws.onMessage((message) => server.send(message));
        live.push({ ws, server });
      });
      try {
        const kinds = await stopWhileDownAndLeave(page, live, () => { down = true; }, async () => {
          if (guidance === null) return;
          await send(page, guidance);
          await page.getByTestId('user-message').filter({ hasText: guidance }).waitFor();
          for (let waited = 0; !heard.some((m) => m.includes('"input_ack"')); waited += 1) {
            assert.ok(waited < 200, 'the service took the guidance');
            await page.waitForTimeout(50);
          }
        });
        await kinds.getByRole('button', { name: 'Task' }).click();
        down = false;
        const over = page.locator('.conversation[data-round="stopped"]').or(page.locator('.conversation[data-round="completed"]'));
        await over.first().waitFor({ timeout: 90_000 });
        assert.equal(await page.locator('.conversation').getAttribute('data-round'), 'stopped');
        assert.deepEqual(errors.filter((e) => !/WebSocket/.test(e)), []);
      } finally {
        await close();
      }
    });
  }

  // Stop pressed while the connection is down, and the user looks at a chat. Meanwhile another
  // window stops that round and sends a long message of its own, which runs. Back in the task,
  // the stored thread shows the round over and the other window's message after it: the Stop the
  // page kept is spent, never sent (a service that stops whatever runs would stop the other
  // window's work); that round shows running with "Stop task" offered.
  it('a Stop kept while the task was left is not sent when the stored thread shows its round over and another window\'s message running', async () => {
    const { page, errors, close } = await open();
    let down = false;
    let other = false;
    let streamUrl = '';
    const live = [];
    const sentByPage = [];
    await page.routeWebSocket(/session-stream/, (ws) => {
      if (other) {
        ws.connectToServer();
        return;
      }
      if (down) {
        ws.close();
        return;
      }
      if (streamUrl === '') streamUrl = ws.url();
      const server = ws.connectToServer();
      ws.onMessage((message) => {
        sentByPage.push(JSON.parse(message));
        server.send(message);
      });
      live.push({ ws, server });
    });
    try {
      const kinds = await stopWhileDownAndLeave(page, live, () => { down = true; });
      // The other window: it stops the round and runs a long message of its own.
      other = true;
      const started = await page.evaluate(async (url) => {
        const socket = new WebSocket(url, ['kelvanto', window.__KELVANTO_API_TOKEN__]);
        window.__otherWindow = socket;
        return await new Promise((resolve, reject) => {
          setTimeout(() => reject(new Error('the other window heard no start')), 30_000);
          socket.onmessage = (m) => {
            const event = JSON.parse(m.data);
            if (event.type === 'ready') socket.send(JSON.stringify({ type: 'interrupt', protocol_version: 2, prompt_kind: 'interrupt' }));
            if (event.type === 'turn_done') socket.send(JSON.stringify({ type: 'user_message', request_id: 'other-window-1', text: 'Run a long round slowly on the late bulletin', auto_route: true }));
            if (event.type === 'turn_start' && event.data?.request_id === 'other-window-1') resolve(true);
          };
        });
      }, streamUrl);
      assert.equal(started, true);
      other = false;
      down = false;
      const from = sentByPage.length;
      await kinds.getByRole('button', { name: 'Task' }).click();
      await page.getByText('Run a long round slowly on the late bulletin').waitFor();
      await page.waitForFunction(() => !document.body.innerText.includes('Connecting…'), null, { timeout: 60_000 });
      await page.getByRole('button', { name: 'Stop task' }).waitFor();
      // Time for a kept Stop to have gone out.
      await page.waitForTimeout(2000);
      assert.deepEqual(sentByPage.slice(from).filter((m) => m.type === 'interrupt'), []);
      assert.equal(await page.locator('.conversation').getAttribute('data-round'), 'running');
      assert.equal(await page.getByText('Cancellation requested. Waiting for execution to stop.').count(), 0);
      await page.evaluate(() => window.__otherWindow?.close());
      assert.deepEqual(errors.filter((e) => !/WebSocket/.test(e)), []);
    } finally {
      await close();
    }
  });

  // The events of a round are lost on a connection that stays open: the round ends, and a
  // recording held until then starts its own round, both unheard. The user presses Stop (and again,
  // when told the round still runs, or once that Stop is spent): the round that runs is stopped. A
  // Stop naming the round that ended is ignored by the service, every time, and the recording's
  // round runs to its end.
  it('Stop reaches a held recording\'s round that started unheard after the round before ended unheard', async () => {
    const { page, errors, close } = await open();
    let losing = false;
    const lost = [];
    const ROUND = new Set(['turn_start', 'assistant_delta', 'reasoning_delta', 'assistant_message', 'turn_done', 'turn_end', 'interrupted', 'input_ack']);
    await page.routeWebSocket(/session-stream/, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((message) => server.send(message));
      server.onMessage((message) => {
        const event = JSON.parse(message);
        if (losing && ROUND.has(event.type)) {
          lost.push(`${event.type}:${event.data?.request_id ?? ''}`);
          return;
        }
        ws.send(message);
      });
    });
    try {
      await ready(page);
      await page.getByTestId('file-input').setInputFiles([{ name: 'field report.m4a', mimeType: 'audio/mp4', buffer: Buffer.alloc(4096, 7) }]);
      await page.getByTestId('attachment-chip').filter({ hasText: 'field report.m4a' }).waitFor();
      // Long, and slow to answer: it still runs when the user presses Stop a second time.
      await send(page, 'Run a long round slowly on the field report');
      await page.getByTestId('recording-card').waitFor();
      await send(page, 'Run a long round on the late bulletin');
      await page.locator('.conversation[data-round="running"]').waitFor();
      await page.waitForTimeout(700);
      losing = true;
      for (let i = 0; i < 60 && !lost.some((l) => l.startsWith('turn_start:recording-')); i += 1) await page.waitForTimeout(500);
      losing = false;
      assert.ok(lost.some((l) => l.startsWith('turn_done:')) && lost.some((l) => l.startsWith('turn_start:recording-')));
      const stopTask = page.getByRole('button', { name: 'Stop task' });
      await stopTask.click();
      // Told the round still runs after the Stop, or the Stop spent once the page learns the
      // recording's round runs (a Stop that named the round that ended is never moved to a round
      // the user did not see running): the request is no longer shown, and Stop is pressed again.
      await page.getByText('Cancellation requested. Waiting for execution to stop.').waitFor({ state: 'hidden', timeout: 30_000 });
      const stopped = page.locator('.conversation[data-round="stopped"]');
      if (!(await stopped.isVisible())) await stopTask.click();
      await stopped.waitFor({ timeout: 30_000 });
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  // A long round runs; the user looks at an earlier task and opens the long one again from Recent
  // while its stream is slow to come up: the stored thread shows the round running and "Stop task"
  // is offered while "Connecting…" shows. The user presses Stop, then the stream comes up saying
  // the round runs. The page holds the Stop for a read of the stored thread that has already
  // answered, and no read follows on that connection: the Stop waits until the page gives up on
  // an answer (about 15 s) and asks again on a new connection, while the round runs on. Sound: the
  // Stop goes out on the connection that comes up, as soon as it is ready.
  it('a Stop pressed while a reopened running task is still connecting goes out once its stream is ready', async () => {
    const { page, errors, close } = await open();
    let hold = false;
    const held = [];
    await page.routeWebSocket(/session-stream/, (ws) => {
      const server = ws.connectToServer();
      if (!hold) return;
      const queue = [];
      const connection = { ws, queue, stops: 0 };
      held.push(connection);
      server.onMessage((message) => (hold ? queue.push(message) : ws.send(message)));
      ws.onMessage((message) => {
        if (typeof message === 'string' && JSON.parse(message).type === 'interrupt') connection.stops += 1;
        server.send(message);
      });
    });
    const rows = page.getByTestId('session-row');
    try {
      await ready(page);
      const earlier = 'Prepare the late desk notes';
      await send(page, earlier);
      await page.getByTestId('assistant-message').last().and(page.locator('[data-streaming="false"]')).waitFor();
      await page.locator('.sidebar').getByRole('button', { name: 'New task' }).first().click();
      await page.getByRole('heading', { name: 'What shall we work on?' }).waitFor();
      const long = 'Late bulletin: run a long round slowly';
      await send(page, long);
      await page.locator('.conversation[data-round="running"]').waitFor();
      await rows.filter({ hasText: earlier.slice(0, 20) }).click();
      await page.locator('.row.active').filter({ hasText: earlier.slice(0, 20) }).waitFor();
      hold = true;
      await rows.filter({ hasText: long.slice(0, 20) }).click();
      await page.getByTestId('user-message').filter({ hasText: long }).waitFor();
      await page.getByText('Connecting…').waitFor();
      await page.getByRole('button', { name: 'Stop task' }).click();
      hold = false;
      // The connection the task was opened on, slow to come up.
      const [reopened] = held;
      assert.ok(reopened);
      for (const { ws, queue } of held) for (const message of queue.splice(0)) ws.send(message);
      const over = page.locator('.conversation[data-round="stopped"]').or(page.locator('.conversation[data-round="completed"]'));
      await over.first().waitFor({ timeout: 90_000 });
      assert.equal(await page.locator('.conversation').getAttribute('data-round'), 'stopped');
      assert.equal(reopened.stops, 1, 'the Stop went out on the connection it was pressed for');
      assert.deepEqual(errors.filter((e) => !/WebSocket/.test(e)), []);
    } finally {
      await close();
    }
  });
});
