// What the page-script tests run against: the compiled scripts, the platform fixtures on a
// loopback port, and Debian's Chromium driven by playwright-core with the page clock set to a
// fixed moment.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, beforeEach, describe } from 'node:test';
import { CHROMIUM_ARGS, HEADLESS_CHROMIUM, pageDir } from '../page/harness.mjs';
import { DAY_MS, daysBefore, midnight } from './fixtures/reader-cases.mjs';
import { HOSTS, PlatformFixtures } from './fixtures/server.mjs';

const require = createRequire(path.join(pageDir, 'package.json'));
const { chromium } = require('playwright-core');

// 2026-03-31 16:30 UTC is 2026-04-01 00:30 in Shanghai: today there is already April while the
// UTC date is still the last day of March.
export const NOW = Date.UTC(2026, 2, 31, 16, 30);
export const WEEK = daysBefore(NOW, 7);
export { DAY_MS, midnight };

export const SLOT = '__kelvantoAnalyticsSync';
export const CLEANUP = 'delete window.__kelvantoAnalyticsSync; true';

const scriptsDir = process.env.KELVANTO_PAGE_SCRIPTS;
if (!scriptsDir) throw new Error('KELVANTO_PAGE_SCRIPTS names no folder of compiled page scripts');

export function script(name) {
  return readFileSync(path.join(scriptsDir, `${name}.js`), 'utf8');
}

// The evaluated text of a creator reader, as the program wraps it.
export function creatorScript(name, days) {
  return `(${script(name)})(${days})`;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class ScriptBrowser {
  async start() {
    this.fixtures = new PlatformFixtures();
    await this.fixtures.start();
    this.browser = await chromium.launch({ executablePath: HEADLESS_CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  }

  async stop() {
    await this.browser?.close();
    await this.fixtures?.stop();
  }

  // Opens an address on a platform host in a fresh context whose clock starts at `time`.
  async open(url, { time = NOW } = {}) {
    const context = await this.browser.newContext();
    // Platform hosts reach the fixtures; nothing else leaves the browser.
    await context.route('**/*', (route) =>
      new URL(route.request().url()).hostname in HOSTS ? this.#forward(route) : route.abort(),
    );
    await context.clock.install({ time });
    const page = await context.newPage();
    await page.goto(url);
    return new PlatformPage(context, page);
  }

  // Opens a page, hands it to `use` and closes it whatever happens.
  async withPage(url, use, options) {
    const page = await this.open(url, options);
    try {
      return await use(page);
    } finally {
      await page.close();
    }
  }

  async #forward(route) {
    const request = route.request();
    const url = new URL(request.url());
    const headers = { ...request.headers(), 'x-fixture-host': url.host };
    for (const name of ['host', 'content-length', 'connection']) delete headers[name];
    try {
      const response = await fetch(this.fixtures.origin + url.pathname + url.search, {
        method: request.method(),
        headers,
        body: request.postDataBuffer() ?? undefined,
      });
      const body = Buffer.from(await response.arrayBuffer());
      const answered = Object.fromEntries(response.headers);
      for (const name of ['content-length', 'content-encoding', 'transfer-encoding', 'connection']) delete answered[name];
      await route.fulfill({ status: response.status, headers: answered, body });
    } catch {
      await route.abort().catch(() => {});
    }
  }
}

export class PlatformPage {
  constructor(context, page) {
    this.context = context;
    this.page = page;
  }

  close() {
    return this.context.close();
  }

  run(text) {
    return this.page.evaluate(text);
  }

  // Evaluates the script about as the program polls it, until the answer is no longer "running"
  // in a read phase (a read under way) or the tries run out.
  async poll(text, tries = 1500) {
    let answer;
    for (let attempt = 0; attempt < tries; attempt += 1) {
      answer = await this.run(text);
      if (answer.status !== 'running') return answer;
      await sleep(10);
    }
    return answer;
  }

  // Evaluates the script once and follows the object it answered (the reader's state) until it
  // is no longer running; a "login" removes the state from the slot, so polls would start anew.
  async watch(text, tries = 1500) {
    let answer = await this.page.evaluate(`window.__watched = ${text}; window.__watched`);
    for (let attempt = 0; attempt < tries && answer.status === 'running'; attempt += 1) {
      await sleep(10);
      answer = await this.page.evaluate(() => window.__watched);
    }
    return answer;
  }

  // Polls until the read reaches `phase` and has an outstanding request.
  async waitForPhase(text, phase) {
    for (let attempt = 0; attempt < 400; attempt += 1) {
      const answer = await this.run(text);
      if (answer.phase === phase || answer.status !== 'running') return answer;
      await sleep(10);
    }
    throw new Error(`the read never reached ${phase}`);
  }

  slot() {
    return this.page.evaluate((name) => (name in window ? window[name] : 'absent'), SLOT);
  }

  advance(ms) {
    return this.page.clock.fastForward(ms);
  }
}

// A suite of script tests: one browser and one fixture server for the suite, and before each test
// fresh answers and pages, with the platform page `page` ({host, title, body}) when one is given.
export function scriptSuite(title, page, body) {
  describe(title, () => {
    const browser = new ScriptBrowser();
    before(() => browser.start());
    after(() => browser.stop());
    beforeEach(() => {
      browser.fixtures.reset();
      if (page) browser.fixtures.page(page.host, page);
    });
    body(browser);
  });
}

// A failed read: its status, phase and the fields the failing request carried. "login" removes
// the state, so the next poll starts a new read; any other failure is answered again.
export async function assertFailed(page, answer, expected, text) {
  assert.equal(answer.status, expected.status);
  assert.equal(answer.phase, expected.phase);
  for (const field of ['httpStatus', 'responseCode', 'formatReason']) assert.equal(answer[field], expected[field], field);
  assert.equal('snapshot' in answer, false);
  if (expected.status === 'login') {
    assert.equal(await page.slot(), 'absent');
    assert.equal((await page.run(text)).phase, 'profile');
  } else {
    assert.deepEqual(await page.run(text), answer);
  }
}

// A request that never ends fails the read once its timer of `ms` has run, and not before.
export async function assertTimesOut(browser, url, text, phase, ms) {
  await browser.withPage(url, async (page) => {
    assert.equal((await page.waitForPhase(text, phase)).status, 'running');
    // The phase may hold earlier requests: wait until the one that never ends has been sent.
    for (let attempt = 0; attempt < 400 && browser.fixtures.held.size === 0; attempt += 1) await sleep(10);
    assert.equal(browser.fixtures.held.size, 1);
    // The page's clock also runs in real time, and a loaded machine can take a second or two
    // from the request to here: check a few seconds before the limit, not just one.
    await page.advance(ms - 4000);
    assert.deepEqual(await page.run(text), { status: 'running', phase });
    await page.advance(4001);
    assert.deepEqual(await page.poll(text), { status: 'sync_failed', phase });
  });
}
