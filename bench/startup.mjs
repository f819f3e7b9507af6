#!/usr/bin/env node
// Start-up benchmark: starts the built program with "--background" in a fresh
// data folder, several times, and prints how long set-up took (process start
// to the end of set-up) and the resident memory of the native process (the
// web content processes apart). Run under a display: xvfb-run -a node bench/startup.mjs
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const program = process.argv[2] ?? join(root, 'build/release/quillshade-desktop');
const runs = Number(process.env.RUNS ?? 5);
const ticksPerSecond = 100; // USER_HZ on Linux

function bootTime() {
  const line = readFileSync('/proc/stat', 'utf8').split('\n').find((l) => l.startsWith('btime'));
  return Number(line.split(/\s+/)[1]);
}

function processStartMs(pid) {
  // Field 22 of /proc/PID/stat: start time in clock ticks after boot.
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (bootTime() + Number(fields[19]) / ticksPerSecond) * 1000;
}

// Resident memory, and the part of it that is the process's own (shared
// library code such as the GL driver is counted in the first only).
function memoryKiB(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(rollup)[1]);
  return { rss: field('Rss'), own: field('Private_Clean') + field('Private_Dirty') };
}

function once() {
  return new Promise((resolve, reject) => {
    const home = mkdtempSync(join(tmpdir(), 'qs-bench-'));
    const child = spawn(program, ['--background'], {
      env: {
        ...process.env,
        HOME: home,
        XDG_DATA_HOME: join(home, 'data'),
        XDG_CONFIG_HOME: join(home, 'config'),
        XDG_RUNTIME_DIR: home,
        QUILLSHADE_LOG: 'quillshade_desktop_lib=debug',
        PATH: '/usr/bin:/bin',
      },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    const startMs = processStartMs(child.pid);
    let buffered = '';
    const timer = setTimeout(() => finish(new Error('set-up did not finish within 30 s')), 30000);
    let settled = false;
    function finish(error, result) {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      child.kill('SIGKILL');
      child.once('exit', () => {
        rmSync(home, { recursive: true, force: true });
        error ? reject(error) : resolve(result);
      });
    }
    child.once('exit', (code, signal) => {
      if (!settled) finish(new Error(`exited with ${code ?? signal} during the run:\n${buffered}`));
    });
    let setupSeen = false;
    child.stderr.on('data', (chunk) => {
      buffered += chunk;
      if (setupSeen || !buffered.includes('set-up done')) return;
      setupSeen = true;
      const setupMs = Date.now() - startMs;
      // Let the page load settle before reading memory.
      setTimeout(() => {
        const memory = memoryKiB(child.pid);
        finish(null, { setupMs, rssMiB: memory.rss / 1024, ownMiB: memory.own / 1024 });
      }, 2000);
    });
  });
}

const results = [];
for (let i = 0; i < runs; i++) results.push(await once());
const column = (key) => results.map((r) => r[key]).sort((a, b) => a - b);
const row = (name, values, unit, aim) =>
  `| ${name} | ${values[0].toFixed(1)} | ${values[Math.floor(values.length / 2)].toFixed(1)} | ${values.at(-1).toFixed(1)} | ${aim} ${unit} |`;
console.log(`start-up over ${runs} runs of ${program}`);
console.log('| measure | min | median | max | aim |');
console.log('|---|---|---|---|---|');
console.log(row('process start to end of set-up (ms)', column('setupMs'), 'ms', '< 300'));
console.log(row('native resident memory (MiB)', column('rssMiB'), 'MiB', '< 40'));
console.log(row('of it private to the process (MiB)', column('ownMiB'), 'MiB', '< 40'));
