// Steps the conversation view's page tests share: opening the page on the suite's stand-in,
// waiting for the task home, sending a message and waiting for the answer to finish.
import { openPage } from './harness.mjs';

export async function send(page, text, label = 'Message', button = 'Send') {
  await page.getByRole('textbox', { name: label }).fill(text);
  await page.getByRole('button', { name: button, exact: true }).click();
}

export async function finished(page) {
  await page.getByTestId('assistant-message').last().and(page.locator('[data-streaming="false"]')).waitFor();
}

export async function ready(page) {
  await page.goto(page.__origin);
  await page.getByRole('heading', { name: /What shall we work on\?|我们要做什么？/ }).waitFor();
  await page.waitForFunction(() => !document.body.innerText.includes('Connecting…') && !document.body.innerText.includes('正在连接'));
}

// The page opened against the stack of serviceForSuite, remembering where to go back to.
export async function openOn(stack, options) {
  const opened = await openPage(stack.server, stack.standIn, options);
  opened.page.__origin = stack.server.origin;
  return opened;
}

// An earlier task sent and answered, listed in Recent, then a new task opened: answers the earlier
// task's text.
export async function earlierTaskThenNewTask(page, earlier = 'Prepare the morning desk notes') {
  await ready(page);
  await send(page, earlier);
  await finished(page);
  await page.getByTestId('session-row').filter({ hasText: earlier.slice(0, 20) }).waitFor();
  await page.locator('.sidebar').getByRole('button', { name: 'New task' }).first().click();
  await page.getByRole('heading', { name: 'What shall we work on?' }).waitFor();
  return earlier;
}
