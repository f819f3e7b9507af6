// A program's process tree as /proc shows it: its memory and CPU time.
import { readFileSync, readdirSync } from 'node:fs';

const ticksPerSecond = 100; // USER_HZ on Linux

function readOrNull(file) {
  try {
    return readFileSync(file, 'utf8');
  } catch {
    return null; // the process ended while we looked
  }
}

// Fields of /proc/PID/stat after the command name, so that field 3 (state) is [0].
function statFields(pid) {
  const stat = readOrNull(`/proc/${pid}/stat`);
  if (!stat) return null;
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
}

// The process's name and command line, for telling programs apart.
function describe(pid) {
  return {
    name: (readOrNull(`/proc/${pid}/comm`) ?? '').trim(),
    commandLine: (readOrNull(`/proc/${pid}/cmdline`) ?? '').split('\0').join(' '),
  };
}

// The process and its descendants, leaving out whole subtrees whose root the
// filter rejects (the engine and ChatGPT are supervised programs, not ours).
export function processTree(root, { leaveOut = () => false } = {}) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const fields = statFields(name);
    if (!fields) continue;
    const parent = Number(fields[1]);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(name));
  }
  const tree = [];
  const pending = [root];
  while (pending.length > 0) {
    const pid = pending.pop();
    if (pid !== root && leaveOut(describe(pid))) continue;
    tree.push(pid);
    pending.push(...(children.get(pid) ?? []));
  }
  return tree;
}

function rollup(pid) {
  const text = readOrNull(`/proc/${pid}/smaps_rollup`);
  if (!text) return null;
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
  // Private clean pages are mostly library code no other process happens to
  // map, so they would count against a program for running alone; the dirty
  // ones are what the process itself has written.
  return { pssKiB: field('Pss'), privateKiB: field('Private_Dirty') };
}

// Proportional memory of the whole tree, and the root's own private dirty memory, in MiB.
export function treeMemory(root, options) {
  const tree = processTree(root, options);
  let pssKiB = 0;
  for (const pid of tree) pssKiB += rollup(pid)?.pssKiB ?? 0;
  return {
    pssMiB: pssKiB / 1024,
    privateMiB: (rollup(root)?.privateKiB ?? 0) / 1024,
    processes: tree.map((pid) => describe(pid).name),
  };
}

// CPU seconds used so far by each process of the tree.
export function treeCpu(root, options) {
  const seconds = new Map();
  for (const pid of processTree(root, options)) {
    const fields = statFields(pid);
    if (fields) seconds.set(pid, (Number(fields[11]) + Number(fields[12])) / ticksPerSecond);
  }
  return seconds;
}

// CPU used between two treeCpu readings; a process that began in between counts from zero.
export function cpuBetween(before, after) {
  let used = 0;
  for (const [pid, seconds] of after) used += seconds - (before.get(pid) ?? 0);
  return used;
}
