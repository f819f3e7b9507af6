// Drives Debian's Chromium against the built pages, with a recording bridge in
// place of the program's native side.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

import { startServer } from './server.mjs';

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

// Runs in the page before any page script, like the program's own start-up
// scripts: the native side of the bridge (window.__QS_INTERNALS__), recording
// every invoke and answering from a table of replies, and a record of every
// policy violation.
function installRecordingBridge(replies) {
  const calls = [];
  const listeners = new Map();
  let nextListener = 1;
  window.__QS_INTERNALS__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? null)) });
      const reply = replies[cmd];
      if (reply && 'error' in reply) return Promise.reject(reply.error);
      return Promise.resolve(reply ? reply.value : null);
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
  window.__recording = {
    calls,
    violations,
    emit(event, payload) {
      for (const [id, listener] of listeners) {
        if (listener.event === event) listener.handler({ event, id, payload });
      }
    },
  };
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
  // invoke calls by command name ({ value } or { error }), null otherwise.
  async function open(path, { notice, replies = {}, viewport = { width: 384, height: 150 } } = {}) {
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    page.on('console', (message) => {
      // Failed loads are recorded with their address below.
      if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) errors.push(message.text());
    });
    page.on('response', (response) => {
      // The browser asks for a favicon of its own accord; pages never name one.
      const { pathname } = new URL(response.url());
      if (response.status() >= 400 && pathname !== '/favicon.ico') errors.push(`${response.status()} ${pathname}`);
    });
    await page.addInitScript(installRecordingBridge, replies);
    if (notice !== undefined) {
      await page.addInitScript((payload) => {
        window.__notice = payload;
      }, notice);
    }
    await page.goto(server.url + path, { waitUntil: 'load' });
    return {
      page,
      errors,
      calls: () => page.evaluate(() => window.__recording.calls),
      violations: () => page.evaluate(() => window.__recording.violations),
      emit: (event, payload) => page.evaluate(([name, value]) => window.__recording.emit(name, value), [event, payload]),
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
