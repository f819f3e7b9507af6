// An engine whose server.mjs is a wrapper: it runs real.mjs, beside it, with
// node as its child, and ends as the child ends.
import { spawn } from 'node:child_process';
import path from 'node:path';

const child = spawn(process.execPath, [path.join(path.dirname(process.argv[1]), 'real.mjs')], { stdio: 'inherit' });
child.on('exit', (code) => process.exit(code ?? 1));
