// The conversation across a broken connection and a reload, against the real stand-in: an answer
// given while the stream reconnects settles its question once, a chat message sent while it
// reconnects mid-answer and refused leaves one answer, a recording sent with its instruction while
// a task runs travels as one recording message, and a recording whose upload a reload cut off can
// be removed so that the conversation takes a new one.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import path from 'node:path';
import { serviceForSuite, shots } from './harness.mjs';
import { earlierTaskThenNewTask, finished, openOn, ready, send } from './conversation-steps.mjs';

const audio = (name) => ({ name, mimeType: 'audio/mp4', buffer: Buffer.alloc(4096, 7) });

function signal() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
}

describe('the conversation across a broken connection and a reload', () => {
  const stack = serviceForSuite();
  const open = (options) => openOn(stack, options);
  // The task home, then the service stopped and a message sent while the page connects.
  const sendWhileDown = async (page, text) => {
    await ready(page);
    await stack.standIn.stop();
    await page.getByText('Connecting…').waitFor();
    await send(page, text);
  };

  it('settles an answer given while the stream reconnects once', async () => {
    const { page, errors, close } = await open();
    // Each conversation socket passes through here; the second one reaches the service only
    // when the test lets it, so the answer is given while the page is still connecting.
    const streams = [];
    const second = signal();
    await page.routeWebSocket(/session-stream/, (ws) => {
      const stream = { ws, server: null, sent: [] };
      streams.push(stream);
      ws.onMessage((message) => {
        stream.sent.push(typeof message === 'string' ? JSON.parse(message) : null);
        stream.server?.send(message);
      });
      if (streams.length === 2) second.resolve();
      else stream.server = ws.connectToServer();
    });
    try {
      await ready(page);
      await send(page, 'Draft the weather segment, ask me about the tone first');
      const cards = page.getByTestId('question-card');
      await cards.getByText('Which tone should the segment take?').waitFor();

      streams[0].server.close();
      streams[0].ws.close();
      await second.promise;
      await page.getByText('Connecting…').waitFor();
      await cards.getByText('Warm', { exact: true }).click();
      await cards.getByRole('button', { name: 'Send answer' }).click();
      await page.screenshot({ path: path.join(shots, 'conversation-answer-while-connecting.png') });

      streams[1].server = streams[1].ws.connectToServer();
      await page.locator('.msg-user.clarification').filter({ hasText: 'Warm' }).waitFor();
      await finished(page);
      await page.locator('.conversation[data-round="completed"]').waitFor();
      assert.equal(await cards.count(), 1, 'the replayed question is the same card');
      assert.equal(await cards.getByRole('button', { name: 'Send answer' }).count(), 0);
      assert.equal(await page.getByText('This response was rejected because the request is stale', { exact: false }).count(), 0);
      assert.equal(streams[1].sent.filter((m) => m?.type === 'question_response').length, 1, 'the queued answer went out once');
      assert.equal(await page.locator('.msg-user.clarification').count(), 1);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  // A chat sends on Enter while its answer streams. Sent while the page connects again mid-answer,
  // the message waits below the running answer; the service, still answering, refuses it: its
  // text comes back to the composer and the thread keeps one answer, which Regenerate addresses as
  // the first.
  it('keeps one answer when a chat message sent while connecting mid-answer is refused', async () => {
    const { page, errors, close } = await open();
    // Each conversation socket passes through here; the one opened after the drop reaches the
    // service only when the test lets it, so the message is sent while the page is connecting.
    const streams = [];
    let held = null;
    await page.routeWebSocket(/session-stream/, (ws) => {
      const stream = { ws, server: null, received: [] };
      streams.push(stream);
      ws.onMessage((message) => stream.server?.send(message));
      stream.connect = () => {
        stream.server = ws.connectToServer();
        stream.server.onMessage((message) => {
          stream.received.push(typeof message === 'string' ? JSON.parse(message) : null);
          ws.send(message);
        });
      };
      if (held) held.resolve(stream);
      else stream.connect();
    });
    try {
      await ready(page);
      const kinds = page.getByRole('group', { name: 'Conversation type' });
      await kinds.getByRole('button', { name: 'Chat' }).click();
      const box = page.getByRole('textbox', { name: 'Message' });
      await box.fill('Tell me slowly how the tides work');
      await box.press('Enter');
      await page.locator('[data-streaming="true"]').filter({ hasText: 'Here is' }).waitFor();
      const dropped = streams.at(-1);
      held = signal();
      dropped.server.close();
      dropped.ws.close();
      const next = await held.promise;
      await page.getByText('Connecting…').waitFor();
      const followUp = 'And what about the moon?';
      await box.fill(followUp);
      await box.press('Enter');
      await page.getByTestId('user-message').filter({ hasText: followUp }).waitFor();
      next.connect();
      await page.getByText('A round is already running.', { exact: false }).waitFor();
      assert.ok(next.received.some((e) => e?.type === 'input_rejected' && e.data?.code === 'TURN_ALREADY_RUNNING'), 'the service refused the message');
      await finished(page);
      await page.locator('.conversation[data-round="completed"]').waitFor();
      await page.screenshot({ path: path.join(shots, 'conversation-chat-refused-mid-answer.png') });
      assert.equal(await page.getByTestId('assistant-message').count(), 1);
      assert.equal(await page.getByTestId('user-message').filter({ hasText: followUp }).count(), 0);
      assert.equal(await box.inputValue(), followUp);
      const regenerate = page.waitForRequest((r) => r.url().includes('/regenerate') && r.method() === 'POST');
      await page.getByRole('button', { name: 'Regenerate' }).click();
      assert.equal((await regenerate).postDataJSON().turn, 1);
      assert.deepEqual(errors.filter((e) => !/WebSocket/.test(e)), []);
    } finally {
      await close();
    }
  });

  // An audio file dropped in while a task runs, with its instruction typed: Send posts both as one
  // recording message, nothing goes to the running round as guidance, and the service runs the
  // recording with its instruction once the round has ended.
  it('sends a recording and its instruction typed while a task runs as one recording message', async () => {
    const { page, errors, close } = await open();
    const sentOnStream = [];
    await page.routeWebSocket(/session-stream/, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((message) => {
        sentOnStream.push(typeof message === 'string' ? JSON.parse(message) : null);
        server.send(message);
      });
    });
    try {
      await ready(page);
      await send(page, 'Run a long round on the late bulletin');
      await page.getByTestId('round-progress').getByText('Collecting the facts').waitFor();
      await page.getByTestId('file-input').setInputFiles([audio('field report.m4a')]);
      await page.getByTestId('attachment-chip').filter({ hasText: 'field report.m4a' }).waitFor();
      const instruction = 'Summarise the field report';
      await send(page, instruction);
      await page.getByTestId('recording-card').waitFor();
      assert.equal(await page.getByRole('textbox', { name: 'Message' }).inputValue(), '');
      assert.equal(await page.getByTestId('attachment-chip').count(), 0);
      const listed = await stack.standIn.get('/v1/recording-messages');
      assert.deepEqual(listed.body.tasks.map((t) => t.text), [instruction]);
      assert.deepEqual(sentOnStream.filter((m) => m?.type === 'user_message' && m.text === instruction), []);
      // Held until the long round ends, then run with its instruction.
      await page.getByTestId('user-message').filter({ hasText: instruction }).waitFor({ timeout: 30000 });
      await page.locator('.conversation[data-round="completed"]').waitFor({ timeout: 30000 });
      assert.equal(await page.getByTestId('user-message').filter({ hasText: instruction }).count(), 1);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('shows each streamed piece once when the connection delivers every piece twice', async () => {
    const { page, errors, close } = await open();
    // Every numbered piece the service streams reaches the page twice, as after a re-send. Each
    // piece and end of the round names the round it is of (the request id it runs under).
    let doubled = 0;
    const started = new Set();
    const unnamed = [];
    await page.routeWebSocket(/session-stream/, (ws) => {
      const server = ws.connectToServer();
      server.onMessage((message) => {
        ws.send(message);
        const event = typeof message === 'string' ? JSON.parse(message) : null;
        if (event?.type === 'turn_start' && event.data?.steering !== true) started.add(event.data?.request_id);
        if (['assistant_delta', 'reasoning_delta', 'assistant_message', 'turn_done'].includes(event?.type) && !started.has(event.data?.request_id)) unnamed.push(event.type);
        if (event?.type === 'assistant_delta' && typeof event.data?.seq === 'number') {
          doubled += 1;
          ws.send(message);
        }
      });
    });
    try {
      await ready(page);
      // What the streaming answer shows, each time it changes.
      await page.evaluate(() => {
        window.__streamed = [];
        new MutationObserver(() => {
          const shown = document.querySelector('[data-streaming="true"]')?.textContent;
          if (shown) window.__streamed.push(shown.replace(/\s+/g, ' '));
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      await send(page, 'Summarise the morning rundown for the presenter');
      await finished(page);
      assert.ok(doubled > 3);
      assert.deepEqual(unnamed, []);
      const streamed = await page.evaluate(() => window.__streamed);
      assert.ok(streamed.length > 0);
      assert.deepEqual(streamed.filter((shown) => /Here is Here is|a plan a plan/.test(shown)), []);
      assert.equal(await page.getByText('Here is a plan for').count(), 1);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('shows the answer to a question once after a reload, also when its confirmation comes again', async () => {
    const { page, errors, close } = await open();
    // What the service sent on each conversation socket, passed on to the page unchanged.
    const streams = [];
    await page.routeWebSocket(/session-stream/, (ws) => {
      const stream = { ws, received: [] };
      streams.push(stream);
      const server = ws.connectToServer();
      server.onMessage((message) => {
        stream.received.push(typeof message === 'string' ? JSON.parse(message) : null);
        ws.send(message);
      });
    });
    try {
      await ready(page);
      const title = 'Draft the evening segment, ask me about the tone first';
      await send(page, title);
      const card = page.getByTestId('question-card');
      await card.getByText('Warm', { exact: true }).click();
      await card.getByRole('button', { name: 'Send answer' }).click();
      await finished(page);
      const asked = streams.flatMap((s) => s.received).find((e) => e?.type === 'question_requested');

      await page.reload();
      await page.getByTestId('session-row').filter({ hasText: title }).click();
      const answers = page.getByTestId('user-message').filter({ hasText: /^Warm$/ });
      await answers.first().waitFor();
      await page.waitForFunction(() => !document.body.innerText.includes('Connecting…'));
      // The service confirms the stored answer once more; a notice after it shows it was read.
      const last = streams[streams.length - 1];
      last.ws.send(JSON.stringify({ type: 'question_answered', data: { text: 'Warm' }, item_id: asked.item_id }));
      last.ws.send(JSON.stringify({ type: 'session_notice', data: { text: 'Confirmation read' } }));
      await page.getByText('Confirmation read').waitFor();
      assert.equal(await answers.count(), 1);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('gives back guidance refused by the service when the refusal was lost and the guidance went out again', async () => {
    const { page, errors, close } = await open();
    // The first socket never passes on a refusal, as if the connection broke just before it.
    const streams = [];
    const refused = signal();
    await page.routeWebSocket(/session-stream/, (ws) => {
      const stream = { ws, server: ws.connectToServer() };
      streams.push(stream);
      const first = streams.length === 1;
      stream.server.onMessage((message) => {
        const event = typeof message === 'string' ? JSON.parse(message) : null;
        if (first && event?.type === 'input_rejected') refused.resolve(event);
        else ws.send(message);
      });
    });
    try {
      await ready(page);
      await send(page, 'Run a long round on the late bulletin');
      await page.getByTestId('round-progress').getByText('Collecting the facts').waitFor();
      const guidance = 'Please refuse this guidance and make it brief';
      await send(page, guidance);
      assert.equal((await refused.promise).data.code, 'STEERING_REJECTED');
      streams[0].server.close();
      streams[0].ws.close();
      await page.getByText('Guidance was not received. Your draft is retained; retry when ready.').waitFor();
      assert.equal(await page.getByRole('textbox', { name: 'Message' }).inputValue(), guidance);
      assert.deepEqual(errors.filter((e) => !/WebSocket/.test(e)), []);
    } finally {
      await close();
    }
  });

  it('sends a message written while the service was down once it is back, after the task was left and reopened', async () => {
    const { page, errors, close } = await open();
    try {
      const text = 'Draft the noon weather update while the service restarts';
      await sendWhileDown(page, text);
      const kinds = page.getByRole('group', { name: 'Conversation type' });
      await kinds.getByRole('button', { name: 'Chat' }).click();
      await kinds.getByRole('button', { name: 'Task' }).click();
      await stack.standIn.start();
      await finished(page);
      assert.equal(await page.getByTestId('user-message').filter({ hasText: text }).count(), 1);
      await page.getByTestId('session-row').filter({ hasText: text.slice(0, 20) }).waitFor();
      assert.deepEqual(errors.filter((e) => !/WebSocket|ERR_CONNECTION_REFUSED|Failed to load resource/.test(e)), []);
    } finally {
      await close();
    }
  });

  // A new task's message is sent while the service is down, and waits for it; the user looks at an
  // earlier task and presses "New task" before the service is back. The user gets an empty task,
  // and the task they sent is nowhere: not in Recent, never run, nothing leads back to it.
  it('sends a new task\'s message written while the service was down once it is back, after an earlier task was looked at and "New task" pressed', async () => {
    const { page, errors, close } = await open();
    try {
      const earlier = await earlierTaskThenNewTask(page);
      await stack.standIn.stop();
      await page.getByText('Connecting…').waitFor();
      const text = 'Draft the late weather update while the service restarts';
      await send(page, text);
      await page.getByTestId('user-message').filter({ hasText: text }).waitFor();
      await page.getByTestId('session-row').filter({ hasText: earlier.slice(0, 20) }).click();
      await page.getByTestId('user-message').filter({ hasText: text }).waitFor({ state: 'detached' });
      await page.locator('.sidebar').getByRole('button', { name: 'New task' }).first().click();
      await stack.standIn.start();
      const stopped = page.getByRole('heading', { name: 'Kelvanto stopped' });
      if (await stopped.isVisible()) await page.getByRole('button', { name: 'Try again' }).click();
      // Listed by the service (a row with its session actions), not only as the unsent task it was.
      await page.getByTestId('session-row').filter({ hasText: text.slice(0, 20) }).filter({ has: page.locator('.row-actions') }).waitFor({ timeout: 30_000 });
      assert.deepEqual(errors.filter((e) => !/WebSocket|ERR_CONNECTION_REFUSED|Failed to load resource/.test(e)), []);
    } finally {
      await close();
    }
  });

  // Two new tasks sent while the service is down, then an earlier task looked at: once the service
  // is back, both messages go out without either task being opened, and the service lists both.
  it('sends the messages of two new tasks written while the service was down without opening either', async () => {
    const { page, errors, close } = await open();
    const rows = page.getByTestId('session-row');
    const listed = (text) => rows.filter({ hasText: text.slice(0, 20) }).filter({ has: page.locator('.row-actions') });
    try {
      await ready(page);
      const earlier = 'Prepare the noon desk notes';
      await send(page, earlier);
      await finished(page);
      await listed(earlier).waitFor();
      await stack.standIn.stop();
      const texts = ['Draft the noon traffic note', 'Check the noon weather feed'];
      for (const text of texts) {
        await page.locator('.sidebar').getByRole('button', { name: 'New task' }).first().click();
        await page.getByRole('heading', { name: 'What shall we work on?' }).waitFor();
        await send(page, text);
        await page.getByTestId('user-message').filter({ hasText: text }).waitFor();
      }
      await listed(earlier).click();
      await page.locator('.row.active').filter({ hasText: earlier.slice(0, 20) }).waitFor();
      await stack.standIn.start();
      const stopped = page.getByRole('heading', { name: 'Kelvanto stopped' });
      if (await stopped.isVisible()) await page.getByRole('button', { name: 'Try again' }).click();
      for (const text of texts) await listed(text).waitFor({ timeout: 30_000 });
      // Neither was opened to send it (the restarted stand-in has forgotten the earlier task).
      assert.equal(await page.getByTestId('user-message').count(), 0);
      assert.deepEqual(errors.filter((e) => !/WebSocket|ERR_CONNECTION_REFUSED|Failed to load resource/.test(e)), []);
    } finally {
      await close();
    }
  });

  // A new task's message is sent while the service is down and waits for it, shown in the thread
  // as sent. The page is reloaded (the program closed and opened again) before the service is back.
  // Once it is back the message is nowhere: not in Recent, never sent, nothing leads back to it,
  // though a message the service acknowledged and then lost is kept across the same reload. Sound:
  // what waits to be sent is kept on this computer until the service has it, and goes out (or is
  // offered again) once it is back.
  it('keeps a new task\'s message written while the service was down across a reload, and sends it once the service is back', async () => {
    const { page, errors, close } = await open();
    const rows = page.getByTestId('session-row');
    try {
      const text = 'Draft the midnight weather update while the service restarts';
      await sendWhileDown(page, text);
      await page.getByTestId('user-message').filter({ hasText: text }).waitFor();
      await page.reload();
      await stack.standIn.start();
      const stopped = page.getByRole('heading', { name: 'Kelvanto stopped' });
      await page.getByRole('heading', { name: /What shall we work on\?|Kelvanto stopped/ }).waitFor({ timeout: 30_000 });
      if (await stopped.isVisible()) await page.getByRole('button', { name: 'Try again' }).click();
      await page.getByRole('heading', { name: 'What shall we work on?' }).waitFor({ timeout: 30_000 });
      // Sent by now and listed by the service, or at least a row that opens it.
      await rows.filter({ hasText: text.slice(0, 20) }).first().waitFor({ timeout: 15_000 });
      assert.deepEqual(errors.filter((e) => !/WebSocket|ERR_CONNECTION_REFUSED|Failed to load resource/.test(e)), []);
    } finally {
      await close();
    }
  });

  it('offers Remove on a recording whose upload a reload cut off, and then takes a new recording', async () => {
    const { page, errors, close } = await open();
    const uploads = '**/v1/media/sources?*';
    const held = signal();
    await page.route(uploads, (route) => held.resolve(route));
    try {
      await ready(page);
      const title = 'Prepare the recording desk notes';
      await send(page, title);
      await finished(page);
      await page.getByTestId('file-input').setInputFiles([audio('desk memo.m4a')]);
      await page.getByTestId('attachment-chip').filter({ hasText: 'desk memo.m4a' }).waitFor();
      await send(page, 'Summarise the desk memo');
      const route = await held.promise;
      await page.getByTestId('recording-card').getByText('Uploading recording…').waitFor();

      await page.reload();
      await route.abort().catch(() => undefined);
      await page.unroute(uploads);
      await page.getByTestId('session-row').filter({ hasText: title }).click();
      const stopped = page.getByTestId('recording-card').and(page.locator('[data-status="upload-stopped"]'));
      await stopped.getByText('The upload of this recording stopped. Remove it to send the recording again.').waitFor();
      await page.screenshot({ path: path.join(shots, 'conversation-recording-upload-stopped.png') });
      await stopped.getByRole('button', { name: 'Remove' }).click();
      await stopped.waitFor({ state: 'detached' });

      await page.getByTestId('file-input').setInputFiles([audio('second memo.m4a')]);
      await page.getByTestId('attachment-chip').filter({ hasText: 'second memo.m4a' }).waitFor();
      const instruction = 'Summarise the second memo';
      await send(page, instruction);
      await page.getByTestId('user-message').filter({ hasText: instruction }).waitFor({ timeout: 20000 });
      const listed = await stack.standIn.get('/v1/recording-messages');
      assert.deepEqual(listed.body.tasks.map((t) => t.text).filter((t) => t.startsWith('Summarise the')), [instruction]);
      assert.deepEqual(errors.filter((e) => !e.includes('net::ERR_FAILED')), []);
    } finally {
      await close();
    }
  });
});
