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

// How many threads the process runs now.
export function threadCount(pid) {
  return threadsOf(pid).length;
}
