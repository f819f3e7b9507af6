// Drives Debian's Chromium against the built pages, with a recording bridge in
// place of the program's native side.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

import { startServer } from './server.mjs';

// Where a test's paused clock starts.
const CLOCK_START = new Date('2025-03-03T09:00:00Z');

export const WEB_DIST = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web', 'dist');

// Playwright adds --headless, --no-sandbox and a fresh --user-data-dir of its own.
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// The main window's size in the program.
export const MAIN_VIEWPORT = { width: 400, height: 780 };

// Runs in the page before any page script, like the program's own start-up
// scripts: the native side of the bridge (window.__QS_INTERNALS__), recording
// every invoke and answering from a table of replies, and a record of every
// policy violation.
//
// The window's keepsake (plugin:keepsake|take, |keep and |handed, and the
// listen for the program's "keepsake:due" ask) is held here as the program
// holds it, outside the recorded calls: `keepsake` is what a page before this
// one kept, and `recording.keepsake` what this page handed over, by part. A
// part's JSON over the program's 16 MiB is refused as the program refuses it;
// `recording.partHandOvers` counts the hand-overs of each part, and
// `recording.handed` the rounds of the program's ask the page answered.
//
// A reply is { value }, { error }, { sequence: [reply, ...] } (one a call, the
// last one repeated), { held: true }: the call waits until the test settles it
// with settle(cmd, reply), or { handled: true }: the test's handler for the
// command answers it (see `handlers` below).
function installRecordingBridge({ replies, keepsake }) {
  const LARGEST_PART_BYTES = 16 * 1024 * 1024;
  function keep({ part, value }) {
    if (part === undefined) {
      recording.keepsake = JSON.parse(JSON.stringify(value));
      recording.handOvers += 1;
      return Promise.resolve(null);
    }
    recording.partHandOvers[part] = (recording.partHandOvers[part] ?? 0) + 1;
    const text = JSON.stringify(value);
    const bytes = new TextEncoder().encode(text).length;
    if (bytes > LARGEST_PART_BYTES)
      return Promise.reject(`the keepsake's part ${part} holds at most ${LARGEST_PART_BYTES} bytes, not ${bytes}`);
    const record = recording.keepsake !== null && typeof recording.keepsake === 'object' ? recording.keepsake : {};
    if (value === null) delete record[part];
    else record[part] = JSON.parse(text);
    recording.keepsake = Object.keys(record).length > 0 ? record : null;
    recording.handOvers += 1;
    return Promise.resolve(null);
  }
  const calls = [];
  const listeners = new Map();
  const waiting = new Map();
  let nextListener = 1;
  const table = { ...replies };
  const served = new Map();
  const answered = new Map();

  function answer(reply) {
    return 'error' in reply ? Promise.reject(reply.error) : Promise.resolve(reply.value ?? null);
  }
  function pick(cmd) {
    const reply = table[cmd];
    if (!reply) return { value: null };
    if (reply.held) return null;
    if (reply.sequence) {
      const index = served.get(cmd) ?? 0;
      served.set(cmd, index + 1);
      return reply.sequence[Math.min(index, reply.sequence.length - 1)];
    }
    return reply;
  }
  window.__QS_INTERNALS__ = {
    invoke(cmd, args) {
      if (cmd === 'plugin:keepsake|take') return Promise.resolve(JSON.parse(JSON.stringify(recording.keepsake)));
      if (cmd === 'plugin:keepsake|keep') return keep(args);
      if (cmd === 'plugin:keepsake|handed') {
        recording.handed.push(args.round);
        return Promise.resolve(null);
      }
      if (cmd === 'plugin:event|listen' && args?.event === 'keepsake:due') return Promise.resolve(args.handler);
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? null)) });
      const reply = pick(cmd);
      let settled;
      if (reply?.handled) settled = window.__qsHandle(cmd, args ?? null).then(answer);
      else if (reply === null) {
        settled = new Promise((resolve, reject) => {
          if (!waiting.has(cmd)) waiting.set(cmd, []);
          waiting.get(cmd).push({ resolve, reject });
        });
      } else settled = answer(reply);
      // Counted once the reply is out; the page's own handling of it follows in the same turn.
      const count = () => answered.set(cmd, (answered.get(cmd) ?? 0) + 1);
      return settled.then(
        (value) => (count(), value),
        (error) => (count(), Promise.reject(error)),
      );
    },
    registerListener(event, handler) {
      const id = nextListener++;
      listeners.set(id, { event, handler });
      return id;
    },
    unregisterListener(id) {
      listeners.delete(id);
    },
  };
  const violations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push({ directive: event.effectiveDirective, blocked: event.blockedURI, sample: event.sample });
  });
  const recording = {
    keepsake: keepsake ?? null,
    handOvers: 0,
    partHandOvers: {},
    handed: [],
    calls,
    answered,
    violations,
    // When the first features render ended, on the page's clock.
    firstFeaturesRender: null,
    emit(event, payload) {
      for (const [id, listener] of listeners) {
        if (listener.event === event) listener.handler({ event, id, payload });
      }
    },
    setReply(cmd, reply) {
      table[cmd] = reply;
      served.delete(cmd);
    },
    settle(cmd, reply) {
      const pending = waiting.get(cmd) ?? [];
      waiting.delete(cmd);
      for (const { resolve, reject } of pending) {
        if ('error' in reply) reject(reply.error);
        else resolve(reply.value ?? null);
      }
      return pending.length;
    },
  };
  document.addEventListener('qs-features', () => {
    recording.firstFeaturesRender ??= performance.now();
  });
  window.__recording = recording;
}

