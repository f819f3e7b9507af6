// A stand-in for the ChatGPT desktop app: with "--remote-debugging-port=N" on
// its command line it serves "/json/version" and "/json/list" on
// 127.0.0.1:N, listing its own "app://" page. Cues from the environment:
//   FAKE_CHATGPT_PAGE_DELAY_MS   the page is listed only after this long
//   FAKE_CHATGPT_NO_PAGE=1       the page never appears (the port stays open)
//   FAKE_CHATGPT_RELOAD_AT_MS    the page disappears this long after start ...
//   FAKE_CHATGPT_RELOAD_FOR_MS   ... for this long (a reload)
//   FAKE_CHATGPT_LIST_DELAY_MS   "/json/list" answers only after this long
//   FAKE_CHATGPT_HOST            the address it listens on (default 127.0.0.1;
//                                "::" takes IPv4 and IPv6 alike)
//   FAKE_CHATGPT_EXIT_AT_ONCE=1  exits at once with code 1
//   FAKE_CHATGPT_RECORD          a file that gets one line per start: pid and arguments
//   FAKE_CHATGPT_ENDS            a file that gets one line when SIGTERM or SIGINT ends it: pid,
//                                signal and, with FAKE_CHATGPT_ENGINE_URL, whether the engine's
//                                port there still took a connection ("answered") or not
//                                ("silent") at that moment
//   FAKE_CHATGPT_SLOW_EXIT_MS    after that signal it exits only this long later
//   FAKE_CHATGPT_SECOND_SIGNAL_EXITS=1  a second signal while it is ending ends it at once
//
// It is run as the script an executable "ChatGPT" imports (see the tests'
// install_fake_chatgpt), so its process runs that file, as the platform
// checks. It leaves its process title alone: that would overwrite the
// command line that names the file.
import http from 'node:http';
import net from 'node:net';
import fs from 'node:fs';

const env = process.env;
const started = Date.now();
const millis = (name) => Number(env[name] ?? 0);

// Whether the engine still runs: a connection its port accepts. The kernel
// answers that at once, however busy the machine: an HTTP request would wait
// for the engine's own turn, and the program kills a ChatGPT that has not
// ended within some seconds.
function engineAnswers(url) {
  const { hostname, port } = new URL(url);
  return new Promise((resolve) => {
    const socket = net.connect({ host: hostname, port: Number(port) });
    socket.on('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });
}

async function end(signal) {
  if (env.FAKE_CHATGPT_ENDS) {
    const url = env.FAKE_CHATGPT_ENGINE_URL;
    const engine = url ? ` engine ${(await engineAnswers(url)) ? 'answered' : 'silent'}` : '';
    fs.appendFileSync(env.FAKE_CHATGPT_ENDS, `${process.pid} ${signal}${engine}\n`);
  }
  setTimeout(() => process.exit(0), millis('FAKE_CHATGPT_SLOW_EXIT_MS'));
}

// Handled from before the start is recorded, so a recorded ChatGPT always
// records its end; a second signal while ending changes nothing, unless cued.
let ending = false;
for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => {
    if (ending && env.FAKE_CHATGPT_SECOND_SIGNAL_EXITS === '1') process.exit(0);
    if (ending) return;
    ending = true;
    end(signal);
  });
}

if (env.FAKE_CHATGPT_RECORD) {
  fs.appendFileSync(env.FAKE_CHATGPT_RECORD, `${process.pid} ${process.argv.slice(2).join(' ')}\n`);
}
if (env.FAKE_CHATGPT_EXIT_AT_ONCE === '1') process.exit(1);

const portArgument = process.argv.slice(2).find((arg) => arg.startsWith('--remote-debugging-port='));
const port = portArgument ? Number(portArgument.split('=')[1]) : 0;

function pageListed() {
  if (env.FAKE_CHATGPT_NO_PAGE === '1') return false;
  const age = Date.now() - started;
  if (age < millis('FAKE_CHATGPT_PAGE_DELAY_MS')) return false;
  const reloadAt = millis('FAKE_CHATGPT_RELOAD_AT_MS');
  if (reloadAt > 0 && age >= reloadAt && age < reloadAt + millis('FAKE_CHATGPT_RELOAD_FOR_MS')) return false;
  return true;
}

function targets() {
  const list = [
    { id: 'w1', type: 'service_worker', url: 'app://chatgpt/sw.js', webSocketDebuggerUrl: `ws://127.0.0.1:${port}/devtools/page/w1` },
  ];
  if (pageListed()) {
    list.push({ id: 'p1', type: 'page', title: 'ChatGPT', url: 'app://chatgpt/index.html', webSocketDebuggerUrl: `ws://127.0.0.1:${port}/devtools/page/p1` });
  }
  return list;
}

if (port > 0) {
  const server = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'application/json; charset=UTF-8');
    if (req.url === '/json/version') {
      res.end(JSON.stringify({ Browser: 'Chrome/124.0.0.0', 'Protocol-Version': '1.3', webSocketDebuggerUrl: `ws://127.0.0.1:${port}/devtools/browser/b1` }));
    } else if (req.url === '/json/list' || req.url === '/json') {
      const list = JSON.stringify(targets());
      setTimeout(() => res.end(list), millis('FAKE_CHATGPT_LIST_DELAY_MS'));
    } else {
      res.statusCode = 404;
      res.end('{}');
    }
  });
  server.listen(port, env.FAKE_CHATGPT_HOST ?? '127.0.0.1');
  server.on('error', () => process.exit(2));
}

// Keep running until ended.
setInterval(() => {}, 1 << 30);
