// Runs the program and the bare WebKitGTK baseline in turns and times each from its start to
// the line "kelvanto:first-render", which each prints two animation frames after the page has
// finished loading (its first frame painted). Every run gets fresh state and XDG folders, so
// neither side reuses a cache the other did not have. Prints the medians and their ratio.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [program, bare, runsText = '10'] = process.argv.slice(2);
const runs = Number(runsText);
const timeoutMs = 60000;

function freshEnv() {
  const root = mkdtempSync(path.join(os.tmpdir(), 'kelvanto-startup-'));
  const env = { ...process.env, NO_AT_BRIDGE: '1', KELVANTO_FIRST_RENDER_PROBE: '1' };
  for (const [name, dir] of [
    ['KELVANTO_STATE_DIR', 'state'], ['XDG_RUNTIME_DIR', 'runtime'], ['XDG_CONFIG_HOME', 'config'],
    ['XDG_DATA_HOME', 'data'], ['XDG_CACHE_HOME', 'cache'], ['HOME', 'home'],
  ]) {
    env[name] = path.join(root, dir);
    mkdirSync(env[name], { recursive: true, mode: 0o700 });
  }
  return { root, env };
}

function timeOne(binary) {
  const { root, env } = freshEnv();
  return new Promise((resolve, reject) => {
    const start = process.hrtime.bigint();
    const child = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'ignore'] });
    let seen = null;
    let out = '';
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.stdout.on('data', (d) => {
      out += d;
      if (seen === null && out.includes('kelvanto:first-render')) seen = Number(process.hrtime.bigint() - start) / 1e6;
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      rmSync(root, { recursive: true, force: true });
      if (seen === null) reject(new Error(`${binary} ended (${code}) without rendering`));
      else resolve(seen);
    });
  });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// One warm-up each (the system's file cache), not counted.
await timeOne(bare);
await timeOne(program);
const times = { program: [], bare: [] };
for (let i = 0; i < runs; i++) {
  // Alternate which goes first so drift in the machine's load falls on both.
  const order = i % 2 ? ['program', 'bare'] : ['bare', 'program'];
  for (const which of order) times[which].push(await timeOne(which === 'program' ? program : bare));
}
const p = median(times.program);
const b = median(times.bare);
console.log(`runs: ${runs} each, start to first painted frame of index.html (ms)`);
console.log(`kelvanto-desktop  median ${p.toFixed(1)}  [${times.program.map((t) => t.toFixed(0)).join(' ')}]`);
console.log(`bare WebKitGTK    median ${b.toFixed(1)}  [${times.bare.map((t) => t.toFixed(0)).join(' ')}]`);
console.log(`ratio (program / bare): ${(p / b).toFixed(3)}  (goal <= 1.2)`);
