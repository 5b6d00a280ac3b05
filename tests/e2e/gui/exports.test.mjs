// Results leaving the page and videos coming back into it, in the real program: a video
// artifact read from the service the program started arrives as an ArrayBuffer with the
// service's bytes, through the page carrier where its length is declared and through the app
// scheme where it is not; one declared over 512 MiB is refused; a chunked export goes through the real
// save dialog to the chosen path, an aborted one leaves no temporary file, and a write that
// fails leaves the file that was there whole.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';

import { Session, binary, commandOf, descendantsOf, waitForDialog, waitForXState, xKeys } from './lib/webdriver.mjs';

const UUID = '5d6c1a2e-8f3b-4c7d-9e0f-112233445566';
const MIB = 1024 * 1024;

let session;
let home;
before(async () => {
  session = await Session.start();
  home = path.join(session.env.KELVANTO_STATE_DIR, 'harness');
  await session.waitFor("return document.readyState === 'complete' && !!window.__KELVANTO_BRIDGE__");
  await waitForXState('viewable');
  // The page has reached the service the program started.
  await session.waitForHome();
});
after(async () => session && (await session.close()));

// The stand-in's generated artifact: an MP4 file-type box, then a fixed pattern.
function artifactBytes(size) {
  const box = [0, 0, 0, 24, 0x66, 0x74, 0x79, 0x70, 0x69, 0x73, 0x6f, 0x6d, 0, 0, 2, 0, 0x69, 0x73, 0x6f, 0x6d, 0x6d, 0x70, 0x34, 0x31];
  const out = Buffer.alloc(size);
  for (let i = 0; i < size; i++) out[i] = i < box.length ? box[i] : (i * 7 + Math.floor(i / 8192)) & 0xff;
  return out;
}

function describeArtifact(description) {
  mkdirSync(path.join(home, 'artifacts'), { recursive: true });
  writeFileSync(path.join(home, 'artifacts', `${UUID}.json`), JSON.stringify(description));
}

// Reads the artifact in the page; answers what the page saw.
function readInPage(maxBytes = null) {
  return session.executeAsync(
    `window.__KELVANTO_BRIDGE__.invoke('read_video_artifact', { path: arguments[0], identity: '', maxBytes: arguments[1] }).then(
       function (b) {
         if (!(b instanceof ArrayBuffer)) return done({ error: 'not an ArrayBuffer' });
         crypto.subtle.digest('SHA-256', b).then(function (d) {
           done({ size: b.byteLength, sha256: Array.from(new Uint8Array(d)).map(function (x) { return x.toString(16).padStart(2, '0'); }).join('') });
         });
       },
       function (e) { done({ error: e }); });`,
    [`/v1/drama/assets/${UUID}`, maxBytes],
  );
}

// Counts the raw answers the bridge fetches from the app scheme (the carrier's fallback) from
// now on; answers whether a page script can see the carrier itself.
function watchFallback() {
  return session.execute(
    `var fetchFirst = window.fetch;
     window.__rawFetches = 0;
     window.fetch = function (url) {
       if (String(url).indexOf('__kelvanto_raw') >= 0) window.__rawFetches++;
       return fetchFirst.apply(this, arguments);
     };
     return typeof window.__KELVANTO_CARRIER__;`,
  );
}
const rawFetches = () => session.execute('return window.__rawFetches;');

test('a video artifact reaches the page as its bytes; one declared over 512 MiB does not', async () => {
  assert.equal(await watchFallback(), 'undefined');
  describeArtifact({ size: 3 * MIB + 17 });
  const want = createHash('sha256').update(artifactBytes(3 * MIB + 17)).digest('hex');
  assert.deepEqual(await readInPage(), { size: 3 * MIB + 17, sha256: want });
  // It came through the page carrier, not the app scheme.
  assert.equal(await rawFetches(), 0);
  // Refused after its bytes went (no file-type box at its start): the page gets the sentence,
  // and the next read is whole again.
  describeArtifact({ size: 2 * MIB, ftyp: false });
  assert.deepEqual(await readInPage(), { error: 'Could not load this local video. Please reload the result.' });
  describeArtifact({ size: MIB + 5 });
  const again = createHash('sha256').update(artifactBytes(MIB + 5)).digest('hex');
  assert.deepEqual(await readInPage(), { size: MIB + 5, sha256: again });
  // Without a declared length the bytes are held and fetched from the app scheme, whole.
  describeArtifact({ size: 70000, declared: 'none' });
  const held = createHash('sha256').update(artifactBytes(70000)).digest('hex');
  assert.deepEqual(await readInPage(), { size: 70000, sha256: held });
  assert.equal(await rawFetches(), 1);
  // Only 64 bytes exist behind a length of 512 MiB + 1: the declared length alone refuses it.
  describeArtifact({ size: 64, declared: 512 * MIB + 1 });
  assert.deepEqual(await readInPage(), { error: 'This result exceeds the selected file size limit.' });
  describeArtifact({ size: 100, content_type: 'application/octet-stream' });
  assert.deepEqual(await readInPage(), { error: 'Could not load this local video. Please reload the result.' });
});

