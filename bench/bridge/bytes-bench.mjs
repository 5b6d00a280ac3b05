// See run-bytes-bench. The program's peak is its VmHWM, reset (clear_refs 5) just before each
// call; what it holds afterwards is its VmRSS once the call has answered, over the one before.
// The main loop's line is the longest _NET_WM_PING round trip of the window during the call
// (wm-ping, built by run-bytes-bench).
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';

import { PRODUCT_NAME, Session, binary, waitForXState, xwin } from '../../tests/e2e/gui/lib/webdriver.mjs';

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
  const call = async (size) => {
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
      `window.__KELVANTO_BRIDGE__.invoke('append_video_export', { receipt: 'bench', bytes: window.__benchBytes })
         .then(function () { done('resolved'); }, function (e) { done(String(e)); });`,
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
  console.log('byte argument of one call: program peak resident memory over the argument size (goal <= 2); main loop held at most (goal <= 20 ms), and with no call for as long (up to 30 s)');
  for (const size of [8 * MIB, 64 * MIB, 256 * MIB, 512 * MIB]) {
    const r = await call(size);
    console.log(
      `${String(size / MIB).padStart(4)} MiB: peak over size ${r.over.toFixed(2)}, still held afterwards ${r.kept.toFixed(0)} MiB ` +
        `(resident before ${r.before.toFixed(0)} MiB; ${r.seconds.toFixed(2)} s; main loop held at most ${r.held.toFixed(1)} ms, idle ${r.idleHeld.toFixed(1)} ms; ` +
        `answer: ${r.answer})`,
    );
  }
} finally {
  await session.close();
}
