// See run-exports-bench. Figures are MiB/s over the whole transfer; each side runs `runs` times
// in alternation and the median is reported.
import { spawnSync } from 'node:child_process';
import { closeSync, fsyncSync, mkdirSync, openSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import path from 'node:path';

import { Session, waitForDialog, waitForXState, xKeys } from '../../tests/e2e/gui/lib/webdriver.mjs';

const runs = Number(process.argv[2] ?? 3);
const MIB = 1024 * 1024;
const SIZE = 512 * MIB;
const UUID = '5d6c1a2e-8f3b-4c7d-9e0f-112233445566';
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const rate = (bytes, ms) => bytes / MIB / (ms / 1000);

// Threads and processes come and go while this looks: one that is gone has no children.
function readOr(file, fallback) {
  try {
    return readFileSync(file, 'latin1');
  } catch {
    return fallback;
  }
}
function descendants(pid) {
  const out = [];
  let tasks = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const task of tasks) {
    for (const child of readOr(`/proc/${pid}/task/${task}/children`, '').split(' ').filter(Boolean)) {
      out.push(Number(child), ...descendants(Number(child)));
    }
  }
  return out;
}
const cmdline = (pid) => readOr(`/proc/${pid}/cmdline`, '').split('\0');
const status = (pid, key) => Number(readFileSync(`/proc/${pid}/status`, 'latin1').match(new RegExp(`${key}:\\s+(\\d+)`))[1]);

