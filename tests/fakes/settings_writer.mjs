// A stand-in for the engine as the second writer of settings.json. It honours
// the lock directory `settings.json.lock` the way the program does (create it
// to hold the file, wait in 2 ms steps while it exists, take over one older
// than 5 s) and writes the whole file through `settings.json.{pid}.tmp` and a
// rename. Import it as a module, or run it:
//
//   node settings_writer.mjs raise <settings.json> <key> <times>
//       raises one counter <times> times, each under the lock; prints the last value
//   node settings_writer.mjs set <settings.json> <key>=<json> ...
//       one locked write of the given fields; prints the record written
//   node settings_writer.mjs hold <settings.json> <ms>
//       takes the lock, prints "locked", keeps it fresh for <ms>, releases it
//   node settings_writer.mjs abandon <settings.json>
//       takes the lock and exits without releasing it, like a writer that crashed
//
// Any failure (a file that does not parse included) exits with status 1.
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';

export const STALE_MS = 5000;
export const RETRY_MS = 2;

export function lockPathFor(settingsPath) {
  return `${settingsPath}.lock`;
}

export function sleepMs(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

// Blocks until the lock directory is ours; throws after timeoutMs.
export function acquireLock(settingsPath, { timeoutMs = 30000, staleMs = STALE_MS } = {}) {
  const lockPath = lockPathFor(settingsPath);
  fs.mkdirSync(path.dirname(lockPath), { recursive: true });
  const started = performance.now();
  for (;;) {
    try {
      fs.mkdirSync(lockPath);
      return lockPath;
    } catch (error) {
      if (error.code !== 'EEXIST') throw error;
    }
    let stale = false;
    try {
      stale = Date.now() - fs.statSync(lockPath).mtimeMs > staleMs;
    } catch {
      // Gone in the meantime: try again at once.
      continue;
    }
    if (stale) {
      try {
        fs.rmdirSync(lockPath);
        continue;
      } catch {
        // Not removable: wait like for a busy lock.
      }
    }
    if (performance.now() - started > timeoutMs) throw new Error(`${lockPath} stayed busy`);
    sleepMs(RETRY_MS);
  }
}

export function releaseLock(lockPath) {
  try {
    fs.rmdirSync(lockPath);
  } catch {
    // Already gone.
  }
}

export function readSettings(settingsPath) {
  let text;
  try {
    text = fs.readFileSync(settingsPath, 'utf8');
  } catch (error) {
    if (error.code === 'ENOENT') return {};
    throw error;
  }
  return JSON.parse(text);
}

export function writeSettings(settingsPath, settings) {
  const temp = `${settingsPath.replace(/\.json$/, '')}.json.${process.pid}.tmp`;
  fs.writeFileSync(temp, JSON.stringify(settings, null, 2));
  fs.renameSync(temp, settingsPath);
}

export function withLock(settingsPath, work, options) {
  const lockPath = acquireLock(settingsPath, options);
  try {
    return work(lockPath);
  } finally {
    releaseLock(lockPath);
  }
}

// One locked read-modify-write of the given fields; returns the record written.
export function updateSettings(settingsPath, changes, options) {
  return withLock(
    settingsPath,
    () => {
      const settings = { ...readSettings(settingsPath), ...changes };
      writeSettings(settingsPath, settings);
      return settings;
    },
    options,
  );
}

// One locked increment of a counter; returns its new value.
export function raiseCounter(settingsPath, key, by = 1, options) {
  return withLock(
    settingsPath,
    () => {
      const settings = readSettings(settingsPath);
      settings[key] = (settings[key] ?? 0) + by;
      writeSettings(settingsPath, settings);
      return settings[key];
    },
    options,
  );
}

// Holds the lock for ms, touching it now and then so that it never looks stale.
export function holdLock(settingsPath, ms, onLocked = () => {}) {
  withLock(settingsPath, (lockPath) => {
    onLocked(lockPath);
    const until = performance.now() + ms;
    for (let left = ms; left > 0; left = until - performance.now()) {
      sleepMs(Math.min(left, 500));
      const now = new Date();
      fs.utimesSync(lockPath, now, now);
    }
  });
}

function main(argv) {
  const [command, settingsPath, ...rest] = argv;
  if (!settingsPath) throw new UsageError('missing the settings path');
  switch (command) {
    case 'raise': {
      const [key, timesText] = rest;
      const times = Number.parseInt(timesText ?? '', 10);
      if (!key || !(times > 0)) throw new UsageError('raise <settings.json> <key> <times>');
      let value;
      for (let i = 0; i < times; i += 1) value = raiseCounter(settingsPath, key);
      console.log(String(value));
      return;
    }
    case 'set': {
      const changes = {};
      for (const pair of rest) {
        const eq = pair.indexOf('=');
        if (eq <= 0) throw new UsageError(`not key=value: ${pair}`);
        changes[pair.slice(0, eq)] = JSON.parse(pair.slice(eq + 1));
      }
      console.log(JSON.stringify(updateSettings(settingsPath, changes)));
      return;
    }
    case 'hold': {
      const ms = Number.parseInt(rest[0] ?? '', 10);
      if (!(ms >= 0)) throw new UsageError('hold <settings.json> <ms>');
      holdLock(settingsPath, ms, () => console.log('locked'));
      console.log('released');
      return;
    }
    case 'abandon':
      acquireLock(settingsPath);
      console.log('locked');
      return;
    default:
      throw new UsageError(`unknown command ${command}`);
  }
}

class UsageError extends Error {}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  try {
    main(process.argv.slice(2));
  } catch (error) {
    console.error(error instanceof UsageError ? `usage: ${error.message}` : error.stack ?? String(error));
    process.exitCode = error instanceof UsageError ? 2 : 1;
  }
}
