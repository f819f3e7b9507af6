// A stand-in for the PII engine as the program uses it. Run as the engine
// script (an engine folder's server.mjs imports it), it listens on
// RERIZIV_HOST:RERIZIV_PORT and answers "/health", "/cdp-status",
// "/cdp-start" and "/cdp-config", and the main page's forwarded requests:
// "/desktop/features", "/desktop/detection", "/desktop/entities",
// "/desktop/model-status", "/desktop/model-test", "/activity" and
// "/session/clear".
//
// It journals what happened to `fake-engine.jsonl` in its working folder (the
// engine folder), one JSON object a line, each with its process id:
//   {"event":"started","env":{...},"argv":[...]}
//   {"event":"stdin","hex":"...","length":65}          at the end of its input
//   {"event":"listening"}
//   {"event":"request","method":"POST","path":"/cdp-start","body":""}
//
// Its answers come from `fake-engine.json` in the same folder, read again at
// every request, so a test can change them for the running engine and for
// every engine started later. Keys (all optional):
//   "health":     the "/health" body: a JSON value, or a text sent as it is
//                 (a repeated key, not JSON at all), or "hang" (never answer);
//                 default {"ready":true,"loading":false,"error":null}
//   "healthStatus": the HTTP status of "/health" (default 200)
//   "cdpStatus":  the "/cdp-status" body, the same way; default {"connected":false}
//   "hangAll":    true: accept every connection and never answer
//   "neverListen": true: an engine started now runs but never listens
//   "exitAtStart": an exit code: an engine started now ends at once with it
//   "features":   the "/desktop/features" body; default: the engine's own
//                 features (below)
//   "managed":    the own features' "managed" (default false); true offers
//                 the page's advanced section with the entity editor
//   "detection", "entities": the bodies of "/desktop/detection" and
//                 "/desktop/entities"; default: the own features after the
//                 change was applied
//   "modelStatus": the "/desktop/model-status" body;
//                 default {"ok":false,"reason":"unreachable","models":[]}
//   "modelTest":  the "/desktop/model-test" body;
//                 default {"ok":false,"reason":"missed-fixture","missed":[]}
//   "activity":   the "/activity" body; default {"log":[]}
//   "sessionClear": the "/session/clear" body; default {"ok":true}
//   "statuses":   HTTP status by path, e.g. {"/desktop/entities":500}
//                 (default 200); an error body is {"error":"..."}
//   "delays":     milliseconds to wait before answering, by path, e.g.
//                 {"/desktop/entities":2000} (the change applies at once)
//
// The engine's own features start unmanaged with the included model. A
// "/desktop/detection" patch ({"mode"}, {"timeoutMs"} or {"strategy"}) and
// a "/desktop/entities" list ({"list":{"entries","categories"}}, entries
// without an id get one) change them for the life of the process.
//
// Control requests, always answered:
//   POST /fake/counters {"totalRedacted":10,...}  one write of settings.json
//       under the lock directory, the way the engine keeps its counters
//   POST /fake/exit {"code":3}                   ends the process with that code
//   POST /fake/close-listener                    stops listening, keeps running
//
// Started with a server handed to it (globalThis.fakeEngineServer, see
// engine_shapes/), it answers on that one instead of listening itself.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { updateSettings } from './settings_writer.mjs';

const folder = process.cwd();
const journalPath = path.join(folder, 'fake-engine.jsonl');
const controlPath = path.join(folder, 'fake-engine.json');
const defaults = {
  health: { ready: true, loading: false, error: null },
  healthStatus: 200,
  cdpStatus: { connected: false },
  hangAll: false,
  neverListen: false,
};

const OPTIONS = [
  { id: 'velm', label: 'Velm' },
  { id: 'generalize', label: 'Generalize' },
  { id: 'keep', label: 'Keep' },
];
const features = {
  managed: false,
  policy: { has: { protect: false, review: false, remember: false, detection: false } },
  entities: { entries: [], categories: [] },
  detection: { mode: 'builtin', baseUrl: '', apiKey: '', model: '', timeoutMs: 60000, strategy: {}, testedAt: 0 },
  inUse: { kind: 'builtin', note: '' },
  categories: [
    { id: 'name', title: 'Names', options: OPTIONS },
    { id: 'email', title: 'Email addresses', options: OPTIONS },
    { id: 'location', title: 'Places', options: OPTIONS },
  ],
  engine: 'builtin',
};
let nextEntityId = 1;

function applyDetectionPatch(patch) {
  if (typeof patch.mode === 'string') features.detection.mode = patch.mode;
  if (typeof patch.timeoutMs === 'number') features.detection.timeoutMs = patch.timeoutMs;
  if (patch.strategy && typeof patch.strategy === 'object') Object.assign(features.detection.strategy, patch.strategy);
  return features;
}

