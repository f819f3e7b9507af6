// Another program holding ChatGPT's debugging port: a debugging endpoint of
// its own on 127.0.0.1:<first argument>. FOREIGN_TARGETS (JSON) is what
// "/json/list" answers, by default one web page; it may imitate ChatGPT's
// "app://" page. FOREIGN_HOST is the address to listen on instead, and
// FOREIGN_IPV6_ONLY=1 keeps an IPv6 listener from taking IPv4 connections.
// FOREIGN_RUDE makes it a neighbour that is no debugging endpoint at all:
// "reset" accepts each connection and resets it at once (linger 0), "close"
// accepts each and closes it without reading a byte.
// Prints "listening" once the port is bound.
import http from 'node:http';
import net from 'node:net';

const port = Number(process.argv[2]);
const targets = process.env.FOREIGN_TARGETS ?? JSON.stringify([{ type: 'page', url: 'https://example.test/' }]);
const host = process.env.FOREIGN_HOST ?? '127.0.0.1';
const ipv6Only = process.env.FOREIGN_IPV6_ONLY === '1';

const rude = process.env.FOREIGN_RUDE;
const rudeness = {
  reset: (socket) => socket.resetAndDestroy(),
  close: (socket) => socket.destroy(),
};

const server = rude ? net.createServer({ pauseOnConnect: true }, rudeness[rude]) : http.createServer((req, res) => {
  res.setHeader('Content-Type', 'application/json');
  if (req.url === '/json/version') {
    res.end(JSON.stringify({ Browser: 'Other/1.0', webSocketDebuggerUrl: `ws://127.0.0.1:${port}/devtools/browser/x` }));
  } else if (req.url === '/json/list' || req.url === '/json') {
    res.end(targets);
  } else {
    res.statusCode = 404;
    res.end('{}');
  }
});
server.listen({ port, host, ipv6Only }, () => console.log('listening'));
server.on('error', (error) => {
  console.error(String(error));
  process.exit(2);
});
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));
