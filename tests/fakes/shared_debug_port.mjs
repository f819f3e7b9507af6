// A debugging port served by a worker process: the primary holds the
// listener and accepts, and hands each connection to its one worker, which
// answers (Node's cluster, round-robin). The process that holds our
// connection is then not the one that holds the listener.
// Arguments: the port, then a file that gets the worker's pid. Prints
// "listening" once the worker serves.
import cluster from 'node:cluster';
import fs from 'node:fs';
import http from 'node:http';

const [port, pidFile] = [Number(process.argv[2]), process.argv[3]];
cluster.schedulingPolicy = cluster.SCHED_RR;

if (cluster.isPrimary) {
  const worker = cluster.fork();
  worker.on('listening', () => {
    fs.writeFileSync(pidFile, String(worker.process.pid));
    console.log('listening');
  });
  for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => { worker.kill('SIGKILL'); process.exit(0); });
} else {
  // The reply waits a moment: the primary drops its copy of the connection
  // once the worker has taken it.
  http.createServer((req, res) => {
    setTimeout(() => res.end(JSON.stringify([{ type: 'page', url: 'app://chatgpt/' }])), 200);
  }).listen({ port, host: '127.0.0.1' });
}
