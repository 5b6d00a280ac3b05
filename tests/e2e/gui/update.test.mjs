// Updating the real program over the network. The program runs from an install tree of 140.0.0
// and asks a local HTTPS update server (its own test CA) for releases made by tools/kel-release
// with a key pair made here. Releases that do not verify are refused and 140.0.0 keeps running;
// the real 140.0.1 is downloaded incrementally through Settings → General, installed, and the
// program that comes back is 140.0.1.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, writeFileSync,
} from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { makeTree as makeInstallTree, openUpdatesCard } from './lib/install-tree.mjs';
import { belowReaper, startedBy } from './lib/service-processes.mjs';
import { Session, binary, freePort, programEnv, stopPid } from './lib/webdriver.mjs';

const makeTree = (dir, version) => makeInstallTree(dir, version, OLD);

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const buildBin = path.dirname(binary);
const OLD = '140.0.0';
const NEW = '140.0.1';
const BROKEN = '140.0.2';
const RELEASES = 'kelvanto/releases/qvm-media';
// Every installation of this build is a tester, whose channel starts as beta.
const CHANNEL = `${RELEASES}/beta`;
const assetName = (edition, version) => `${edition}-${version}-linux-x64.tar.gz`;
const assetPath = (version, edition = 'kelvanto-qvm-media') => `${CHANNEL}/v${version}-qvm/${assetName(edition, version)}`;
const FALLBACK_LINE = 'Kelvanto incremental download unavailable; using a signed full download.';

const work = mkdtempSync(path.join(process.env.KELVANTO_E2E_TMP, 'update-'));
const www = path.join(work, 'www');
const installDir = path.join(work, 'opt', 'kelvanto');
let server;
let serverUrl;
let program;
let programOutput = '';
let session;
let env;
let releases; // what kel-release wrote for each version, and a second key's signature

