// A community plugin change is the program's, not the Plugins tab's: in the real program, with a
// plugin manager that waits for the test, leaving Settings → Plugins for another tab and coming
// back while the change runs finds it still on its way (no second change can be started), and
// the change's refusal is shown there when the manager ends.
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { serviceScript, standin } from './lib/service-processes.mjs';
import { Session, programEnv, waitForFile } from './lib/webdriver.mjs';

let session;
let marks;
before(async () => {
  const env = programEnv();
  marks = path.join(env.KELVANTO_STATE_DIR, '..');
  // A change of a slow-* package waits for the test's word, then is refused with a reason.
  env.KELVANTO_QVM_BIN = serviceScript(
    env,
    'qvm-waiting-change',
    `eval last=\\\${$#}
case "$1:$last" in plugin:@kelvanto/slow-*)
  : > '${marks}/begun'
  while [ ! -e '${marks}/go' ]; do sleep 0.05; done
  echo 'The plugin registry could not be reached.' >&2
  exit 1;;
esac
exec '${standin}' "$@"
`,
  );
  session = await Session.start({ env });
  await session.waitForHome();
  // The texts below are the English ones.
  await session.openSettingsInEnglish();
});
after(async () => {
  if (marks) writeFileSync(path.join(marks, 'go'), '');
  if (session) await session.close();
});

const showTab = async (tab) => {
  await session.click(`[data-tab="${tab}"]`);
  await session.waitFor('return !!document.querySelector(arguments[0])', { args: [`[data-settings-tab="${tab}"]`] });
};
const installButtonDisabled = () =>
  session.execute(
    "var b = Array.from(document.querySelectorAll('[data-settings-tab=\"plugins\"] form button[type=\"submit\"]'))[0]; return b ? b.disabled : null;",
  );

test('leaving the Plugins tab during a change and coming back finds it on its way, then shows how it ended', async () => {
  await showTab('plugins');
  await session.type('[data-settings-tab="plugins"] input[aria-label="Package"]', '@kelvanto/slow-one@1.0.0');
  await session.click('[data-settings-tab="plugins"] form button[type="submit"]');
  await waitForFile(path.join(marks, 'begun'), 30000);

  await showTab('appearance');
  await showTab('plugins');
  // Still on its way: nothing offers a second change.
  await session.type('[data-settings-tab="plugins"] input[aria-label="Package"]', '@kelvanto/other@1.0.0');
  assert.equal(await installButtonDisabled(), true);
  const removeOrInstall = await session.execute(
    "return Array.from(document.querySelectorAll('[data-settings-tab=\"plugins\"] [data-plugin] button')).filter(function (b) { return !b.disabled; }).length;",
  );
  assert.equal(removeOrInstall, 0);

  writeFileSync(path.join(marks, 'go'), '');
  await session.waitFor(
    "var a = document.querySelector('[data-settings-tab=\"plugins\"] [role=\"alert\"]'); return !!a && a.textContent === 'The plugin registry could not be reached.';",
    { timeoutMs: 60000 },
  );
  assert.equal(await installButtonDisabled(), false);
});

test('a page reloaded during a plugin change says the change is on its way, not only that the program starts', async () => {
  rmSync(path.join(marks, 'begun'), { force: true });
  rmSync(path.join(marks, 'go'), { force: true });
  await showTab('plugins');
  // The field still holds what the test above typed during its change.
  await session.clear('[data-settings-tab="plugins"] input[aria-label="Package"]');
  await session.type('[data-settings-tab="plugins"] input[aria-label="Package"]', '@kelvanto/slow-two@1.0.0');
  await session.click('[data-settings-tab="plugins"] form button[type="submit"]');
  await waitForFile(path.join(marks, 'begun'), 30000);

  // The change has no time limit and the service is stopped meanwhile: a page reloaded now (its
  // Reload button, a web process brought back) must still say what is going on.
  await session.execute('location.reload()');
  let shown = '';
  for (const until = Date.now() + 20000; Date.now() < until; ) {
    shown = await session.execute('return document.body ? document.body.innerText : ""').catch(() => '');
    if (/plugin|插件/i.test(shown)) break;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  assert.match(shown, /plugin|插件/i, `after the reload the window said only: ${JSON.stringify(shown)}`);
});
