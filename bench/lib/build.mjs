// Builds what the benchmark runs: the release program, the engine monitor's
// driver, and the small C programs of this folder.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

function run(program, args, options = {}) {
  execFileSync(program, args, { stdio: ['ignore', 'inherit', 'inherit'], ...options });
}

function pkgConfig(...packages) {
  return execFileSync('pkg-config', ['--cflags', '--libs', ...packages], { encoding: 'utf8' }).trim().split(/\s+/);
}

const releaseFolder = (root) => join(root, 'build/release');
const helperFolder = (root) => join(releaseFolder(root), 'bench');

// Where the built pieces are.
export function toolPaths(root) {
  return {
    program: join(releaseFolder(root), 'quillshade-desktop'),
    monitorDriver: join(releaseFolder(root), 'tests/sidecar/sidecar_monitor_bench_driver'),
    ownerLookupDriver: join(releaseFolder(root), 'tests/chatgpt/owner_lookup_bench_driver'),
    exchangesDriver: join(releaseFolder(root), 'tests/chatgpt/exchanges_bench_driver'),
    floor: join(helperFolder(root), 'floor'),
    floorGtk: join(helperFolder(root), 'floor-gtk'),
    windowProbe: join(helperFolder(root), 'window_probe'),
  };
}

export function buildAll(root, { jobs }) {
  run('cmake', ['--preset', 'release'], { cwd: root, stdio: ['ignore', 'ignore', 'inherit'] });
  run('cmake', ['--build', '--preset', 'release', '-j', String(jobs), '--target', 'quillshade-desktop',
    'sidecar_monitor_bench_driver', 'owner_lookup_bench_driver', 'exchanges_bench_driver'], { cwd: root });

  mkdirSync(helperFolder(root), { recursive: true });
  const cc = (output, source, flags) =>
    run('cc', ['-O2', '-Wall', '-o', join(helperFolder(root), output), join(root, 'bench', source), ...flags]);
  cc('floor', 'floor.c', pkgConfig('gtk+-3.0', 'webkit2gtk-4.1'));
  cc('floor-gtk', 'floor.c', ['-DFLOOR_GTK_ONLY', ...pkgConfig('gtk+-3.0')]);
  cc('window_probe', 'window_probe.c', ['-pthread', ...pkgConfig('x11')]);
  return toolPaths(root);
}
