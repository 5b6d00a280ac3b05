// See run-bytes-bench. The program's peak is its VmHWM, reset (clear_refs 5) just before each
// call; what it holds afterwards is its VmRSS once the call has answered, over the one before.
// The main loop's line is the longest _NET_WM_PING round trip of the window during the call
// (wm-ping, built by run-bytes-bench).
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';

import { PRODUCT_NAME, Session, binary, waitForDialog, waitForXState, xKeys, xwin } from '../../tests/e2e/gui/lib/webdriver.mjs';

const MIB = 1024 * 1024;

function children(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'latin1').split(' ').filter(Boolean).map(Number);
  } catch {
    return [];
  }
}
function descendants(pid) {
  return children(pid).flatMap((c) => [c, ...descendants(c)]);
}
const command = (pid) => readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0')[0];
const kib = (pid, key) => Number(readFileSync(`/proc/${pid}/status`, 'latin1').match(new RegExp(`${key}:\\s+(\\d+)`))[1]);

const session = await Session.start();
try {
  await session.waitFor("return document.readyState === 'complete' && !!window.__KELVANTO_BRIDGE__");
  await waitForXState('viewable');
  await session.waitForHome();
  // A large call on a busy machine takes longer than the driver's default 30 s for one script.
  await fetch(`${session.url}/timeouts`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ script: 300000 }) });
  const program = descendants(session.driver.pid).find((p) => command(p) === binary);
  const window = spawnSync(xwin, ['window', PRODUCT_NAME], { encoding: 'utf8' }).stdout.trim();
  // _NET_WM_PING round trips until `stop`, which answers the longest in milliseconds.
  const ping = async () => {
    const pinger = spawn(process.env.KELVANTO_BENCH_PING, [window], { stdio: ['ignore', 'pipe', 'inherit'] });
    let pinged = '';
    pinger.stdout.on('data', (d) => { pinged += d; });
    const ended = new Promise((r) => pinger.on('exit', () => r(Number(pinged.split('\n')[1]))));
    while (!pinged.includes('ready')) await new Promise((r) => setTimeout(r, 10));
    return { stop: () => { pinger.kill('SIGTERM'); return ended; } };
  };
  // One call with `size` bytes, made in the page before the measure starts; its answer (a
  // refusal: no export is open under that receipt) comes after the bytes were taken.
  // `beside`: an export sends its 256 KiB slices one after another meanwhile, and holds the
  // slice region for each of them.
  const call = async (size, beside = false) => {
    await session.execute(
      'window.__benchBytes = new Uint8Array(arguments[0]); for (let i = 0; i < arguments[0]; i += 4096) window.__benchBytes[i] = i & 255;',
      [size],
    );
    await new Promise((r) => setTimeout(r, 500));
    writeFileSync(`/proc/${program}/clear_refs`, '5');
    const before = kib(program, 'VmRSS');
    const pings = await ping();
    const start = performance.now();
    const answer = await session.executeAsync(
      `var bridge = window.__KELVANTO_BRIDGE__, slices = arguments[0] ? window.__benchExport : null;
       var sent = slices ? slices.sent : 0;
       // The export goes on from here: sent freely from its start, it would reach an export's
       // 512 MiB limit, and end refused, before the call is made.
       if (slices) slices.go();
       var call = bridge.invoke('append_video_export', { receipt: 'bench', bytes: window.__benchBytes });
       call.then(function (a) { return a; }, function (e) { return String(e); }).then(function (a) {
         var answer = a === undefined || a === null ? 'resolved' : a;
         if (!slices) return done(answer);
         // The export went on beside the call: its slices were taken, and still are.
         var then = slices.sent;
         // Stopped then: sent on, it would reach an export's 512 MiB limit and end refused.
         setTimeout(function () { slices.stop = true; done(answer + '; export slices meanwhile ' + (then - sent) + ', after ' + (slices.sent - then) + (slices.error ? ', ' + slices.error : '')); }, 200);
       });`,
      [beside],
    );
    const seconds = (performance.now() - start) / 1000;
    const held = await pings.stop();
    // The same pings with no call running: what the machine's own load holds the loop (and the
    // pinger and the X server) for, the figure the call's is read against.
    const idle = await ping();
    await new Promise((r) => setTimeout(r, Math.min(Math.max(seconds, 1), 30) * 1000));
    const idleHeld = await idle.stop();
    const peak = kib(program, 'VmHWM');
    await session.execute('window.__benchBytes = null');
    await new Promise((r) => setTimeout(r, 500));
    const afterwards = kib(program, 'VmRSS');
    return { answer, seconds, held, idleHeld, over: ((peak - before) * 1024) / size, kept: ((afterwards - before) * 1024) / MIB, before: before / 1024 };
  };
  await call(MIB);  // the first call of the page and the program, not counted
  // An export that sends slices until told to stop, beside the calls that ask for it.
  const startExport = async () => {
    const begun = session.executeAsync(
      `var bridge = window.__KELVANTO_BRIDGE__, slice = new Uint8Array(262144), state = { sent: 0, stop: false };
       var going = new Promise(function (resolve) { state.go = resolve; });
       window.__benchExport = state;
       bridge.invoke('begin_video_export', { name: 'beside.mp4' }).then(function (receipt) {
         state.receipt = receipt;
         (function next() {
           if (state.stop) return bridge.invoke('abort_video_export', { receipt: receipt }).then(function () { state.ended = true; });
           bridge.invoke('append_video_export', { receipt: receipt, bytes: slice }).then(function () {
             state.sent++;
             // The first slice opens the export; the rest go once the call is about to be made.
             going.then(next);
           }, function (e) { state.error = String(e); state.ended = true; });
         })();
         done(receipt);
       }, function (e) { done(String(e)); });`,
    );
    const dialog = await waitForDialog({ timeoutMs: 60000 });
    xKeys(dialog, ['key', 'ctrl+a'], ['type', `${process.env.KELVANTO_E2E_TMP}/beside.mp4`], ['key', 'Return']);
    await begun;
  };
  console.log('byte argument of one call: program peak resident memory over the argument size (goal <= 2); main loop held at most (goal <= 20 ms), and with no call for as long (up to 30 s)');
  for (const size of [8 * MIB, 64 * MIB, 256 * MIB, 512 * MIB]) {
    const r = await call(size);
    console.log(
      `${String(size / MIB).padStart(4)} MiB: peak over size ${r.over.toFixed(2)}, still held afterwards ${r.kept.toFixed(0)} MiB ` +
        `(resident before ${r.before.toFixed(0)} MiB; ${r.seconds.toFixed(2)} s; main loop held at most ${r.held.toFixed(1)} ms, idle ${r.idleHeld.toFixed(1)} ms; ` +
        `answer: ${r.answer})`,
    );
  }
  // The same call while an export sends its slices: whichever holds the slice region, the other
  // waits its turn, so neither crosses as base64.
  await startExport();
  {
    const size = 128 * MIB;
    const r = await call(size, true);
    await session.waitFor('return !!window.__benchExport.ended;', { timeoutMs: 60000 });
    // An export that failed was not beside the call: no figure rather than a wrong one.
    const failed = await session.execute('return window.__benchExport.error || null;');
    if (failed) throw new Error(`the export beside the call failed: ${failed}`);
    console.log(
      ` beside an export, ${size / MIB} MiB: peak over size ${r.over.toFixed(2)}, still held afterwards ${r.kept.toFixed(0)} MiB ` +
        `(resident before ${r.before.toFixed(0)} MiB; ${r.seconds.toFixed(2)} s; main loop held at most ${r.held.toFixed(1)} ms, idle ${r.idleHeld.toFixed(1)} ms; ` +
        `answer: ${r.answer})`,
    );
  }
} finally {
  await session.close();
}
