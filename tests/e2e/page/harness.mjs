// What the page tests run against: the real stand-in service on a free loopback port with a
// temporary home, the built page served locally, and Debian's Chromium driven by playwright-core.
//
// The page server also forwards the service's paths (/v1/, /kelvanto/, /ws/) to the stand-in,
// presenting the app's origin as the desktop's webview would; the page therefore talks to one
// origin, and a test can cut the conversation socket the way a network drop would.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { createReadStream, existsSync, mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../../..');
export const pageDir = path.join(repo, 'apps/kelvanto-desktop');
const require = createRequire(path.join(pageDir, 'package.json'));
const { chromium } = require('playwright-core');

export const APP_ORIGIN = 'kelvanto://localhost';
const SERVICE_PREFIXES = ['/v1/', '/kelvanto/', '/ws/'];
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.woff': 'font/woff', '.svg': 'image/svg+xml', '.png': 'image/png' };

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

async function waitForPort(port, ms) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => {
        socket.destroy();
        resolve(true);
      });
      socket.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`nothing listens on port ${port} after ${ms} ms`);
}

export class StandIn {
  constructor(buildDir, port) {
    this.binary = path.join(buildDir, 'bin/sidecar/qvm');
    if (!existsSync(this.binary)) throw new Error(`the stand-in service is not built: ${this.binary}`);
    this.port = port;
    this.token = randomBytes(32).toString('hex');
    this.home = mkdtempSync(path.join(tmpdir(), 'kelvanto-page-home-'));
    this.child = null;
  }