export async function startPages() {
  const server = await startServer(WEB_DIST);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });

  // Opens a page in a fresh context. `notice`, when given, is what the
  // program's start-up script puts into window.__notice; `replies` answers
  // invoke calls by command name (see installRecordingBridge), null otherwise.
  // `clock`: Playwright's clock is installed and paused before the page loads,
  // so timers only run when the test moves the clock. `reducedMotion`: the
  // page is told that the user asks for less motion. `init`: a script (a
  // function and its argument) run in the page before any page script, after
  // the bridge. Times are shown in `timezoneId` (UTC unless told).
  // `keepsake`: what the window's page before this one kept (see
  // installRecordingBridge); `view.kept()` answers what this page handed over.
  // `handlers`: functions of the test, by command name, that answer those
  // commands from the command's arguments with a reply ({ value } or
  // { error }); a reply set later with setReply takes a command's place over
  // its handler.
  async function open(
    path,
    {
      notice,
      replies = {},
      handlers = {},
      viewport = { width: 384, height: 150 },
      clock = false,
      reducedMotion = 'no-preference',
      init,
      timezoneId = 'UTC',
      keepsake = null,
    } = {},
  ) {
    const context = await browser.newContext({ viewport, reducedMotion, locale: 'en-US', timezoneId });
    const page = await context.newPage();
    const errors = [];
    const consoleErrors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    page.on('console', (message) => {
      // Failed loads are recorded with their address below.
      if (message.type() !== 'error' || message.text().startsWith('Failed to load resource')) return;
      consoleErrors.push(message.text());
      errors.push(message.text());
    });
    page.on('response', (response) => {
      // The browser asks for a favicon of its own accord; pages never name one.
      const { pathname } = new URL(response.url());
      if (response.status() >= 400 && pathname !== '/favicon.ico') errors.push(`${response.status()} ${pathname}`);
    });
    if (clock) {
      // Installed a minute early: on a busy machine the installed clock may run
      // past its start before the pause, and a pause cannot go back in time.
      await page.clock.install({ time: new Date(CLOCK_START.getTime() - 60_000) });
      await page.clock.pauseAt(CLOCK_START);
    }
    if (Object.keys(handlers).length > 0) {
      await page.exposeFunction('__qsHandle', async (cmd, args) => handlers[cmd](args));
    }
    const handled = Object.fromEntries(Object.keys(handlers).map((cmd) => [cmd, { handled: true }]));
    await page.addInitScript(installRecordingBridge, { replies: { ...replies, ...handled }, keepsake });
    if (init) await page.addInitScript(init.script, init.arg);
    if (notice !== undefined) {
      await page.addInitScript((payload) => {
        window.__notice = payload;
      }, notice);
    }
    await page.goto(server.url + path, { waitUntil: 'load' });
    return {
      page,
      errors,
      consoleErrors,
      calls: () => page.evaluate(() => window.__recording.calls),
      commands: () => page.evaluate(() => window.__recording.calls.map((call) => call.cmd)),
      violations: () => page.evaluate(() => window.__recording.violations),
      kept: () => page.evaluate(() => window.__recording.keepsake),
      // How often the page handed each part of its keepsake over, by part.
      partHandOvers: () => page.evaluate(() => ({ ...window.__recording.partHandOvers })),
      // The program's ask before it lets the page go: resolves once the page says it handed everything over.
      askForLastKeepsake: async (round) => {
        await page.evaluate((value) => window.__recording.emit('keepsake:due', value), round);
        await page.waitForFunction((value) => window.__recording.handed.includes(value), round);
      },
      emit: (event, payload) => page.evaluate(([name, value]) => window.__recording.emit(name, value), [event, payload]),
      setReply: (cmd, reply) => page.evaluate(([name, value]) => window.__recording.setReply(name, value), [cmd, reply]),
      settle: (cmd, reply) => page.evaluate(([name, value]) => window.__recording.settle(name, value), [cmd, reply]),
      // Resolves once `cmd` has been called `count` times in all.
      calledTimes: (cmd, count) =>
        page.waitForFunction(
          ([name, wanted]) => window.__recording.calls.filter((call) => call.cmd === name).length >= wanted,
          [cmd, count],
        ),
      // Resolves once `cmd` has been answered `count` times in all, and the page has taken the answers in.
      answeredTimes: (cmd, count) =>
        page.waitForFunction(([name, wanted]) => (window.__recording.answered.get(name) ?? 0) >= wanted, [cmd, count]),
      close: () => context.close(),
    };
  }

  return {
    server,
    open,
    async stop() {
      await browser.close();
      await server.close();
    },
  };
}

/**
 * Starts Chromium and the page server once for the test file that calls it;
 * answers a function that gives them to each test.
 */
export function usePages() {
  let pages = null;
  before(async () => {
    pages = await startPages();
  });
  after(async () => {
    await pages?.stop();
  });
  return () => pages;
}

/** Resolves once the main page has finished start-up (its last subscription is made). */
export function waitForBoot(view) {
  return view.page.waitForFunction(() => window.__recording.calls.some((call) => call.args?.event === 'stats'));
}

/** Counts features renders ("qs-features") from here on, in window.__renders. */
export function countRenders(view) {
  return view.page.evaluate(() => {
    window.__renders = 0;
    document.addEventListener('qs-features', () => (window.__renders += 1));
  });
}

/** The engine reports new features: one "ready" status, one fetch, one render (after countRenders). */
export async function deliverFeatures(view, features) {
  await view.setReply('get_desktop_features', { value: features });
  const renders = await view.page.evaluate(() => window.__renders);
  await view.emit('sidecar-status', { status: 'ready' });
  await view.page.waitForFunction((count) => window.__renders > count, renders);
}