// Large reads, each arriving past a collection of the page's garbage, while the page holds an
// earlier one and two more are filled side by side: every one is the service's bytes.
test('large video artifacts read one after another and side by side each arrive whole', async () => {
  const size = 80 * MIB + 3;
  const ids = ['5d6c1a2e-8f3b-4c7d-9e0f-000000000001', '5d6c1a2e-8f3b-4c7d-9e0f-000000000002', '5d6c1a2e-8f3b-4c7d-9e0f-000000000003'];
  mkdirSync(path.join(home, 'artifacts'), { recursive: true });
  for (const id of ids) writeFileSync(path.join(home, 'artifacts', `${id}.json`), JSON.stringify({ size }));
  const want = createHash('sha256').update(artifactBytes(size)).digest('hex');
  const seen = await session.executeAsync(
    `var read = function (id) {
       return window.__KELVANTO_BRIDGE__.invoke('read_video_artifact', { path: '/v1/drama/assets/' + id, identity: '', maxBytes: null });
     };
     var digest = function (b) {
       return crypto.subtle.digest('SHA-256', b).then(function (d) {
         return { size: b.byteLength, sha256: Array.from(new Uint8Array(d)).map(function (x) { return x.toString(16).padStart(2, '0'); }).join('') };
       });
     };
     var ids = arguments[0];
     read(ids[0]).then(function (kept) {
       return Promise.all([read(ids[1]), read(ids[2])]).then(function (pair) { return [kept].concat(pair); });
     }).then(function (all) { return Promise.all(all.map(digest)); }).then(done, function (e) { done({ error: String(e) }); });`,
    [ids],
  );
  assert.deepEqual(seen, ids.map(() => ({ size, sha256: want })));
});

// The page's export: begin (the dialog is answered by `answer`), slices, then finish or abort.
// The page sends its slices as typed arrays, as its export code does.
function exportInPage(name, size, { abort = false } = {}) {
  return session.executeAsync(
    `var bridge = window.__KELVANTO_BRIDGE__, size = arguments[1], abort = arguments[2];
     var bytes = new Uint8Array(size);
     for (var i = 0; i < size; i++) bytes[i] = (i * 13 + (i >> 11)) & 255;
     bridge.invoke('begin_video_export', { name: arguments[0] }).then(function (receipt) {
       if (receipt === null) return done({ ok: null });
       var chain = Promise.resolve();
       for (var start = 0; start < size; start += 262144) (function (s) {
         chain = chain.then(function () { return bridge.invoke('append_video_export', { receipt: receipt, bytes: bytes.subarray(s, Math.min(size, s + 262144)) }); });
       })(start);
       return chain.then(function () {
         return abort ? bridge.invoke('abort_video_export', { receipt: receipt }).then(function () { return 'aborted'; })
                      : bridge.invoke('finish_video_export', { receipt: receipt });
       }).then(function (v) { done({ ok: v }); }, function (e) {
         bridge.invoke('abort_video_export', { receipt: receipt }).then(function () { done({ error: e }); });
       });
     }, function (e) { done({ error: e }); });`,
    [name, size, abort],
  );
}

function expectedExport(size) {
  const out = Buffer.alloc(size);
  for (let i = 0; i < size; i++) out[i] = (i * 13 + (i >> 11)) & 255;
  return out;
}

