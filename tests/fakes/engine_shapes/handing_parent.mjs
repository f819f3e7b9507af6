// An engine that listens itself, hands its listening server to a forked
// child (handed.mjs, beside server.mjs) and closes its own: only the child
// takes connections.
import { fork } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';

const child = fork(path.join(path.dirname(process.argv[1]), 'handed.mjs'), [], {
  stdio: ['inherit', 'inherit', 'inherit', 'ipc'],
});
child.on('exit', (code) => process.exit(code ?? 1));
const server = net.createServer();
server.on('error', () => process.exit(2));
server.listen(Number(process.env.RERIZIV_PORT), process.env.RERIZIV_HOST, () => {
  child.send('server', server, () => server.close());
});