const session = await Session.start();
try {
  await session.waitFor("return document.readyState === 'complete' && !!window.__KELVANTO_BRIDGE__");
  await waitForXState('viewable');
  await session.waitForHome();
  // A 512 MiB transfer takes longer than the driver's default 30 s for one script.
  await fetch(`${session.url}/timeouts`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ script: 900000 }) });
  const harness = path.join(session.env.KELVANTO_STATE_DIR, 'harness');
  mkdirSync(path.join(harness, 'artifacts'), { recursive: true });
  writeFileSync(path.join(harness, 'artifacts', `${UUID}.json`), JSON.stringify({ size: SIZE }));
  const pids = descendants(session.driver.pid);
  const program = pids.find((p) => cmdline(p)[0].endsWith('kelvanto-desktop'));
  const service = pids.find((p) => cmdline(p)[0].endsWith('/sidecar/qvm'));
  const env = readFileSync(`/proc/${service}/environ`, 'latin1').split('\0');
  const token = env.find((e) => e.startsWith('KELVANTO_API_TOKEN=')).split('=')[1];
  const port = cmdline(service)[cmdline(service).indexOf('--port') + 1];
  const url = `http://127.0.0.1:${port}/v1/drama/assets/${UUID}`;

  const page = [];
  const curl = [];
  const held = [];
  for (let i = 0; i < runs; i++) {
    const read = await session.executeAsync(
      `var t = performance.now();
       window.__KELVANTO_BRIDGE__.invoke('read_video_artifact', { path: arguments[0], identity: '', maxBytes: null }).then(
         function (b) { done({ ms: performance.now() - t, size: b.byteLength }); }, function (e) { done({ error: e }); });`,
      [`/v1/drama/assets/${UUID}`],
    );
    if (read.size !== SIZE) throw new Error(`page read: ${JSON.stringify(read)}`);
    page.push(read.ms);
    const c = spawnSync('curl', ['-s', '-o', '/dev/null', '-w', '%{time_total} %{size_download}', '-H', `X-Kelvanto-Token: ${token}`, url], { encoding: 'utf8' });
    const [seconds, bytes] = c.stdout.trim().split(' ').map(Number);
    if (bytes !== SIZE) throw new Error(`curl: ${c.stdout} ${c.stderr}`);
    curl.push(seconds * 1000);
    // The other side that does the page's work: the bytes kept in one buffer of their size.
    const h = spawnSync(process.env.KELVANTO_BENCH_HOLD_FETCH, [url, `X-Kelvanto-Token: ${token}`, String(SIZE)], { encoding: 'utf8' });
    const [heldSeconds, heldBytes] = h.stdout.trim().split(' ').map(Number);
    if (h.status !== 0 || heldBytes !== SIZE) throw new Error(`hold-fetch: ${h.stdout} ${h.stderr}`);
    held.push(heldSeconds * 1000);
    console.log(`read ${i + 1}: page ${page[i].toFixed(0)} ms, curl ${curl[i].toFixed(0)} ms, libcurl into one buffer ${held[i].toFixed(0)} ms`);
  }
  const peak = status(program, 'VmHWM');
  // The page's web process holds each read as an ArrayBuffer of its own.
  const webPeaks = descendants(program).filter((p) => cmdline(p)[0].endsWith('WebKitWebProcess')).map((p) => status(p, 'VmHWM'));
  // The goal is judged against the side that holds the bytes, as the page must; curl to
  // /dev/null, which holds nothing, stays for reference.
  console.log(`artifact read, 512 MiB: page ${rate(SIZE, median(page)).toFixed(0)} MiB/s, curl ${rate(SIZE, median(curl)).toFixed(0)} MiB/s, ratio ${(median(curl) / median(page)).toFixed(2)}`);
  console.log(`artifact read held, 512 MiB: page ${rate(SIZE, median(page)).toFixed(0)} MiB/s, libcurl into one buffer ${rate(SIZE, median(held)).toFixed(0)} MiB/s, ratio ${(median(held) / median(page)).toFixed(2)}`);
  console.log(`program peak resident memory (VmHWM) after the reads: ${(peak / 1024).toFixed(0)} MiB; web processes: ${webPeaks.map((k) => `${(k / 1024).toFixed(0)} MiB`).join(', ')}`);

  const folder = path.join(session.env.HOME, 'bench');
  mkdirSync(folder, { recursive: true });
  const appends = [];
  const plain = [];
  for (let i = 0; i < runs; i++) {
    const target = path.join(folder, `export-${i}.mp4`);
    const pending = session.executeAsync(
      `var bridge = window.__KELVANTO_BRIDGE__, size = arguments[1];
       var bytes = new Uint8Array(size);
       for (var i = 0; i < size; i += 4096) bytes[i] = i & 255;
       bridge.invoke('begin_video_export', { name: arguments[0] }).then(async function (receipt) {
         var t = performance.now();
         for (var s = 0; s < size; s += 262144) await bridge.invoke('append_video_export', { receipt: receipt, bytes: bytes.subarray(s, s + 262144) });
         await bridge.invoke('finish_video_export', { receipt: receipt });
         done({ ms: performance.now() - t });
       }).catch(function (e) { done({ error: String(e) }); });`,
      [`export-${i}.mp4`, SIZE],
    );
    const dialog = await waitForDialog({ timeoutMs: 60000 });
    xKeys(dialog, ['key', 'ctrl+a'], ['type', target], ['key', 'Return']);
    const result = await pending;
    if (result.error) throw new Error(result.error);
    appends.push(result.ms);
    rmSync(target);

    const slice = Buffer.alloc(262144, 7);
    const start = performance.now();
    const temp = path.join(folder, '.plain');
    const fd = openSync(temp, 'w');
    for (let s = 0; s < SIZE; s += slice.length) writeSync(fd, slice);
    fsyncSync(fd);
    closeSync(fd);
    renameSync(temp, path.join(folder, 'plain.mp4'));
    plain.push(performance.now() - start);
    console.log(`append ${i + 1}: page ${appends[i].toFixed(0)} ms, write loop ${plain[i].toFixed(0)} ms`);
    rmSync(path.join(folder, 'plain.mp4'));
  }
  console.log(`export append, 512 MiB in 256 KiB slices: page ${rate(SIZE, median(appends)).toFixed(0)} MiB/s, plain write loop ${rate(SIZE, median(plain)).toFixed(0)} MiB/s, ratio ${(median(plain) / median(appends)).toFixed(2)}`);
} finally {
  await session.close();
}