// Types the destination into the save dialog the page opened; an existing file is replaced
// when the dialog asks.
async function chooseInDialog(file, { replace = false, timeoutMs = 10000 } = {}) {
  const dialog = await waitForDialog({ timeoutMs });
  xKeys(dialog, ['key', 'ctrl+a'], ['type', file], ['key', 'Return']);
  if (replace) {
    const confirm = await waitForWindowOver(dialog);
    xKeys(confirm, ['key', 'alt+r']);
  }
  await waitForDialog({ shown: false });
}

// The newest shown window transient for `parent` (the dialog's own question).
async function waitForWindowOver(parent) {
  const deadline = Date.now() + 10000;
  while (Date.now() < deadline) {
    const ids = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '.*'], { encoding: 'utf8' }).stdout.trim().split('\n').filter(Boolean);
    for (const id of ids.reverse()) {
      const transient = spawnSync('xprop', ['-id', id, 'WM_TRANSIENT_FOR'], { encoding: 'utf8' }).stdout;
      if (transient.includes(`0x${Number(parent).toString(16)}`)) return id;
    }
    await sleep(100);
  }
  throw new Error('the dialog asked nothing');
}

const temporaries = (folder) => readdirSync(folder).filter((n) => n.startsWith('.kelvanto-video-'));

// Counts the slices the bridge turns into base64 text (the fallback to the carrier's region)
// from now on.
function watchBase64() {
  return session.execute(
    `var btoaFirst = window.btoa;
     window.__base64Slices = 0;
     window.btoa = function () { window.__base64Slices++; return btoaFirst.apply(this, arguments); };
     return typeof window.__KELVANTO_CARRIER_SLOT__;`,
  );
}

test('a chunked export lands at the chosen path; an aborted one leaves no temporary file', async () => {
  const folder = path.join(session.env.HOME, 'Exports');
  mkdirSync(folder, { recursive: true });
  const target = path.join(folder, 'evening news.mp4');
  assert.equal(await watchBase64(), 'undefined');
  const pending = exportInPage('evening.mp4', 2 * MIB + 5);
  await chooseInDialog(target);
  assert.deepEqual(await pending, { ok: target });
  assert.ok(readFileSync(target).equals(expectedExport(2 * MIB + 5)));
  // Every one of its nine slices went through the carrier's region, none as base64.
  assert.equal(await session.execute('return window.__base64Slices;'), 0);

  const aborted = exportInPage('aborted.mp4', MIB, { abort: true });
  await chooseInDialog(path.join(folder, 'aborted.mp4'));
  assert.deepEqual(await aborted, { ok: 'aborted' });
  assert.equal(existsSync(path.join(folder, 'aborted.mp4')), false);
  assert.deepEqual(temporaries(folder), []);
});

// The program's resident memory now and at its peak since the peak was reset (KiB).
function programMemory() {
  const program = descendantsOf(session.driver.pid).find((p) => commandOf(p) === binary);
  const kib = (key) => Number(readFileSync(`/proc/${program}/status`, 'latin1').match(new RegExp(`${key}:\\s+(\\d+)`))[1]);
  return { program, rss: () => kib('VmRSS'), peak: () => kib('VmHWM') };
}

