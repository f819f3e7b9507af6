// A program's process tree as /proc shows it: its memory and CPU time.
import { closeSync, openSync, readFileSync, readSync, readdirSync } from 'node:fs';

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

// The physical pages a process has resident, added to `frames` (page frame
// numbers from /proc/PID/pagemap, which shows them to root only). Only areas
// with resident pages are read: the page engine reserves far more than it uses.
function addResidentFrames(pid, frames) {
  const smaps = readOrNull(`/proc/${pid}/smaps`);
  if (!smaps) return;
  let fd;
  try {
    fd = openSync(`/proc/${pid}/pagemap`, 'r');
  } catch {
    return;
  }
  try {
    let area = null;
    for (const line of smaps.split('\n')) {
      const range = /^([0-9a-f]+)-([0-9a-f]+) /.exec(line);
      if (range) {
        area = [parseInt(range[1], 16) / 4096, parseInt(range[2], 16) / 4096];
        continue;
      }
      const rss = /^Rss:\s+(\d+)/.exec(line);
      if (!rss || !area || Number(rss[1]) === 0) continue;
      const pages = area[1] - area[0];
      const entries = Buffer.alloc(pages * 8);
      const read = readSync(fd, entries, 0, entries.length, area[0] * 8);
      for (let offset = 0; offset + 8 <= read; offset += 8) {
        const high = entries.readUInt32LE(offset + 4);
        if (!(high & 0x80000000)) continue; // not present
        frames.add((high & 0x7fffff) * 2 ** 32 + entries.readUInt32LE(offset));
      }
    }
  } finally {
    closeSync(fd);
  }
}

// The tree's memory, in MiB: proportional (PSS, which shares a page among
// every process on the machine that maps it, so it moves with whatever else
// runs), resident with each page counted once (what the tree holds alone),
// and the root's own private dirty memory.
export function treeMemory(root, options) {
  const tree = processTree(root, options);
  let pssKiB = 0;
  const frames = new Set();
  for (const pid of tree) {
    pssKiB += rollup(pid)?.pssKiB ?? 0;
    addResidentFrames(pid, frames);
  }
  return {
    pssMiB: pssKiB / 1024,
    residentMiB: (frames.size * 4) / 1024,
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
