// A video export cut short by a kill, in the real program: a restart finds the file that was at
// the destination or the whole new one, and nothing else in the folder. A slow disk is made by
// strace holding the export's writes; the finish is caught between naming its file and moving
// it over the destination by strace holding the link that names it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { test } from 'node:test';

import { programEnv, startProgram, waitForDialog, xKeys } from './lib/webdriver.mjs';

const MIB = 1024 * 1024;
const SLICE = 262144;
const OLD = 'the old video';
const temporaries = (folder) => readdirSync(folder).filter((n) => n.startsWith('.kelvanto-video-'));
const threads = (pid) => readdirSync(`/proc/${pid}/task`);

// Types the destination into the save dialog; an existing file is replaced.
async function choose(file, replace) {
  const dialog = await waitForDialog();
  xKeys(dialog, ['key', 'ctrl+a'], ['type', file], ['key', 'Return']);
  if (replace) {
    await sleep(700);
    spawn('xdotool', ['key', 'alt+r']);
  }
  await waitForDialog({ shown: false });
}

// The page's export, its slices awaited one by one as the page's own export code does; after the
// first slice it waits for window.__go(). window.__export counts the slices asked and answered.
function exportInPage(session, name, size) {
  return session.execute(
    `var bridge = window.__KELVANTO_BRIDGE__, size = arguments[1];
     var bytes = new Uint8Array(size);
     for (var i = 0; i < size; i++) bytes[i] = (i * 13 + (i >> 11)) & 255;
     var state = window.__export = { asked: 0, answered: 0, outcome: null };
     var go = new Promise(function (r) { window.__go = r; });
     bridge.invoke('begin_video_export', { name: arguments[0] }).then(function (receipt) {
       var chain = Promise.resolve();
       for (var start = 0; start < size; start += ${SLICE}) (function (s) {
         chain = chain.then(function () { return s === ${SLICE} ? go : null; }).then(function () {
           state.asked++;
           return bridge.invoke('append_video_export', { receipt: receipt, bytes: bytes.subarray(s, Math.min(size, s + ${SLICE})) })
             .then(function () { state.answered++; });
         });
       })(start);
       return chain.then(function () { return bridge.invoke('finish_video_export', { receipt: receipt }); });
     }).then(function (v) { state.outcome = { ok: v }; }, function (e) { state.outcome = { error: e }; });`,
    [name, size],
  );
}

function expectedExport(size) {
  const out = Buffer.alloc(size);
  for (let i = 0; i < size; i++) out[i] = (i * 13 + (i >> 11)) & 255;
  return out;
}

// Begins an export over `old` and sends its first slice; `hold` then starts strace on the
// program (given the threads the first slice started), and the rest of the slices go.
async function exportHeld(env, old, hold) {
  const { session, program } = await startProgram(env);
  const before = new Set(threads(program));
  await exportInPage(session, path.basename(old), 32 * MIB);
  await choose(old, true);
  await session.waitFor('return window.__export.answered === 1;');
  const tracer = hold(program, threads(program).filter((t) => !before.has(t)));
  // strace says nothing once it is attached; give it a moment.
  await sleep(1500);
  await session.execute('window.__go();');
  return { session, program, tracer };
}

async function kill({ session, program, tracer }) {
  process.kill(program, 'SIGKILL');
  tracer.kill('SIGKILL');
  await session.close().catch(() => {});
}

// After the kill, a restart saves another export in the same folder: it lands whole, the old
// file is as it was, and no temporary is left.
async function restartAndExport(env, folder) {
  const { session } = await startProgram(env);
  const other = path.join(folder, 'other.mp4');
  await exportInPage(session, 'other.mp4', 4 * MIB + 7);
  await choose(other, false);
  await session.execute('window.__go();');
  await session.waitFor('return !!window.__export.outcome;', { timeoutMs: 30000 });
  const outcome = await session.execute('return window.__export.outcome;');
  await session.close();
  assert.deepEqual(outcome, { ok: other });
  assert.ok(readFileSync(other).equals(expectedExport(4 * MIB + 7)));
}

function folderWithOldFile(env, name) {
  const folder = path.join(env.HOME, name);
  mkdirSync(folder, { recursive: true });
  const old = path.join(folder, 'old.mp4');
  writeFileSync(old, OLD);
  return { folder, old };
}

// Every write of the export's threads takes 300 ms: the queue fills and the next slice waits
// beside it, unanswered, while the program answers other calls at once.
test('an export killed while a slice waits for a slow disk leaves the old file and nothing else', async () => {
  const env = programEnv();
  const { folder, old } = folderWithOldFile(env, 'Slow');
  const held = await exportHeld(env, old, (program, fresh) =>
    spawn('strace', [...fresh.flatMap((t) => ['-p', t]), '-qq', '-e', 'trace=write', '-e', 'inject=write:delay_enter=300000'], { stdio: 'ignore' }));
  try {
    // A synchronous command asked while a slice waits is answered before that slice: the slice
    // holds no call of the main loop. A write may end just then: asked a few times.
    let passedTheSlice = false;
    for (let i = 0; i < 8 && !passedTheSlice; i++) {
      await held.session.waitFor('var e = window.__export; return e.asked > e.answered && e.asked > 8;', { timeoutMs: 20000 });
      passedTheSlice = await held.session.executeAsync(
        `var e = window.__export, asked = e.asked, answered = e.answered;
         window.__KELVANTO_BRIDGE__.invoke('get_keep_awake').then(function () { done(e.asked === asked && e.answered === answered); },
                                                                  function () { done(false); });`,
      );
    }
    assert.ok(passedTheSlice, 'a call made while a slice waited was answered only after it');
  } finally {
    await kill(held);
  }
  assert.equal(readFileSync(old, 'utf8'), OLD);
  assert.deepEqual(temporaries(folder), []);
  await restartAndExport(env, folder);
  assert.equal(readFileSync(old, 'utf8'), OLD);
  assert.deepEqual(temporaries(folder), []);
});

// The finish names its file (a link) and then moves it over the destination; strace holds the
// link's return for 8 s, and the program is killed meanwhile.
test('an export killed between naming its file and moving it into place leaves the old file and, after a restart, nothing else', async () => {
  const env = programEnv();
  const { folder, old } = folderWithOldFile(env, 'Named');
  const held = await exportHeld(env, old, (program) =>
    spawn('strace', ['-f', '-p', String(program), '-qq', '-e', 'trace=linkat', '-e', 'inject=linkat:delay_exit=8000000'], { stdio: 'ignore' }));
  try {
    await held.session.waitFor(`return window.__export.answered === ${(32 * MIB) / SLICE};`, { timeoutMs: 60000 });
    for (let i = 0; i < 50 && temporaries(folder).length === 0; i++) await sleep(100);
    assert.equal(temporaries(folder).length, 1, 'the finish named its file');
  } finally {
    await kill(held);
  }
  assert.equal(readFileSync(old, 'utf8'), OLD);
  await restartAndExport(env, folder);
  assert.equal(readFileSync(old, 'utf8'), OLD);
  // The named file of the export cut short (32 MiB, hidden) is still in the user's folder.
  assert.deepEqual(temporaries(folder), []);
});
