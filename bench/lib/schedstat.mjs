// CPU time from the scheduler's own accounts, in nanoseconds: the first
// field of /proc/PID/task/TID/schedstat, per thread. Whole clock ticks
// (/proc/PID/stat) are 10 ms each, too coarse for a program that waits.
import { readFileSync, readdirSync } from 'node:fs';
import { processTree } from './proc.mjs';

function threadsOf(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`);
  } catch {
    return []; // the process ended while we looked
  }
}

function runNs(pid, tid) {
  try {
    return BigInt(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
  } catch {
    return null;
  }
}

// Nanoseconds on a CPU so far, by "pid/tid", for each thread of the tree.
export function treeThreadNs(root, options) {
  const ns = new Map();
  for (const pid of processTree(root, options))
    for (const tid of threadsOf(pid)) {
      const used = runNs(pid, tid);
      if (used !== null) ns.set(`${pid}/${tid}`, used);
    }
  return ns;
}

// CPU seconds between two readings; a thread that began in between counts
// from zero, one that ended in between is lost (its last moments with it).
export function cpuSecondsBetween(before, after) {
  let used = 0n;
  for (const [thread, ns] of after) used += ns - (before.get(thread) ?? 0n);
  return Number(used) / 1e9;
}

function threadName(pid, tid) {
  try {
    return readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

// The names of the process's threads, by "pid/tid", for telling where the time went.
export function threadNames(pid) {
  return new Map(threadsOf(pid).map((tid) => [`${pid}/${tid}`, threadName(pid, tid)]));
}

// Microseconds per second of each named thread between two readings, the busiest first.
export function cpuByThread(before, after, names, seconds) {
  const rows = [];
  for (const [thread, ns] of after) {
    if (!names.has(thread)) continue;
    const usPerS = Number(ns - (before.get(thread) ?? 0n)) / 1e3 / seconds;
    if (usPerS >= 1) rows.push(`${names.get(thread)} (${thread.split('/')[1]}) ${usPerS.toFixed(0)} µs/s`);
  }
  return rows.sort((a, b) => Number(b.split(' ').at(-2)) - Number(a.split(' ').at(-2)));
}

// How many threads the process runs now.
export function threadCount(pid) {
  return threadsOf(pid).length;
}
