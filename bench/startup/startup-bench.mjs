// Runs the program and the bare WebKitGTK baseline in turns and times each from its start to
// the line "kelvanto:first-render", which each prints two animation frames after the page has
// finished loading (its first frame painted). Every run gets fresh state and XDG folders, so
// neither side reuses a cache the other did not have; a warm run is the second start in its
// folders, after a first one that is not counted. Prints cold and warm medians and their ratios.
//
// A run's folders go only once every process of that run has ended: WebKit's helper processes
// and the local service outlive the program by a moment and keep writing into them (the shader
// and network caches). Each run marks its environment with its own folder, which every process
// it starts inherits, and the marker is looked for under /proc.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const [program, bare, runsText = '15'] = process.argv.slice(2);
const runs = Number(runsText);
const timeoutMs = 60000;
const lingerMs = 30000;
const marker = 'KELVANTO_STARTUP_BENCH_RUN';

function freshEnv() {
  const root = mkdtempSync(path.join(os.tmpdir(), 'kelvanto-startup-'));
  const env = { ...process.env, NO_AT_BRIDGE: '1', KELVANTO_FIRST_RENDER_PROBE: '1', [marker]: root };
  for (const [name, dir] of [
    ['KELVANTO_STATE_DIR', 'state'], ['XDG_RUNTIME_DIR', 'runtime'], ['XDG_CONFIG_HOME', 'config'],
    ['XDG_DATA_HOME', 'data'], ['XDG_CACHE_HOME', 'cache'], ['HOME', 'home'],
  ]) {
    env[name] = path.join(root, dir);
    mkdirSync(env[name], { recursive: true, mode: 0o700 });
  }
  return { root, env };
}

// The processes whose environment carries this run's marker.
function processesOf(root) {
  const wanted = Buffer.from(`${marker}=${root}\0`);
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readFileSync(`/proc/${name}/environ`).includes(wanted)) found.push(Number(name));
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return found;
}

// Waits for the run's last process to end; stragglers past the bound are killed first.
async function removeWhenDone(root) {
  await settle(root);
  rmSync(root, { recursive: true, force: true, maxRetries: 5 });
}

async function settle(root) {
  const deadline = Date.now() + lingerMs;
  for (;;) {
    const left = processesOf(root);
    if (left.length === 0) break;
    if (Date.now() > deadline) {
      for (const pid of left) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // Already gone.
        }
      }
    }
    await sleep(20);
  }
}

// Cold: fresh state and caches. Warm: the second start in the same folders, once everything of
// the first has ended (the page's caches, the shader cache and the state kept).
async function timeOne(binary, warm) {
  const { root, env } = freshEnv();
  if (warm) {
    await startOnce(binary, env);
    await settle(root);
  }
  const seen = await startOnce(binary, env);
  await removeWhenDone(root);
  if (seen.at === undefined) throw new Error(`${binary} ended (${seen.code}) without rendering`);
  return seen.at;
}

function startOnce(binary, env) {
  return new Promise((resolve) => {
    const start = process.hrtime.bigint();
    const child = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'ignore'] });
    let at = null;
    let out = '';
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.stdout.on('data', (d) => {
      out += d;
      if (at === null && out.includes('kelvanto:first-render')) at = Number(process.hrtime.bigint() - start) / 1e6;
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      // The line may still be in the pipe when the exit is seen.
      const finish = () => resolve(at === null ? { code } : { at });
      if (at !== null) finish();
      else setTimeout(finish, 500);
    });
  });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// One warm-up each (the system's file cache), not counted.
await timeOne(bare, false);
await timeOne(program, false);
for (const warm of [false, true]) {
  const times = { program: [], bare: [] };
  for (let i = 0; i < runs; i++) {
    // Alternate which goes first so drift in the machine's load falls on both.
    const order = i % 2 ? ['program', 'bare'] : ['bare', 'program'];
    for (const which of order) times[which].push(await timeOne(which === 'program' ? program : bare, warm));
  }
  const p = median(times.program);
  const b = median(times.bare);
  console.log(`${warm ? 'warm (second start, caches kept)' : 'cold (fresh state and caches)'}: ${runs} runs each, start to first painted frame of index.html (ms)`);
  console.log(`  kelvanto-desktop  median ${p.toFixed(1)}  [${times.program.map((t) => t.toFixed(0)).join(' ')}]`);
  console.log(`  bare WebKitGTK    median ${b.toFixed(1)}  [${times.bare.map((t) => t.toFixed(0)).join(' ')}]`);
  console.log(`  ratio (program / bare): ${(p / b).toFixed(3)}  (goal <= 1.0)`);
}
