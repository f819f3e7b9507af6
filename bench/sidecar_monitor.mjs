#!/usr/bin/env node
// Engine monitor benchmark: runs the monitor with the program's own times
// (1 s between passes, 1.5 s request time-out, 250 ms after the sweep)
// against the fake engine for 60 s: 30 s left alone, measuring the CPU time
// the program uses, then 30 s killing the engine every 3 s, measuring the
// time from its death to the new engine's spawn and to its "ready" status.
//
//   node bench/sidecar_monitor.mjs [build-folder]     (default build/default)
//   IDLE_SECONDS=30 KILL_SECONDS=30 KILL_EVERY_MS=3000 to change the phases
import { execFileSync } from 'node:child_process';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const build = process.argv[2] ?? join(root, 'build/default');
const idle = process.env.IDLE_SECONDS ?? '30';
const kills = process.env.KILL_SECONDS ?? '30';
const every = process.env.KILL_EVERY_MS ?? '3000';

execFileSync('cmake', ['--build', build, '--target', 'sidecar_monitor_bench_driver'], { stdio: 'inherit' });
const driver = join(build, 'tests/sidecar/sidecar_monitor_bench_driver');
const result = JSON.parse(execFileSync(driver, [idle, kills, every], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] }));

const sorted = (values) => [...values].sort((a, b) => a - b);
const stats = (values) => {
  const v = sorted(values);
  return { min: v[0], median: v[Math.floor(v.length / 2)], max: v.at(-1) };
};
const row = (name, s, aim) => `| ${name} | ${s.min.toFixed(0)} | ${s.median.toFixed(0)} | ${s.max.toFixed(0)} | ${aim} |`;

console.log(`engine monitor against the fake engine (${build})`);
console.log(
  `idle: ${result.idleCpuSeconds.toFixed(3)} s CPU in ${result.idleSeconds.toFixed(1)} s = ` +
    `${result.idleCpuPercentOfOneCore.toFixed(3)} % of one core (aim < 0.5 %)`,
);
if (result.restarts.length === 0) {
  console.log('no restarts measured');
} else {
  console.log(`restarts: ${result.restarts.length}`);
  console.log('| engine killed to ... (ms) | min | median | max | aim |');
  console.log('|---|---|---|---|---|');
  console.log(row('new engine spawned', stats(result.restarts.map((r) => r.respawnMs)), ''));
  console.log(row('"ready" reported', stats(result.restarts.map((r) => r.readyMs)), '< 1500 ms'));
}