function run(command, args) {
  return execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// A key pair without a password, as the release side keeps it (never in the repository).
function makeKeyPair(name) {
  const pub = path.join(work, `${name}.pub`);
  const sec = path.join(work, `${name}.key`);
  run('minisign', ['-G', '-W', '-f', '-p', pub, '-s', sec]);
  return { pub, sec, base64: readFileSync(pub).toString('base64') };
}

function release(tree, version, key, out) {
  run(path.join(repo, 'tools/kel-release/kel-release'), [
    '--tree', tree, '--version', version, '--secret-key', key.sec, '--base-url', `${serverUrl}/${RELEASES}`,
    '--out', out, '--blockmap', path.join(buildBin, 'kel-blockmap'), '--notes', `Kelvanto ${version}`, '--channel', 'beta',
  ]);
  const manifest = JSON.parse(readFileSync(path.join(out, 'beta', 'latest.json'), 'utf8'));
  const file = path.join(out, 'beta', `v${version}-qvm`, assetName('kelvanto-qvm-media', version));
  return { manifest, asset: readFileSync(file), blockmap: readFileSync(`${file}.blockmap.json`), file };
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Puts a release of NEW on the server: the asset at `at`, its block map beside it, and a
// manifest naming them with `signature`.
function publish({ asset, blockmap, signature, version = NEW, at = assetPath(version) }) {
  const file = path.join(www, at);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, asset);
  writeFileSync(`${file}.blockmap.json`, blockmap);
  const url = `${serverUrl}/${at}`;
  const entry = { url, signature, blockmap: { url: `${url}.blockmap.json`, sha256: sha256(blockmap) } };
  const manifest = { version, notes: `Kelvanto ${version}`, platforms: { 'linux-x86_64': entry } };
  writeFileSync(path.join(www, CHANNEL, 'latest.json'), JSON.stringify(manifest));
}

async function serverGet(what) {
  // The server's certificate is from the test CA; node is told to trust it for these calls only.
  const { default: https } = await import('node:https');
  return new Promise((resolve, reject) => {
    https
      .get(`${serverUrl}${what}`, { ca: readFileSync(path.join(work, 'ca.pem')) }, (res) => {
        let body = '';
        res.on('data', (d) => (body += d));
        res.on('end', () => resolve(body));
      })
      .on('error', reject);
  });
}

async function takeServerLog() {
  return (await serverGet('/_log')).split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

function startServer() {
  return new Promise((resolve, reject) => {
    server = spawn('python3', [path.join(repo, 'tests/support/update-server/update_server.py'), '--root', www, '--ca-out',
      path.join(work, 'ca.pem')], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      const m = /^PORT (\d+)$/m.exec(out);
      if (m) resolve(Number(m[1]));
    });
    server.on('exit', (code) => reject(new Error(`the update server exited (${code})`)));
  });
}

// Attaches a driver to the program's remote inspector, waiting for it to listen.
async function attach(target, alive = () => program.exitCode === null) {
  const deadline = Date.now() + 60000;
  for (;;) {
    try {
      return await Session.attach(target, env);
    } catch (e) {
      if (Date.now() > deadline || !alive()) throw new Error(`could not attach to the program: ${e.message}\n${programOutput}`);
      await sleep(250);
    }
  }
}

const updatesButton = '[data-card="updates"] .actions button';
const buttonText = () => session.execute('return document.querySelector(arguments[0])?.textContent ?? null', [updatesButton]);

// Every label the update button shows, in order, from when the page was opened.
const WATCH_BUTTON = `
  window.__labels = [];
  new MutationObserver(() => {
    const text = document.querySelector(arguments[0])?.textContent;
    if (text && window.__labels[window.__labels.length - 1] !== text) window.__labels.push(text);
  }).observe(document.body, { subtree: true, childList: true, characterData: true });`;

// Clicks the update button and waits until, after changing, it shows `text`; answers the labels
// it showed meanwhile.
async function clickUpdateButton(text, timeoutMs = 90000) {
  await session.execute('window.__labels = []');
  await session.click(updatesButton);
  await session.waitFor('const l = window.__labels; return l.length > 1 && l[l.length - 1] === arguments[0]', {
    args: [text],
    timeoutMs,
  });
  return session.execute('return window.__labels');
}

// A fresh page: reloads and waits until the old document is gone.
async function reloadPage() {
  await session.execute('window.__beforeReload = true; location.reload()');
  await session.waitFor('return window.__beforeReload === undefined && document.readyState === "complete"');
}

// Settings → General, in English.
async function openSettings() {
  await openUpdatesCard(session);
  await session.execute(WATCH_BUTTON, [updatesButton]);
}

function treeState() {
  const parent = path.dirname(installDir);
  return {
    version: readFileSync(path.join(installDir, 'VERSION'), 'utf8').trim(),
    siblings: readdirSync(parent).sort(),
  };
}

before(async () => {
  const releaseKey = makeKeyPair('release');
  const strangerKey = makeKeyPair('stranger');
  mkdirSync(path.join(www, CHANNEL), { recursive: true });
  serverUrl = `https://127.0.0.1:${await startServer()}`;

  makeTree(installDir, OLD);
  const newTree = path.join(work, 'tree-new');
  makeTree(newTree, NEW);
  const old = release(installDir, OLD, releaseKey, path.join(work, 'release-old'));
  const fresh = release(newTree, NEW, releaseKey, path.join(work, 'release-new'));
  // A signature of the real asset by a key the program does not trust, naming the right version.
  const strangerSig = path.join(work, 'stranger.minisig');
  run('minisign', ['-S', '-s', strangerKey.sec, '-m', fresh.file, '-x', strangerSig, '-t', `version:${NEW}`]);
  releases = { old, fresh, strangerSignature: readFileSync(strangerSig).toString('base64'), releaseKey };

  env = programEnv();
  // The installer this tree came from, kept as an installed program keeps it for the next update.
  const cache = path.join(env.XDG_DATA_HOME, 'com.kelvanto.desktop.qvm.media', 'updater', 'bundle');
  mkdirSync(path.dirname(cache), { recursive: true });
  copyFileSync(old.file, cache);
  env.KELVANTO_TEST_UPDATE_MANIFEST_URL = `${serverUrl}/${RELEASES}/latest.json`;
  env.KELVANTO_TEST_UPDATE_PUBKEY = releaseKey.base64;
  env.KELVANTO_TEST_UPDATE_CA_FILE = path.join(work, 'ca.pem');
  const inspector = `127.0.0.1:${await freePort()}`;
  env.WEBKIT_INSPECTOR_SERVER = inspector;

  program = spawn(path.join(installDir, 'kelvanto-desktop'), [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  program.stdout.on('data', (d) => (programOutput += d));
  program.stderr.on('data', (d) => (programOutput += d));
  session = await attach(inspector);
  await openSettings();
});

// The process running the install path's program now, if any: after a rollback that is the
// guard's process, not the one this test started.
function runningProgram() {
  const exe = path.join(installDir, 'kelvanto-desktop');
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) === exe) return Number(pid);
    } catch {
      // gone, or not ours to read
    }
  }
  return null;
}
let restarted = null;

