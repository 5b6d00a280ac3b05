// Projects and the Knowledge Base in the real program: a project's material and output folders
// chosen in the real folder dialog and saved after the service checked them, the output folder
// handed to the system opener, and a knowledge original saved through the real save dialog.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Session, answerSaveDialog, programEnv, waitForDialog, waitForFile, xKeys } from './lib/webdriver.mjs';

let session;
let openerLog;
before(async () => {
  // A stand-in for the system opener, first on PATH: it writes down what it was asked to open.
  const env = programEnv();
  const bin = path.join(env.HOME, 'bin');
  openerLog = path.join(env.HOME, 'opened.txt');
  mkdirSync(bin, { recursive: true });
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${openerLog}'\n`);
  chmodSync(path.join(bin, 'xdg-open'), 0o755);
  session = await Session.start({ env: { ...env, PATH: `${bin}:${env.PATH}` } });
  await session.waitForHome();
});
after(async () => session && (await session.close()));

// Types a folder into the folder dialog the page opened ("/" opens its location bar; the closing
// "/" names the folder itself).
async function chooseFolder(folder) {
  const dialog = await waitForDialog();
  xKeys(dialog, ['key', 'slash'], ['type', `${folder.slice(1)}/`], ['key', 'Return']);
  await waitForDialog({ shown: false });
}

const shows = (selector, text) =>
  session.waitFor('const e = document.querySelector(arguments[0]); return !!e && e.textContent.includes(arguments[1]);', { args: [selector, text] });

test('a project takes its folders from the folder dialog and opens its output folder', async () => {
  const materials = path.join(session.env.HOME, 'Election night', 'research');
  const output = path.join(session.env.HOME, 'Election night outputs');
  mkdirSync(materials, { recursive: true });
  mkdirSync(output, { recursive: true });
  writeFileSync(path.join(materials, 'candidates.md'), '# Candidates\n');

  await session.click('[data-testid="sidebar-projects"] .icon-btn[aria-label="Projects"]');
  await session.waitFor('return !!document.querySelector(\'.projects-view input[aria-label="Project name"]\')');
  await session.type('.projects-view input[aria-label="Project name"]', 'Election night');
  await session.click('.projects-view .project-create button[type="submit"]');
  await shows('.projects-view', 'Project default rules');

  await session.clickButton('Choose material folder', '.project-settings');
  await chooseFolder(materials);
  await session.waitFor('return !!document.querySelector(`.project-settings li[data-path="${CSS.escape(arguments[0])}"]`)', { args: [materials] });

  await session.clickButton('Choose output folder', '.project-settings');
  await chooseFolder(output);
  await session.waitFor("return document.querySelector('.project-settings input[aria-label=\"Output directory (optional)\"]').value === arguments[0]", { args: [output] });

  await session.clickButton('Save', '.project-settings');
  await shows('.project-settings [role="status"]', 'Project settings saved.');
  await shows(`.project-settings li[data-path="${materials}"]`, 'Available');

  assert.equal(existsSync(openerLog), false);
  await session.clickButton('Open output folder', '.project-settings');
  await waitForFile(openerLog);
  assert.equal(readFileSync(openerLog, 'utf8'), `${output}\n`);
});

test('a knowledge original is saved where the save dialog says, byte for byte', async () => {
  await session.clickButton('Knowledge Base', '.sidebar');
  await session.waitFor('return !!document.querySelector(\'.knowledge-view [data-scope="kb-station-style"]\')');
  await session.click('.knowledge-view [data-scope="kb-station-style"]');
  await session.clickButton('Download style-guide.md', '.knowledge-view');

  const target = path.join(session.env.HOME, 'Style', 'station style.md');
  await answerSaveDialog(target);
  await waitForFile(target);
  assert.equal(readFileSync(target, 'utf8'), '# Style guide\n\nProgramme titles are set in book title marks.\n');
});

// The page's origin is not the service's in the real window: the upload's own header must pass
// the engine's cross-origin check before the file reaches the service.
const UPLOAD = '.knowledge-view input[type="file"][aria-label="Upload documents"]';

test('a document chosen for upload reaches a knowledge base and is listed', async () => {
  const file = path.join(session.env.HOME, 'Rundowns', 'evening rundown.md');
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, '# Evening rundown\n\nWeather, then the council vote.\n');

  await session.clickButton('Knowledge Base', '.sidebar');
  await session.waitFor('return !!document.querySelector(\'.knowledge-view [data-scope="kb-station-style"]\')');
  await session.click('.knowledge-view [data-scope="kb-station-style"]');
  // A window driven by WebDriver answers a file input's chooser itself, from the files the driver
  // hands the input: the standard way to choose a file there.
  await session.waitFor('return !!document.querySelector(arguments[0])', { args: [UPLOAD] });
  await session.type(UPLOAD, file);

  const listed = () => session.execute("return [...document.querySelectorAll('.knowledge-view .knowledge-doc')].map((d) => d.textContent).join('\\n')");
  await session.waitFor("return [...document.querySelectorAll('.knowledge-view .knowledge-doc')].some((d) => d.textContent.includes('evening rundown.md')) || !!document.querySelector('.knowledge-view [role=\"alert\"]')");
  assert.match(await listed(), /evening rundown\.md/);
  const failure = await session.execute("return document.querySelector('.knowledge-view [role=\"alert\"]')?.textContent ?? ''");
  assert.equal(failure, '');
});

// A document stored under a name the desktop's file names refuse (a colon) is saved under the name
// the save dialog offers, with the colon replaced: the dialog's own name field is kept, only the
// folder is typed before it.
test('a knowledge document whose name holds a colon is saved under the name the dialog offers', async () => {
  const file = path.join(session.env.HOME, 'Rundowns', 'Rundown 21:00.md');
  const body = '# Rundown 21:00\n\nHeadlines, weather, sport.\n';
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, body);

  await session.clickButton('Knowledge Base', '.sidebar');
  await session.waitFor('return !!document.querySelector(\'.knowledge-view [data-scope="kb-station-style"]\')');
  await session.click('.knowledge-view [data-scope="kb-station-style"]');
  await session.waitFor('return !!document.querySelector(arguments[0])', { args: [UPLOAD] });
  await session.type(UPLOAD, file);
  await session.clickButton('Download Rundown 21:00.md', '.knowledge-view');

  const folder = path.join(session.env.HOME, 'Saved rundowns');
  mkdirSync(folder, { recursive: true });
  const dialog = await waitForDialog();
  xKeys(dialog, ['key', 'Home'], ['type', `${folder}/`], ['key', 'Return']);
  await waitForDialog({ shown: false });
  const saved = path.join(folder, 'Rundown 21_00.md');
  await waitForFile(saved);
  assert.equal(readFileSync(saved, 'utf8'), body);
  const failure = await session.execute("return document.querySelector('.knowledge-view [role=\"status\"]')?.textContent ?? ''");
  assert.doesNotMatch(failure, /原文件类型或名称无效|invalid/i);
});
