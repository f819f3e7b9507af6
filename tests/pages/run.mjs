#!/usr/bin/env node
// Page tests: builds the pages into web/dist, then runs every *.test.mjs here
// with node:test (each file drives its own Chromium against web/dist), and
// those of the table file reader in tests/sheet.
// Words given on the command line pick the files whose names hold one of them.
// Prints "N passed, N failed" last and exits nonzero on any failure.
import { execFileSync } from 'node:child_process';
import { readdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { finished } from 'node:stream/promises';
import { fileURLToPath } from 'node:url';
import { run } from 'node:test';
import { spec } from 'node:test/reporters';

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '..', '..', 'web');

execFileSync('npm', ['run', '--silent', 'build', '--', '--logLevel', 'warn'], { cwd: web, stdio: 'inherit' });
reportMainPageSize(join(web, 'dist'));

const picked = process.argv.slice(2);
const files = [here, join(here, '..', 'sheet')].flatMap((folder) =>
  readdirSync(folder)
    .filter((name) => name.endsWith('.test.mjs'))
    .filter((name) => picked.length === 0 || picked.some((word) => name.includes(word)))
    .sort()
    .map((name) => join(folder, name)),
);

// What the main window loads, printed with every run so growth shows.
function reportMainPageSize(dist) {
  const sizes = { 'index.html': statSync(join(dist, 'index.html')).size };
  for (const name of readdirSync(join(dist, 'assets'))) {
    if (name.startsWith('main-') || name.startsWith('bridge-')) sizes[name] = statSync(join(dist, 'assets', name)).size;
  }
  const kB = (size) => `${(size / 1024).toFixed(1)} kB`;
  const total = Object.values(sizes).reduce((sum, size) => sum + size, 0);
  console.log(`main page: ${Object.entries(sizes).map(([name, size]) => `${name} ${kB(size)}`).join(', ')}; ${kB(total)} in all`);
}

let passed = 0;
let failed = 0;
// A file's limit only stops a hung file: the heaviest (tables of many
// megabytes handed over and back) take minutes when every core is busy.
const stream = run({ files, concurrency: 1, timeout: 600_000 });
// Suites pass or fail with their tests; only tests (and files that fail to load) count.
stream.on('test:pass', (event) => {
  if (event.details?.type !== 'suite' && !event.skip && !event.todo) passed += 1;
});
stream.on('test:fail', (event) => {
  if (event.details?.type !== 'suite') failed += 1;
});
const report = stream.compose(spec);
report.pipe(process.stdout, { end: false });
await finished(report);

// An empty run is a broken run, not a green one.
if (passed + failed === 0) {
  console.log('no page test ran');
  failed = 1;
}
console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed > 0 ? 1 : 0;