after(async () => {
  if (session) await session.close();
  if (program) await stopPid(program.pid);
  if (restarted) await stopPid(restarted);
  if (server) server.kill();
});

test('releases that do not verify are refused and 140.0.0 keeps running', async () => {
  const { old, fresh, strangerSignature } = releases;
  const signature = fresh.manifest.platforms['linux-x86_64'].signature;
  const before = treeState();
  assert.equal(before.version, OLD);

  // Another edition's asset, the real bytes otherwise: the check itself refuses it.
  publish({ asset: fresh.asset, blockmap: fresh.blockmap, signature, at: assetPath(NEW, 'kelvanto-qvm-studio') });
  await session.click(updatesButton);
  await session.waitFor("return /Couldn't check right now/.test(document.querySelector('[data-card=\"updates\"]').innerText)", {
    timeoutMs: 30000,
  });
  assert.deepEqual(await session.invoke('check_for_update'), { error: 'Update belongs to another edition or release channel' });

  // The real release is offered; the page shows it.
  publish({ asset: fresh.asset, blockmap: fresh.blockmap, signature });
  await clickUpdateButton('Download update');

  // A changed byte near the end lies in a block the program must fetch: the rebuilt asset does
  // not match its block map, the program falls back to the full download, whose signature fails.
  const tampered = Buffer.from(fresh.asset);
  tampered[tampered.length - 100] ^= 0x40;
  const cases = [
    ['a tampered asset', { asset: tampered, blockmap: fresh.blockmap, signature }, 'signature verification failed'],
    ['a signature by another key', { asset: fresh.asset, blockmap: fresh.blockmap, signature: strangerSignature },
      'the signature was made with a different key'],
    // 140.0.0's own signed asset served as 140.0.1: every block is in the cache, but the
    // signature names the older version.
    ['a replayed older release', { asset: old.asset, blockmap: old.blockmap, signature: old.manifest.platforms['linux-x86_64'].signature },
      `the update signature does not name version ${NEW}`],
  ];
  for (const [what, files, refusal] of cases) {
    publish(files);
    const outputBefore = programOutput.length;
    // The page's own control: the download is refused and offered again.
    await clickUpdateButton('Retry update');
    // What the page's install button would get, with the refusal's text. Each failed incremental
    // attempt ends in the signed full download, which refuses the release too.
    assert.deepEqual(await session.invoke('install_update'), { error: refusal }, what);
    assert.ok(programOutput.slice(outputBefore).includes(FALLBACK_LINE), `${what}: ${programOutput.slice(outputBefore)}`);
    assert.deepEqual(treeState(), before, `${what}: nothing installed`);
    assert.deepEqual(await session.invoke('plugin:app|version'), { ok: OLD }, what);
  }
  assert.equal(program.exitCode, null, 'the program kept running');
  assert.ok(startedBy(program.pid).some((p) => belowReaper(p, installDir)), 'the service runs below the reaper the install tree ships');
  // The service was never stopped for a release that did not verify.
  assert.equal(readFileSync(`/proc/${program.pid}/cmdline`, 'latin1').split('\0')[0], path.join(installDir, 'kelvanto-desktop'));
});

