// Starting a program the way a user's session would, inside a home of its
// own, and reading the records it writes to standard error.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { processTree } from './proc.mjs';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Wall-clock microseconds since the epoch.
export function nowUs() {
  return Math.round((performance.timeOrigin + performance.now()) * 1000);
}

// The time of one of the program's records: "2026-12-17T08:33:19.406168Z ...".
export function recordTimeUs(line) {
  const match = /^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\.(\d{6})Z/.exec(line);
  if (!match) throw new Error(`no record time in: ${line}`);
  return Date.parse(`${match[1]}Z`) * 1000 + Number(match[2]);
}

// Fresh data, config, cache and runtime folders; the environment is built
// from nothing, so every program measured sees the same one.
export class Home {
  constructor(display) {
    this.path = mkdtempSync(join(tmpdir(), 'qs-bench-'));
    for (const folder of ['data', 'config', 'cache']) mkdirSync(join(this.path, folder));
    mkdirSync(join(this.path, 'run'), { mode: 0o700 });
    this.display = display;
  }

  env(extra = {}) {
    return {
      PATH: '/usr/bin:/bin',
      HOME: this.path,
      XDG_DATA_HOME: join(this.path, 'data'),
      XDG_CONFIG_HOME: join(this.path, 'config'),
      XDG_CACHE_HOME: join(this.path, 'cache'),
      XDG_RUNTIME_DIR: join(this.path, 'run'),
      DISPLAY: this.display,
      LANG: 'C.UTF-8',
      ...extra,
    };
  }

  remove() {
    rmSync(this.path, { recursive: true, force: true });
  }
}

export class Launched {
  constructor(program, args, env) {
    this.child = spawn(program, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
    this.pid = this.child.pid;
    this.text = '';
    this.waiters = [];
    this.exited = new Promise((resolve) => this.child.once('exit', (code, signal) => resolve(code ?? signal)));
    this.child.stderr.on('data', (chunk) => {
      this.text += chunk;
      this.waiters = this.waiters.filter((waiter) => !waiter());
    });
  }

  // The first line that matches, once it has been written.
  waitForLine(pattern, timeoutMs) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${pattern} within ${timeoutMs} ms:\n${this.text}`)), timeoutMs);
      const check = () => {
        const line = this.text.split('\n').find((l) => pattern.test(l));
        if (line === undefined) return false;
        clearTimeout(timer);
        resolve(line);
        return true;
      };
      if (!check()) this.waiters.push(check);
    });
  }

  async exitWithin(ms) {
    return Promise.race([this.exited, sleep(ms).then(() => undefined)]);
  }

  // Ends whatever is left of the tree, supervised programs included.
  killTree() {
    for (const pid of processTree(this.pid).reverse()) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
  }
}
