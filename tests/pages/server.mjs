// A small static server for the built pages on 127.0.0.1, sending the same
// content-security policy the program sends with every embedded page.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, resolve, sep } from 'node:path';

export const CONTENT_SECURITY_POLICY =
  "default-src 'self'; img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; script-src 'self'; " +
  'connect-src \'self\' ipc: http://ipc.localhost';

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
};

// Serves `root`, plus in-memory files that a test adds (probe pages) under the same policy.
export async function startServer(root) {
  const extraFiles = new Map();
  const server = createServer(async (request, response) => {
    // Query strings never take part in the look-up, as in the program.
    const key = new URL(request.url, 'http://127.0.0.1').pathname;
    let body = extraFiles.get(key);
    if (body === undefined) {
      const file = resolve(root, '.' + key);
      if (file.startsWith(resolve(root) + sep)) body = await readFile(file).catch(() => undefined);
    }
    if (body === undefined) {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    response
      .writeHead(200, {
        'Content-Type': CONTENT_TYPES[extname(key)] ?? 'application/octet-stream',
        'Content-Security-Policy': CONTENT_SECURITY_POLICY,
        'Cache-Control': 'no-store',
      })
      .end(body);
  });
  await new Promise((resolveListen) => server.listen(0, '127.0.0.1', resolveListen));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    addFile(key, content) {
      extraFiles.set(key, content);
    },
    close: () => new Promise((resolveClose) => server.close(resolveClose)),
  };
}
