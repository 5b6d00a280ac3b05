// The page's folder picker opens a real GTK dialog over the main window: cancelling it answers
// null, and a folder typed into it comes back as its path.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Session, waitForDialog, waitForXState, xKeys, xwinCloseDialog } from './lib/webdriver.mjs';

let session;
before(async () => {
  session = await Session.start();
  await session.waitFor("return document.readyState === 'complete' && !!window.__KELVANTO_BRIDGE__");
  await waitForXState('viewable');
});
after(async () => session && (await session.close()));

// Asks for a folder, lets `answer` work the dialog that opens, and gives the page's result.
async function pickFolder(answer) {
  const picked = session.invoke('pick_folder');
  picked.catch(() => {}); // awaited below, unless no dialog came
  answer(await waitForDialog());
  const result = await picked;
  await waitForDialog({ shown: false });
  return result;
}

test('cancelling the folder dialog answers null', async () => {
  for (const [name, answer] of [
    ['the Escape key', (dialog) => xKeys(dialog, ['key', 'Escape'])],
    ['closing its window', () => xwinCloseDialog()],
    ['its Cancel button, by keyboard', (dialog) => xKeys(dialog, ['key', 'alt+c'])],
  ]) {
    assert.deepEqual(await pickFolder(answer), { ok: null }, name);
  }
});

test('a folder typed into the dialog comes back as its path', async () => {
  const folder = path.join(session.env.HOME, 'Broadcast projects', 'evening news');
  mkdirSync(folder, { recursive: true });
  // A sibling whose name starts the same: the location bar's completion must not pick it.
  mkdirSync(`${folder} archive`);
  // "/" opens the dialog's location bar in its browsing mode, whatever view it opened in. The
  // closing "/" names the folder itself, so the answer does not wait on the dialog's listing of
  // its parent.
  const typeFolder = (dialog) => xKeys(dialog, ['key', 'slash'], ['type', `${folder.slice(1)}/`], ['key', 'Return']);
  // On a busy machine the dialog, still setting itself up, can reset its location bar while the
  // keys arrive, and it answers a path that is not there. Only such an answer is tried again.
  let result = await pickFolder(typeFolder);
  for (let retry = 0; retry < 2 && typeof result.ok === 'string' && result.ok !== folder && !existsSync(result.ok); retry += 1) {
    console.log(`the dialog lost keys (it answered ${result.ok}); typing again`);
    result = await pickFolder(typeFolder);
  }
  assert.deepEqual(result, { ok: folder });
});
