// A community plugin change goes on in the program whatever the page does: a page reloaded while
// one runs (its Reload button, a web process brought back) still learns that it is on its way.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { serviceScript, standin } from './lib/service-processes.mjs';
import { Session, programEnv, waitForFile } from './lib/webdriver.mjs';

let session;
let marks;
before(async () => {
  const env = programEnv();
  marks = path.join(env.KELVANTO_STATE_DIR, '..');
  // A change of a slow-* package waits for the test's word, and leaves a mark when it begins.
  env.KELVANTO_QVM_BIN = serviceScript(
    env,
    'qvm-waiting-change',
    `eval last=\\\${$#}
case "$1:$last" in plugin:@kelvanto/slow-*)
  : > '${marks}/begun-'"\${last##*/}"
  while [ ! -e '${marks}/go' ]; do sleep 0.05; done
  echo 'The plugin registry could not be reached.' >&2
  exit 1;;
esac
exec '${standin}' "$@"
`,
  );
  session = await Session.start({ env });
  await session.waitForHome();
  await session.openSettingsInEnglish();
});
after(async () => {
  if (marks) writeFileSync(path.join(marks, 'go'), '');
  if (session) await session.close();
});

const openPlugins = async () => {
  await session.click('[data-tab="plugins"]');
  await session.waitFor('return !!document.querySelector(arguments[0])', { args: ['[data-settings-tab="plugins"]'] });
};

test('a page reloaded during a plugin change says the change is on its way, not only that the program starts', async () => {
  await openPlugins();
  await session.type('[data-settings-tab="plugins"] input[aria-label="Package"]', '@kelvanto/slow-one@1.0.0');
  await session.click('[data-settings-tab="plugins"] form button[type="submit"]');
  await waitForFile(path.join(marks, 'begun-slow-one@1.0.0'), 30000);

  // The change has no time limit and its service is stopped meanwhile: a page reloaded now (its
  // Reload button, a web process brought back) must still say what is going on, and offer no
  // second change.
  await session.execute('location.reload()');
  let shown = '';
  for (const until = Date.now() + 20000; Date.now() < until; ) {
    shown = await session.execute('return document.body ? document.body.innerText : ""').catch(() => '');
    if (/plugin|插件/i.test(shown)) break;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  assert.match(shown, /plugin|插件/i, `after the reload the window said only: ${JSON.stringify(shown)}`);
});
