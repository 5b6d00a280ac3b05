// A small WebDriver client over fetch for WebKitWebDriver, and the program it drives: the
// driver starts the real kelvanto-desktop (KELVANTO_WEBVIEW_AUTOMATION=1 makes its views
// automatable) and the session's first window is the main webview.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const binary = required('KELVANTO_E2E_BIN');
export const xwin = required('KELVANTO_E2E_XWIN');
export const APP_ORIGIN = 'kelvanto://localhost';
export const PRODUCT_NAME = '岚禾电视台智能助手';

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the tests through tests/e2e/run-gui-tests`);
  return value;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Folders of its own for one test: state, runtime (the single-instance socket), XDG homes.
export function programEnv() {
  const root = mkdtempSync(path.join(required('KELVANTO_E2E_TMP'), 'case-'));
  const dirs = {
    KELVANTO_STATE_DIR: path.join(root, 'state'),
    XDG_RUNTIME_DIR: path.join(root, 'runtime'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    HOME: path.join(root, 'home'),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  return { ...process.env, ...dirs, KELVANTO_WEBVIEW_AUTOMATION: '1', NO_AT_BRIDGE: '1' };
}

async function request(method, url, body, signal) {
  const response = await fetch(url, {
    method,
    signal,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await response.json();
  if (!response.ok) {
    const error = new Error(`${method} ${url}: ${json.value?.error}: ${json.value?.message}`);
    error.webdriver = json.value;
    throw error;
  }
  return json.value;
}

export class Session {
  static async start({ env = programEnv(), args = [] } = {}) {
    return Session.open([], { 'webkitgtk:browserOptions': { binary, args } }, env);
  }

  // A session with a program the test started itself, whose remote inspector listens at
  // `target` ("127.0.0.1:port", the program's WEBKIT_INSPECTOR_SERVER): the driver does not own
  // that program, so it outlives the session (and may replace itself, as an update does).
  static attach(target, env) {
    return Session.open([`--target=${target}`], {}, env);
  }

  static async open(driverArgs, capabilities, env) {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`, ...driverArgs], { env, stdio: ['ignore', 'inherit', 'inherit'] });
    const base = `http://127.0.0.1:${port}`;
    for (let i = 0; ; i++) {
      try {
        await request('GET', `${base}/status`);
        break;
      } catch (e) {
        if (i > 200 || driver.exitCode !== null) {
          driver.kill('SIGKILL');
          throw new Error(`WebKitWebDriver did not start: ${e.message}`);
        }
        await sleep(50);
      }
    }
    let created;
    try {
      created = await request('POST', `${base}/session`, { capabilities: { alwaysMatch: capabilities } });
    } catch (e) {
      await stop(driver);
      throw e;
    }
    return new Session(driver, `${base}/session/${created.sessionId}`, env);
  }

  constructor(driver, url, env) {
    this.driver = driver;
    this.url = url;
    this.env = env;
  }

  execute(script, args = []) {
    return request('POST', `${this.url}/execute/sync`, { script, args });
  }

  // `script` ends by calling `done(value)`.
  executeAsync(script, args = []) {
    return request('POST', `${this.url}/execute/async`, {
      script: `var done = arguments[arguments.length - 1];\n${script}`,
      args,
    });
  }

  // Resolves with {ok: value} or {error: text} of one bridge call.
  invoke(name, args = {}) {
    return this.executeAsync(
      `window.__KELVANTO_BRIDGE__.invoke(arguments[0], arguments[1]).then(
         function (v) { done({ ok: v === undefined ? null : v }); },
         function (e) { done({ error: e }); });`,
      [name, args],
    );
  }

  async waitFor(script, { timeoutMs = 20000, args = [] } = {}) {
    const deadline = Date.now() + timeoutMs;
    let last;
    while (Date.now() < deadline) {
      last = await this.execute(script, args).catch((e) => e.message);
      if (last === true) return;
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${script} (last answer: ${JSON.stringify(last)})`);
  }

  // The first element matching a CSS selector, as the driver's reference to it.
  find(selector) {
    return request('POST', `${this.url}/element`, { using: 'css selector', value: selector }).then(
      (reference) => Object.values(reference)[0],
    );
  }

  // Typed as key presses, so the page sees the same events as from a keyboard.
  async type(selector, text) {
    await request('POST', `${this.url}/element/${await this.find(selector)}/value`, { text });
  }

  // Empties a text field (typing adds to what it holds).
  async clear(selector) {
    await request('POST', `${this.url}/element/${await this.find(selector)}/clear`, {});
  }

  async click(selector) {
    await request('POST', `${this.url}/element/${await this.find(selector)}/click`, {});
  }

  // Clicks the first enabled button whose text is `text` (or whose accessible label is, for an
  // icon button), inside the first element matching `scope`; waits until there is one.
  clickButton(text, scope = 'body', { timeoutMs = 30000 } = {}) {
    return this.waitFor(
      `const root = document.querySelector(arguments[1]);
       const button = root && [...root.querySelectorAll('button')].find(
         (b) => (b.textContent.trim() === arguments[0] || b.getAttribute('aria-label') === arguments[0]) && !b.disabled);
       if (!button) return false;
       button.click();
       return true;`,
      { args: [text, scope], timeoutMs },
    );
  }

  // The page has started against the program's local service and shows its home view; its own
  // start-up calls (the tray's locale among them) are made by then.
  // The home shown, not only present: a failure or booting screen covers a frame kept hidden.
  waitForHome() {
    return this.waitFor("return !!document.querySelector('.conversation .home') && (document.querySelector('.composer textarea')?.getClientRects().length ?? 0) > 0", {
      timeoutMs: 60000,
    });
  }

  // Settings from the account menu (its second entry), its texts switched to English.
  async openSettingsInEnglish() {
    await this.click('.account-row');
    await this.click('.menu button[role="menuitem"]:nth-of-type(2)');
    await this.waitFor("return !!document.querySelector('[data-settings-tab=\"appearance\"] [data-card=\"language\"]')");
    await this.click('[data-card="language"] .segmented button:nth-of-type(2)');
  }

  windowHandles() {
    return request('GET', `${this.url}/window/handles`);
  }

  newWindow() {
    return request('POST', `${this.url}/window/new`, { type: 'window' });
  }

  switchTo(handle) {
    return request('POST', `${this.url}/window`, { handle });
  }

  async close() {
    const programs = childrenOf(this.driver.pid);
    await request('DELETE', this.url, undefined, AbortSignal.timeout(20000)).catch(() => {});
    await stop(this.driver);
    // The driver ends the program it started, but when it is stopped before it gets to that the
    // program would live on and hold the test runner's output open.
    for (const pid of programs) await stopPid(pid);
  }

  // Stops the driver of an attached session whose program went away (or is to live on).
  async detach() {
    await stop(this.driver);
  }
}

export function alive(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'latin1'));
  } catch {
    return false;
  }
}

// A thread can end between the listing and its read: only that thread's children are missed
// (it has none), not the process's.
export function childrenOf(pid) {
  let tasks;
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return [];
  }
  return tasks.flatMap((task) => {
    try {
      return readFileSync(`/proc/${pid}/task/${task}/children`, 'latin1').split(' ').filter(Boolean).map(Number);
    } catch {
      return [];
    }
  });
}

// The processes below `pid`, children first.
export const descendantsOf = (pid) => childrenOf(pid).flatMap((c) => [c, ...descendantsOf(c)]);

// What a process runs: its first argument, or '' once it is gone.
export function commandOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0')[0];
  } catch {
    return '';
  }
}

// Whether a web process has loaded the program's page carrier: the main page's have.
export function carriesPage(pid) {
  try {
    return readFileSync(`/proc/${pid}/maps`, 'latin1').includes('libkelvanto-page-carrier.so');
  } catch {
    return false;
  }
}

// How long a process has run, in ms; Infinity once it is gone.
function ageMs(pid) {
  try {
    const fields = readFileSync(`/proc/${pid}/stat`, 'latin1').split(') ')[1].split(' ');
    const uptime = Number(readFileSync('/proc/uptime', 'latin1').split(' ')[0]);
    return (uptime - Number(fields[19]) / 100) * 1000;
  } catch {
    return Infinity;
  }
}

// Kills web processes once each has run a second: one killed before it has told the program who
// it is takes the web engine, and the whole program, down with it (a launch that failed).
export async function killWebProcesses(pids) {
  for (let attempt = 0; attempt < 50 && pids.some((p) => ageMs(p) < 1000); attempt += 1) await sleep(50);
  for (const p of pids) {
    try {
      process.kill(p, 'SIGKILL');
    } catch {
      // gone already
    }
  }
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(timer);
}

// Stops a process: TERM, then KILL.
export async function stopPid(pid) {
  for (const [signal, waitMs] of [['SIGTERM', 5000], ['SIGKILL', 5000]]) {
    if (!alive(pid)) return;
    if (process.env.KELVANTO_E2E_DEBUG) console.error(`close: ${pid} outlived the driver, ${signal}`);
    try {
      process.kill(pid, signal);
    } catch {
      return;
    }
    const deadline = Date.now() + waitMs;
    while (alive(pid) && Date.now() < deadline) await sleep(50);
  }
}

export async function waitForFile(file, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (!existsSync(file)) {
    if (Date.now() > deadline) throw new Error(`${file} did not appear`);
    await sleep(100);
  }
}

// The X window of the main window, through the small Xlib helper: "viewable", "unmapped" or
// "missing"; `close` sends the window manager's close request.
export function xwinState(title = PRODUCT_NAME) {
  return spawnSync(xwin, ['state', title], { encoding: 'utf8' }).stdout.trim();
}

export function xwinClose(title = PRODUCT_NAME) {
  const r = spawnSync(xwin, ['close', title], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`xwin close failed: ${r.stderr}`);
}

// The X id of a shown window transient for the main window (a dialog it opened), or null.
export function xwinDialog(title = PRODUCT_NAME) {
  const id = spawnSync(xwin, ['dialog', title], { encoding: 'utf8' }).stdout.trim();
  return id === 'missing' || id === '' ? null : id;
}

// Closes that dialog the way a window manager's close button does.
export function xwinCloseDialog(title = PRODUCT_NAME) {
  const r = spawnSync(xwin, ['close-dialog', title], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`xwin close-dialog failed: ${r.stderr}`);
}

// Waits until a dialog is shown over the main window and gives its id; with `shown: false`,
// until none is.
export async function waitForDialog({ shown = true, title = PRODUCT_NAME, timeoutMs = 10000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const id = xwinDialog(title);
    if (Boolean(id) === shown) return id;
    await sleep(100);
  }
  throw new Error(shown ? 'no dialog opened over the main window' : 'the dialog over the main window stayed');
}

// Real key presses into one window through xdotool (XTEST): the window gets the input focus
// first, as a window manager would give it. Each step is `['key', 'Escape']` or `['type', text]`.
export function xKeys(window, ...steps) {
  const run = (args) => execFileSync('xdotool', args, { encoding: 'utf8' });
  run(['windowfocus', '--sync', window]);
  for (const [kind, value] of steps) run([kind, '--clearmodifiers', value]);
}

// Answers the save dialog the program opened with `target` (its folder is made first) and
// waits until the dialog has closed.
export async function answerSaveDialog(target) {
  mkdirSync(path.dirname(target), { recursive: true });
  const dialog = await waitForDialog();
  xKeys(dialog, ['key', 'ctrl+a'], ['type', target], ['key', 'Return']);
  await waitForDialog({ shown: false });
}

// Colours and spread of a picture, through ImageMagick.
export function pictureStats(file) {
  const [colors, deviation] = execFileSync('/usr/bin/identify', ['-format', '%k %[fx:standard_deviation]', file], {
    encoding: 'utf8',
  }).split(' ');
  return { colors: Number(colors), deviation: Number(deviation) };
}

// Takes pictures of the whole X screen into `file` until one is more than a flat picture (the
// page paints in steps, background first); gives the last one's stats.
export async function paintedScreen(file, { tries = 60 } = {}) {
  let stats;
  for (let i = 0; i < tries; i++) {
    execFileSync('/usr/bin/import', ['-window', 'root', file]);
    stats = pictureStats(file);
    if (notBlank(stats)) break;
    await sleep(250);
  }
  return stats;
}

// The window's picture as the X server shows it. WebKit's own screenshot waits for a composited
// frame, and where there is no GPU the program's view is painted without compositing.
export function windowPicture(title = PRODUCT_NAME) {
  const id = spawnSync(xwin, ['window', title], { encoding: 'utf8' }).stdout.trim();
  if (!/^\d+$/.test(id)) throw new Error(`no window titled ${title}`);
  return execFileSync('/usr/bin/import', ['-window', id, 'png:-'], { maxBuffer: 64 << 20 });
}

export function notBlank(stats) {
  return stats.colors > 16 && stats.deviation > 0.05;
}

export async function waitForXState(want, title = PRODUCT_NAME, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  let state;
  while (Date.now() < deadline) {
    state = xwinState(title);
    if (state === want) return;
    await sleep(100);
  }
  throw new Error(`the window stayed ${state}, expected ${want}`);
}

// The program started on `env` and shown, its page's bridge ready; with its process id.
export async function startProgram(env) {
  const session = await Session.start({ env });
  await session.waitFor("return document.readyState === 'complete' && !!window.__KELVANTO_BRIDGE__");
  await waitForXState('viewable');
  const program = descendantsOf(session.driver.pid).find((p) => commandOf(p) === binary);
  return { session, program };
}
