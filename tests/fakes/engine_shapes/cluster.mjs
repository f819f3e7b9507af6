// An engine that is a cluster: the primary forks one worker, which runs the
// fake engine, and leaves the scheduling of connections to the workers, so
// the worker accepts them itself.
import cluster from 'node:cluster';

cluster.schedulingPolicy = cluster.SCHED_NONE;
if (cluster.isPrimary) {
  const worker = cluster.fork();
  worker.on('exit', (code) => process.exit(code ?? 1));
} else {
  await import('../fake_engine.mjs');
}