// A 128 MiB media result saved while an export sends its slices, and the export's slices sent
// while the 128 MiB are on their way: whichever call holds the slice region, the other waits its
// turn rather than crossing as base64 (decoded on the main loop and held six times over). Both
// land whole, and the program holds the large call's bytes about once.
test('a large save beside a running export: both land whole, none as base64, the bytes held once', async () => {
  const folder = path.join(session.env.HOME, 'Beside');
  mkdirSync(folder, { recursive: true });
  const SAVE = 128 * MIB;
  const EXPORT = 24 * MIB + 3;
  const memory = programMemory();
  for (const first of ['export', 'save']) {
    const video = path.join(folder, `export-${first}.mp4`);
    const clip = path.join(folder, `saved-${first}.mp4`);
    await watchBase64();
    // The export's first slice goes before the save (the save finds the region held), or the
    // save goes first and every slice finds it held until the 128 MiB are copied out.
    await session.execute(
      `var bridge = window.__KELVANTO_BRIDGE__, size = arguments[0], big = arguments[1], saveFirst = arguments[2] === 'save';
       var bytes = new Uint8Array(size);
       for (var i = 0; i < size; i++) bytes[i] = (i * 13 + (i >> 11)) & 255;
       var large = new Uint8Array(big);
       for (var j = 0; j < big; j += 4096) large[j] = (j >> 12) & 255;
       window.__beside = {};
       var go = new Promise(function (r) { window.__besideGo = r; });
       var saved = function () {
         return bridge.invoke('save_media_result', { name: 'clip.mp4', bytes: large }).then(
           function (p) { window.__beside.save = { ok: p }; }, function (e) { window.__beside.save = { error: e }; });
       };
       bridge.invoke('begin_video_export', { name: 'export.mp4' }).then(function (receipt) {
         var chain = go;
         for (var start = 0; start < size; start += 262144) (function (s) {
           chain = chain.then(function () {
             if (saveFirst && s === 0) saved();
             var sent = bridge.invoke('append_video_export', { receipt: receipt, bytes: bytes.subarray(s, Math.min(size, s + 262144)) });
             if (!saveFirst && s === 262144) saved();
             return sent;
           });
         })(start);
         return chain.then(function () { return bridge.invoke('finish_video_export', { receipt: receipt }); });
       }).then(function (v) { window.__beside.export = { ok: v }; }, function (e) { window.__beside.export = { error: e }; });`,
      [EXPORT, SAVE, first],
    );
    await chooseInDialog(video);
    // The export's dialog is shut: what the program holds from here on is the calls' own.
    writeFileSync(`/proc/${memory.program}/clear_refs`, '5');
    const before = memory.rss();
    await session.execute('window.__besideGo();');
    // The save's dialog opens once its bytes are out of the page; on a busy machine that may take
    // a while.
    await chooseInDialog(clip, { timeoutMs: 60000 });
    await session.waitFor('return !!(window.__beside.export && window.__beside.save);', { timeoutMs: 120000 });
    const over = ((memory.peak() - before) * 1024) / SAVE;
    const outcome = await session.execute('var b = window.__beside; window.__beside = null; return [b.export, b.save, window.__base64Slices];');
    assert.deepEqual(outcome, [{ ok: video }, { ok: clip }, 0], `${first} first`);
    assert.ok(readFileSync(video).equals(expectedExport(EXPORT)), `${first} first: the export`);
    const want = Buffer.alloc(SAVE);
    for (let j = 0; j < SAVE; j += 4096) want[j] = (j >> 12) & 255;
    assert.ok(readFileSync(clip).equals(want), `${first} first: the save`);
    assert.ok(over <= 1.2, `${first} first: the program's peak was ${over.toFixed(2)} times the large call`);
    console.log(`beside an export (${first} first): peak ${over.toFixed(2)} of the 128 MiB call`);
    rmSync(clip);
  }
});

// A small file system that fills up, else a folder that takes no new file.
function cramped(folder) {
  mkdirSync(folder, { recursive: true });
  if (spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=1m', 'tmpfs', folder]).status === 0) return () => spawnSync('umount', [folder]);
  writeFileSync(path.join(folder, 'old.mp4'), 'the old video');
  execFileSync('chattr', ['+i', folder]);
  return () => execFileSync('chattr', ['-i', folder]);
}

test('a write that fails leaves the existing file whole', async () => {
  const folder = path.join(session.env.HOME, 'Full');
  const release = cramped(folder);
  try {
    const old = path.join(folder, 'old.mp4');
    if (!existsSync(old)) writeFileSync(old, 'the old video');
    const failing = exportInPage('old.mp4', 2 * MIB);
    await chooseInDialog(old, { replace: true });
    assert.deepEqual(await failing, { error: 'Could not save this video.' });
    assert.equal(readFileSync(old, 'utf8'), 'the old video');
    assert.deepEqual(temporaries(folder), []);
  } finally {
    release();
  }
});

// Only the bridge, with the view's key, names the carrier's region: a message from a page
// script naming one (here the region's next lease) is refused before any command sees it.
test('a region named without the view\'s key is refused', async () => {
  const answer = await session.executeAsync(
    `window.webkit.messageHandlers.kelvanto.postMessage({
       cmd: 'append_video_export', args: JSON.stringify({ receipt: 'x' }),
       bin: [{ key: 'bytes', region: { offset: 64, length: 4, lease: 1 } }] })
       .then(function (v) { done({ ok: v }); }, function (e) { done({ error: e.message }); });`,
  );
  assert.deepEqual(answer, { error: '"invalid bridge message"' });
});
