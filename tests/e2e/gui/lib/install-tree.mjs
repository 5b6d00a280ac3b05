// An install tree of the built program, as a release ships it, and the updates card of the
// program run from it, for the tests of updates and their repair.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, lstatSync, mkdirSync, readFileSync, readdirSync, readlinkSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { binary } from './webdriver.mjs';

const buildBin = path.dirname(binary);

function run(command, args) {
  return execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

const CARRIER = 'libkelvanto-page-carrier.so';
// The helper programs that ship beside the program: the keeper of its service's process group
// and the reaper above the service. Without them it still runs, but reaps and ends less.
export const HELPERS = ['kelvanto-group-keeper', 'kelvanto-child-reaper'];
// An install tree: the program, the keeper of its service's process group and the reaper above the service, its page carrier, its speech engine and the stand-in service
// stripped as a release ships them, and VERSION. Another version differs from the built one only in the version the program carries.
export function makeTree(dir, version, builtVersion = '140.0.0') {
  mkdirSync(path.join(dir, 'sidecar'), { recursive: true });
  mkdirSync(path.join(dir, 'web-extensions'), { recursive: true });
  run('strip', ['-o', path.join(dir, 'kelvanto-desktop'), binary]);
  for (const name of HELPERS) run('strip', ['-o', path.join(dir, name), path.join(buildBin, name)]);
  run('strip', ['-o', path.join(dir, 'web-extensions', CARRIER), path.join(buildBin, 'web-extensions', CARRIER)]);
  run('strip', ['-o', path.join(dir, 'sidecar', 'qvm'), path.join(buildBin, 'sidecar', 'qvm')]);
  cpSync(path.join(buildBin, 'sidecar', 'workflows'), path.join(dir, 'sidecar', 'workflows'), { recursive: true });
  mkdirSync(path.join(dir, 'speech'), { recursive: true });
  for (const name of readdirSync(path.join(buildBin, 'speech'))) {
    // The libraries' version links are kept as links.
    const from = path.join(buildBin, 'speech', name);
    if (lstatSync(from).isSymbolicLink()) symlinkSync(readlinkSync(from), path.join(dir, 'speech', name));
    else run('strip', ['-o', path.join(dir, 'speech', name), from]);
  }
  writeFileSync(path.join(dir, 'VERSION'), `${version}\n`);
  if (version === builtVersion) return;
  const exe = path.join(dir, 'kelvanto-desktop');
  const bytes = readFileSync(exe);
  const from = Buffer.from(builtVersion);
  let replaced = 0;
  for (let at = bytes.indexOf(from); at >= 0; at = bytes.indexOf(from, at + from.length)) {
    Buffer.from(version).copy(bytes, at);
    replaced++;
  }
  assert.ok(replaced > 0, 'the program names its version');
  writeFileSync(exe, bytes);
}


// Settings → General in English, once its updates card shows its control.
export async function openUpdatesCard(session) {
  await session.waitForHome();
  await session.click('.account-row');
  await session.click('.menu button[role="menuitem"]:nth-of-type(2)');
  await session.waitFor("return !!document.querySelector('[data-card=\"language\"]')");
  await session.click('[data-card="language"] .segmented button:nth-of-type(2)');
  await session.waitFor("return !!document.querySelector('[data-card=\"updates\"] .actions button')");
}