  async start() {
    this.child = spawn(this.binary, ['--profile', 'kelvanto', '--no-open', '--host', '127.0.0.1', '--port', String(this.port)], {
      env: { ...process.env, KELVANTO_API_TOKEN: this.token, QVM_HOME: this.home },
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    const exited = new Promise((_, reject) => this.child.once('exit', (code) => reject(new Error(`the stand-in exited with ${code}`))));
    await Promise.race([waitForPort(this.port, 10_000), exited]);
  }

  async stop() {
    const child = this.child;
    this.child = null;
    if (!child || child.exitCode !== null) return;
    await new Promise((resolve) => {
      child.once('exit', resolve);
      child.kill('SIGTERM');
    });
  }

  // `headers` beside the token: the user header, to read what one account holds.
  async get(pathname, headers = {}) {
    const response = await fetch(`http://127.0.0.1:${this.port}${pathname}`, { headers: { 'X-Kelvanto-Token': this.token, ...headers } });
    return { status: response.status, body: await response.json() };
  }

  // Switches the service's misbehaviours for tests (see the stand-in's media-faults), such as
  // {slowOrders: ms}: every paid order answered that late and listed later still.
  async faults(body) {
    const answer = await fetch(`http://127.0.0.1:${this.port}/v1/standin/media-faults`, {
      method: 'POST',
      headers: { 'X-Kelvanto-Token': this.token, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    if (answer.status !== 200) throw new Error(`the stand-in refused the faults ${JSON.stringify(body)}: ${answer.status}`);
  }

  cleanup() {
    rmSync(this.home, { recursive: true, force: true });
  }
}

// Presses a paid button that may be waiting, against a service that answers late: a disabled one
// takes no click, and a picker or a confirmation it opens is answered (`file` given to a picker).
export async function pressAgain(page, name, { file = null } = {}) {
  const chooser = (c) => void c.setFiles(file);
  if (file) page.once('filechooser', chooser);
  await page.getByRole('button', { name }).first().click({ force: true, timeout: 5_000 });
  const dialog = page.getByRole('dialog', { name: 'Credit confirmation' });
  if (await dialog.isVisible()) await dialog.getByRole('button', { name: 'Confirm and start' }).click();
  if (file) page.off('filechooser', chooser);
}

// The first request to `url` (of `method`, when given) reaches the service, and its answer is lost
// on the way back (the connection reset).
export async function loseFirstAnswer(page, url, method = null) {
  let lost = false;
  await page.route(url, async (route) => {
    if (lost || (method !== null && route.request().method() !== method)) return route.continue();
    lost = true;
    await route.fetch();
    await route.abort('connectionreset');
  });
}

// Presses `button` once it takes clicks again (after a failure it shows), then waits until what a
// service slowed by `slowOrders` of `slowMs` made by then is listed.
export async function pressWhenEnabledThenWaitListed(page, button, slowMs) {
  for (let tries = 0; await button.isDisabled(); tries += 1) {
    if (tries >= 100) throw new Error('the button stayed disabled');
    await page.waitForTimeout(100);
  }
  await button.click();
  const pressed = Date.now();
  await page.waitForTimeout(Math.max(0, pressed + 2 * slowMs + 500 - Date.now()));
}

export class PageServer {
  constructor(distDir, servicePort) {
    this.dist = distDir;
    this.servicePort = servicePort;
    this.tunnels = new Set();
    this.upgrades = [];
    this.dropArmed = false;
  }

  async start() {
    this.server = http.createServer((req, res) => this.onRequest(req, res));
    this.server.on('upgrade', (req, socket, head) => this.onUpgrade(req, socket, head));
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.port = this.server.address().port;
    this.origin = `http://127.0.0.1:${this.port}`;
  }

  serviceHeaders(headers) {
    const out = { ...headers, host: `127.0.0.1:${this.servicePort}` };
    if (out.origin) out.origin = APP_ORIGIN;
    return out;
  }

  onRequest(req, res) {
    if (SERVICE_PREFIXES.some((p) => req.url.startsWith(p))) {
      const upstream = http.request(
        { host: '127.0.0.1', port: this.servicePort, method: req.method, path: req.url, headers: this.serviceHeaders(req.headers) },
        (answer) => {
          res.writeHead(answer.statusCode, answer.headers);
          answer.pipe(res);
        },
      );
      upstream.on('error', () => {
        res.destroy();
      });
      req.pipe(upstream);
      return;
    }
    const pathname = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = path.join(this.dist, pathname);
    if (!file.startsWith(this.dist) || !existsSync(file) || statSync(file).isDirectory()) file = path.join(this.dist, 'index.html');
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(res);
  }

  onUpgrade(req, client, head) {
    this.upgrades.push(req.url);
    const upstream = net.connect(this.servicePort, '127.0.0.1', () => {
      const headers = this.serviceHeaders(req.headers);
      const lines = [`${req.method} ${req.url} HTTP/1.1`, ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`), '', ''];
      upstream.write(lines.join('\r\n'));
      if (head.length > 0) upstream.write(head);
      upstream.pipe(client);
      client.on('data', (chunk) => {
        upstream.write(chunk);
        if (this.dropArmed && req.url.startsWith('/kelvanto/v1/session-stream')) {
          // The frame reaches the service, but its answer never reaches the page.
          this.dropArmed = false;
          upstream.unpipe(client);
          upstream.end();
          client.destroy();
        }
      });
    });
    const pair = { client, upstream };
    this.tunnels.add(pair);
    const close = () => {
      this.tunnels.delete(pair);
      client.destroy();
      upstream.destroy();
    };
    client.on('error', close);
    upstream.on('error', close);
    client.on('close', close);
  }

  // Cuts the conversation socket right after the page's next frame is forwarded.
  dropAfterNextFrame() {
    this.dropArmed = true;
  }

  async stop() {
    for (const { client, upstream } of this.tunnels) {
      client.destroy();
      upstream.destroy();
    }
    await new Promise((resolve) => this.server.close(resolve));
  }
}

// Debian's Chromium without the browser's own interface (package chromium-headless-shell): the
// same engine, at less than half the processor time of the whole browser run headless.
export const HEADLESS_CHROMIUM = '/usr/bin/chromium-headless-shell';
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

// A browser with a fresh profile, and the desktop's globals set before any page script runs.
// `update`: the release the bridge's update check offers from the start (none when null). The page's
// `window.__bridgeUpdate` holds it and `failure`, the sentence a download is then rejected with;
// a test changes either at any time.
export async function openPage(server, standIn, { locale = null, bridge = true, update = null } = {}) {
  const profile = mkdtempSync(path.join(tmpdir(), 'kelvanto-page-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: HEADLESS_CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1360, height: 900 },
    locale: 'en-US',
  });
  const ws = server.origin.replace(/^http/, 'ws');
  await context.addInitScript(
    ({ http, ws, token, locale, bridge, update }) => {
      window.__KELVANTO_HTTP__ = http;
      window.__KELVANTO_WS__ = ws;
      window.__KELVANTO_API_TOKEN__ = token;
      window.__KELVANTO_PLATFORM__ = 'linux';
      window.__KELVANTO_STARTUP_BRAND__ = null;
      // Embedded pages (the sandboxed contract workspace) have no storage of their own to set.
      if (locale && window === window.top) localStorage.setItem('kelvanto:locale:v1', locale);
      if (bridge) {
        // A recording stand-in for the desktop's bridge: the native side is not under test here.
        window.__bridgeCalls = [];
        window.__bridgeUpdate = { offer: update, failure: null };
        window.__KELVANTO_BRIDGE__ = {
          invoke: async (name, args) => {
            window.__bridgeCalls.push({ name, args });
            if (name === 'get_startup_diagnostics') throw 'diagnostics unavailable in this test';
            if (name === 'get_update_channel') return { channel: 'stable', active_channel: 'stable', can_switch: false };
            if (name === 'check_for_update') return window.__bridgeUpdate.offer;
            if (name === 'download_update' && window.__bridgeUpdate.failure !== null) throw window.__bridgeUpdate.failure;
            return null;
          },
          event: { listen: async () => () => undefined },
        };
      }
    },
    { http: server.origin, ws, token: standIn.token, locale, bridge, update },
  );
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  return {
    page,
    errors,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the focused file input's chooser from the keyboard and returns it. Enter, not Space: Space
// opens the chooser on key-up, and the browser shows a chooser only within 5 s of the key-down, a
// gap a busy machine can exceed between the two halves of one press. Enter opens it at once, so
// the browser must be told to hand choosers over first: the listener asks at once, and a round
// trip to the page (a frame long) lets that request reach the browser before the key. If no
// chooser comes, the failure names what had focus and what the browser said.
export async function chooserByKeyboard(page, { timeout = 60_000 } = {}) {
  const said = [];
  const listen = (message) => said.push(message.text());
  let take;
  const opened = new Promise((resolve) => { take = resolve; });
  page.on('filechooser', take);
  page.on('console', listen);
  let timer;
  try {
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve(0))));
    await page.keyboard.press('Enter');
    const late = new Promise((resolve) => { timer = setTimeout(resolve, timeout, null); });
    const chooser = await Promise.race([opened, late]);
    if (chooser) return chooser;
    const focused = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 300) ?? 'nothing').catch(() => 'unknown');
    throw new Error(`no file chooser opened within ${timeout} ms\nfocused: ${focused}\nconsole: ${said.join(' | ')}`);
  } finally {
    clearTimeout(timer);
    page.off('filechooser', take);
    page.off('console', listen);
  }
}

export const buildDir = path.resolve(process.env.KELVANTO_BUILD_DIR ?? path.join(repo, 'build'));
export const dist = path.join(pageDir, 'dist');
export const shots = process.env.KELVANTO_SCREENSHOTS ?? path.join(repo, 'docs/screenshots');

// The stand-in with its stored automations (none when not given) and the page server in front of
// it, for the suite it is called in: started before its tests, stopped and cleaned after them.
// The answer's fields are filled once the suite has started.
export function serviceForSuite({ automations = null, files = {} } = {}) {
  const stack = { standIn: null, server: null };
  before(async () => {
    stack.standIn = new StandIn(buildDir, await freePort());
    // Files of the service's home folder the suite starts from, as JSON values by name.
    const home = { ...files, ...(automations ? { 'automations.json': { tasks: automations } } : {}) };
    if (Object.keys(home).length > 0) mkdirSync(path.join(stack.standIn.home, 'kelvanto'), { recursive: true });
    for (const [name, value] of Object.entries(home)) {
      writeFileSync(path.join(stack.standIn.home, 'kelvanto', name), JSON.stringify(value));
    }
    await stack.standIn.start();
    stack.server = new PageServer(dist, stack.standIn.port);
    await stack.server.start();
  });
  after(async () => {
    await stack.server?.stop();
    await stack.standIn?.stop();
    stack.standIn?.cleanup();
  });
  return stack;
}