test('140.0.1 is downloaded incrementally, installed, and the program comes back as 140.0.1', async () => {
  const { fresh } = releases;
  publish({ asset: fresh.asset, blockmap: fresh.blockmap, signature: fresh.manifest.platforms['linux-x86_64'].signature });
  // A fresh page state: the check first, then the download the page offers.
  await reloadPage();
  await openSettings();
  assert.equal(await buttonText(), 'Check for updates');
  await takeServerLog();
  const outputBefore = programOutput.length;
  await clickUpdateButton('Download update');
  // Each range pauses halfway, so the progress is on screen long enough to be seen however
  // fast the transfer would otherwise be.
  await serverGet('/_fault?name=slow&on=range');
  const labels = await clickUpdateButton('Restart to update');
  await serverGet('/_fault');

  // The page showed the download's progress before it was ready.
  assert.ok(labels.some((l) => /^\d+%$/.test(l) || l === 'Verifying update…'), JSON.stringify(labels));
  assert.ok(!programOutput.slice(outputBefore).includes(FALLBACK_LINE), programOutput.slice(outputBefore));
  const log = await takeServerLog();
  const assetRequests = log.filter((e) => e.path === `/${assetPath(NEW)}`);
  assert.ok(assetRequests.length > 0 && assetRequests.every((e) => e.range), JSON.stringify(assetRequests));
  const fetched = assetRequests.reduce((sum, e) => sum + e.bytes, 0);
  const share = fetched / fresh.asset.length;
  console.log(`update: fetched ${fetched} of ${fresh.asset.length} bytes of the asset (${(share * 100).toFixed(1)} %) in ${assetRequests.length} ranges`);
  assert.ok(share < 0.25, `fetched ${share} of the asset`);

  // Install: the program stops its service, swaps the tree and starts 140.0.1 in its place.
  const old = session;
  await session.click(updatesButton);
  // The swap first; the running image then shows the tree under its ".update-previous" name until the
  // process has started the new program in its place.
  // While the new program starts, the process briefly has no image (execve from a thread other
  // than the first one waits for that one to end): that is "not yet", not an error.
  const exe = () => {
    try {
      return readlinkSync(`/proc/${program.pid}/exe`);
    } catch (e) {
      if (e.code === 'ENOENT') return null;
      throw e;
    }
  };
  const deadline = Date.now() + 60000;
  while (treeState().version !== NEW || exe() !== path.join(installDir, 'kelvanto-desktop')) {
    assert.ok(Date.now() < deadline && program.exitCode === null, `the program was not replaced\n${programOutput}`);
    await sleep(100);
  }
  session = null;
  await old.detach();
  session = await attach(env.WEBKIT_INSPECTOR_SERVER);
  await session.waitForHome();
  assert.deepEqual(await session.invoke('plugin:app|version'), { ok: NEW });
  assert.equal(program.exitCode, null, 'the same process, now running 140.0.1');
  // Nothing newer is offered now, the previous tree is gone once 140.0.1 started, and the new
  // asset is kept for the next incremental update.
  assert.deepEqual(await session.invoke('check_for_update'), { ok: null });
  const parent = readdirSync(path.dirname(installDir));
  assert.deepEqual(parent, ['kelvanto']);
  const cache = path.join(env.XDG_DATA_HOME, 'com.kelvanto.desktop.qvm.media', 'updater', 'bundle');
  assert.ok(existsSync(cache) && readFileSync(cache).equals(fresh.asset), 'the new asset is kept');
});

test('a new version that ends at once is rolled back, and the page tells why', async () => {
  // 140.0.2, signed like any release, whose program ends as soon as it starts.
  const broken = path.join(work, 'tree-broken');
  mkdirSync(broken, { recursive: true });
  writeFileSync(path.join(broken, 'kelvanto-desktop'), '#!/bin/sh\nexit 3\n', { mode: 0o755 });
  writeFileSync(path.join(broken, 'VERSION'), `${BROKEN}\n`);
  const rel = release(broken, BROKEN, releases.releaseKey, path.join(work, 'release-broken'));
  publish({ asset: rel.asset, blockmap: rel.blockmap, signature: rel.manifest.platforms['linux-x86_64'].signature, version: BROKEN });

  await reloadPage();
  await openSettings();
  await clickUpdateButton('Download update');
  await clickUpdateButton('Restart to update');
  const old = session;
  await session.click(updatesButton);
  // The process that installed ends with the new program; the guard puts 140.0.1 back and starts it.
  const deadline = Date.now() + 60000;
  while (program.exitCode === null || (restarted = runningProgram()) === null) {
    assert.ok(Date.now() < deadline, `no rollback\n${programOutput}`);
    await sleep(100);
  }
  session = null;
  await old.detach().catch(() => {});
  session = await attach(env.WEBKIT_INSPECTOR_SERVER, () => existsSync(`/proc/${restarted}`));
  await openSettings();
  await session.waitFor("return !!document.querySelector('[data-card=\"updates\"] [role=\"alert\"]')");
  assert.equal(
    await session.execute("return document.querySelector('[data-card=\"updates\"] [role=\"alert\"]').textContent"),
    'Update installation failed: the new version ended before it confirmed its start',
  );
  assert.deepEqual(await session.invoke('plugin:app|version'), { ok: NEW });
  assert.deepEqual(treeState(), { version: NEW, siblings: ['kelvanto'] });
  assert.ok(programOutput.includes(`Kelvanto ${BROKEN} never confirmed its start; version ${NEW} was put back`), programOutput);
});