function storeEntities(list) {
  const entries = Array.isArray(list?.entries) ? list.entries : [];
  features.entities = {
    entries: entries.map((entry) => ({ ...entry, id: entry.id ? entry.id : `entity-${nextEntityId++}` })),
    categories: Array.isArray(list?.categories) ? list.categories : [],
  };
  return features;
}

function parsed(body) {
  try {
    return JSON.parse(body);
  } catch {
    return {};
  }
}

function journal(entry) {
  fs.appendFileSync(journalPath, `${JSON.stringify({ pid: process.pid, ...entry })}\n`);
}

function control() {
  try {
    return { ...defaults, ...JSON.parse(fs.readFileSync(controlPath, 'utf8')) };
  } catch {
    return defaults;
  }
}

const watched = ['RERIZIV_HOST', 'RERIZIV_PORT', 'QUILLSHADE_SETTINGS', 'QUILLSHADE_KEY_STDIN'];
journal({
  event: 'started',
  argv: process.argv,
  env: Object.fromEntries(watched.filter((name) => name in process.env).map((name) => [name, process.env[name]])),
});

// Every byte up to the end of input, with or without a key line.
const input = [];
process.stdin.on('data', (chunk) => input.push(chunk));
process.stdin.on('end', () => {
  const bytes = Buffer.concat(input);
  journal({ event: 'stdin', hex: bytes.toString('hex'), length: bytes.length });
});
process.stdin.on('error', () => {});

function reply(response, status, body) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  response.writeHead(status, { 'content-type': 'application/json' });
  response.end(text);
}

function answer(response, chosen, status = 200) {
  if (chosen === 'hang') return; // the socket stays open, unanswered
  reply(response, status, chosen);
}

const server = http.createServer((request, response) => {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    const body = Buffer.concat(chunks).toString('utf8');
    const url = request.url ?? '/';
    if (url.startsWith('/fake/')) return handleControl(url, body, response);
    journal({ event: 'request', method: request.method, path: url, body });
    const behaviour = control();
    if (behaviour.hangAll) return;
    const status = behaviour.statuses?.[url] ?? 200;
    features.managed = behaviour.managed === true;
    const delay = behaviour.delays?.[url] ?? 0;
    const cued = (key, fallback) => {
      const chosen = key in behaviour ? behaviour[key] : fallback();
      if (delay > 0) setTimeout(() => answer(response, chosen, status), delay);
      else answer(response, chosen, status);
    };
    switch (url) {
      case '/health':
        return answer(response, behaviour.health, behaviour.healthStatus);
      case '/cdp-status':
        return answer(response, behaviour.cdpStatus);
      case '/cdp-start':
      case '/cdp-config':
        return reply(response, 200, { ok: true });
      case '/desktop/features':
        return cued('features', () => features);
      case '/desktop/detection':
        return cued('detection', () => applyDetectionPatch(parsed(body)));
      case '/desktop/entities':
        return cued('entities', () => storeEntities(parsed(body).list));
      case '/desktop/model-status':
        return cued('modelStatus', () => ({ ok: false, reason: 'unreachable', models: [] }));
      case '/desktop/model-test':
        return cued('modelTest', () => ({ ok: false, reason: 'missed-fixture', missed: [] }));
      case '/activity':
        return cued('activity', () => ({ log: [] }));
      case '/session/clear':
        return cued('sessionClear', () => ({ ok: true }));
      default:
        return reply(response, 404, { error: 'not found' });
    }
  });
});

function handleControl(url, body, response) {
  const values = body ? JSON.parse(body) : {};
  if (url === '/fake/counters') return reply(response, 200, updateSettings(process.env.QUILLSHADE_SETTINGS, values));
  if (url === '/fake/close-listener') {
    setInterval(() => {}, 1 << 30);
    response.on('finish', () => {
      server.close();
      journal({ event: 'closed-listener' });
    });
    return reply(response, 200, { closing: true });
  }
  if (url === '/fake/exit') {
    response.on('finish', () => process.exit(values.code ?? 0));
    return reply(response, 200, { exiting: true });
  }
  reply(response, 404, { error: 'unknown control' });
}
// Hung requests must not keep sockets from closing when a test ends the process.
server.keepAliveTimeout = 0;

// A port just let go of by an engine that was killed may take a moment.
function listen(attempt = 0) {
  if (globalThis.fakeEngineServer) {
    return server.listen(globalThis.fakeEngineServer, () => journal({ event: 'listening' }));
  }
  server.once('error', (error) => {
    if (error.code === 'EADDRINUSE' && attempt < 100) return setTimeout(() => listen(attempt + 1), 50);
    journal({ event: 'listen-failed', error: String(error) });
    process.exit(2);
  });
  server.listen(Number(process.env.RERIZIV_PORT), process.env.RERIZIV_HOST, () => journal({ event: 'listening' }));
}
if (typeof control().exitAtStart === 'number') {
  process.exit(control().exitAtStart);
} else if (control().neverListen) {
  journal({ event: 'not-listening' });
  setInterval(() => {}, 1 << 30);
} else {
  listen();
}
