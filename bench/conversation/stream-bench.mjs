// See run-stream-bench. The stored rounds are read back by the page as the conversation opens
// (the page's read of the stored messages is answered with them ahead of what the stand-in
// stored); the answer measured is the stand-in's own, streamed piece by piece over its socket.
import { PageServer, StandIn, buildDir, dist, freePort, openPage } from '../../tests/e2e/page/harness.mjs';
import { finished, ready, send } from '../../tests/e2e/page/conversation-steps.mjs';

const runs = Number(process.argv[2] ?? 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// A stored round as a model writes them: a question and a formatted answer (list, table, code).
function storedRounds(count) {
  const messages = [];
  for (let i = 1; i <= count; i += 1) {
    messages.push({ role: 'user', text: `Draft item ${i} of the evening bulletin`, request_id: `seed-${i}` });
    messages.push({
      role: 'assistant',
      request_id: `seed-${i}`,
      text: `Here is item **${i}**.\n\n1. **Facts** — confirm figures with the desk.\n2. **Copy** — short sentences.\n3. **Review** — tone and timing.\n\n| Step | Owner | Time |\n|---|---|---|\n| Facts | Desk | 10 min |\n| Draft | Writer | 20 min |\n\nSee \`notes/item-${i}.md\` and [the rundown](https://example.invalid/${i}).`,
    });
  }
  return messages;
}

async function measure(server, standIn, rounds, run) {
  const opened = await openPage(server, standIn);
  const { page } = opened;
  page.__origin = server.origin;
  let roundEnded = () => undefined;
  page.on('websocket', (ws) => {
    if (!ws.url().includes('/session-stream')) return;
    ws.on('framereceived', ({ payload }) => {
      if (typeof payload === 'string' && payload.includes('"turn_done"')) roundEnded();
    });
  });
  try {
    await ready(page);
    const title = `Bench thread ${rounds} run ${run}`;
    await send(page, title);
    await finished(page);
    if (rounds > 1) {
      const seeded = storedRounds(rounds - 1);
      await page.route(/\/v1\/sessions\/[^/]+\/messages(\?|$)/, async (route) => {
        const answer = await route.fetch();
        const body = await answer.json();
        await route.fulfill({ response: answer, json: { ...body, messages: [...seeded, ...(body.messages ?? [])] } });
      });
    }
    await page.reload();
    await page.getByTestId('session-row').filter({ hasText: title }).click();
    await page.getByTestId('assistant-message').nth(rounds - 1).waitFor({ timeout: 60_000 });
    await page.waitForFunction(() => !document.body.innerText.includes('Connecting…'));
    await page.waitForTimeout(500);
    // Nothing polls the page while the answer streams (a locator scanning the thread would be
    // measured too): the message is typed first and sent with Enter, and the round's end is seen
    // on the socket from outside the page.
    await page.getByRole('textbox', { name: 'Message' }).fill('Draft the closing headlines');
    const ended = new Promise((resolve) => (roundEnded = resolve));
    await page.evaluate(() => {
      window.__longTasks = [];
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) window.__longTasks.push(entry.duration);
      }).observe({ type: 'longtask' });
    });
    const started = Date.now();
    await page.keyboard.press('Enter');
    await ended;
    const streamedMs = Date.now() - started;
    // Long tasks of the answer's last pieces are reported once the page has painted them.
    await page.waitForTimeout(300);
    const tasks = await page.evaluate(() => window.__longTasks);
    await finished(page);
    const count = await page.getByTestId('assistant-message').count();
    if (count !== rounds + 1) throw new Error(`expected ${rounds + 1} answers in the thread, found ${count}`);
    return { total: tasks.reduce((a, b) => a + b, 0), longest: Math.max(0, ...tasks), count: tasks.length, streamedMs };
  } finally {
    await opened.close();
  }
}

const standIn = new StandIn(buildDir, await freePort());
await standIn.start();
const server = new PageServer(dist, standIn.port);
await server.start();
try {
  for (const rounds of [1, 400]) {
    const results = [];
    for (let run = 1; run <= runs; run += 1) results.push(await measure(server, standIn, rounds, run));
    const m = (key) => Math.round(median(results.map((r) => r[key])));
    console.log(
      `stream into ${String(rounds).padStart(3)}-round thread: long tasks ${m('total')} ms in total, longest ${m('longest')} ms, ${m('count')} tasks; answer streamed in ${m('streamedMs')} ms (median of ${runs})`,
    );
  }
} finally {
  await server.stop();
  await standIn.stop();
  standIn.cleanup();
}
