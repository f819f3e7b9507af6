// One measured run of each program: ours through its whole day (background
// start, idle, shown, hidden again), the reference programs up to their
// memory at the same moment after start.
import { execFile } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { treeMemory } from './proc.mjs';
import { startCrowd } from './crowd.mjs';
import { cpuByThread, cpuSecondsBetween, threadCount, threadNames, treeThreadNs } from './schedstat.mjs';
import { Home, Launched, nowUs, recordTimeUs, sleep } from './launch.mjs';
import { measureReopens } from './reopen.mjs';

const execFileAsync = promisify(execFile);
export const windowTitle = 'Quillshade Desktop';
export const noticeTitle = 'Quillshade';
// The longest a notice stays, and a little more.
export const noticeLifetimeSeconds = 50;
// A page booted with the GPU compositor on a busy machine with a software GL
// driver can take longer than 20 s to draw.
const showTimeoutMs = 60000;
// Records that mark set-up's end; everything else stays at info, so the idle run writes little.
// How many other processes of the user a busy desktop adds.
export const crowdSize = 300;
const logFilter = 'info,quillshade_desktop_lib=debug,quillshade_desktop_lib::chatgpt=info';

// The supervised programs are not ours to count: the engine and ChatGPT.
export const supervised = ({ name, commandLine }) =>
  name === 'ChatGPT' || commandLine.includes('server.mjs') || commandLine.includes('--remote-debugging-port=');

// The program installed the way users have it: the engine folder beside it
// (the fake engine) and a ChatGPT on the PATH (the fake ChatGPT).
export function installProgram(root, program) {
  const folder = mkdtempSync(join(tmpdir(), 'qs-bench-install-'));
  const fakes = join(root, 'tests/fakes');
  mkdirSync(join(folder, 'bin/sidecar'), { recursive: true });
  mkdirSync(join(folder, 'chatgpt'));
  copyFileSync(program, join(folder, 'bin/quillshade-desktop'));
  chmodSync(join(folder, 'bin/quillshade-desktop'), 0o755);
  writeFileSync(join(folder, 'bin/sidecar/server.mjs'), `import '${fakes}/fake_engine.mjs';\n`);
  // An engine attached to ChatGPT, as through most of a day.
  writeFileSync(join(folder, 'bin/sidecar/fake-engine.json'), JSON.stringify({ cdpStatus: { connected: true, injectVersion: 'bench' } }));
  // A script node runs itself, as the tests install it: the program knows
  // ChatGPT by its executable, so through a shell's exec it would see a
  // foreign program holding the debugging port, not ChatGPT.
  writeFileSync(join(folder, 'chatgpt/ChatGPT'), `#!${process.execPath}\nimport(${JSON.stringify(`file://${fakes}/fake_chatgpt.mjs`)});\n`, {
    mode: 0o755,
  });
  return { folder, program: join(folder, 'bin/quillshade-desktop'), chatgptFolder: join(folder, 'chatgpt') };
}

// A user's second day: a first start has made the data folder, the storage
// key and the settings, its window has been opened once (so the graphics
// stack's shader cache holds what drawing the page needs), and the window has
// been closed before (so hiding it raises no notice).
async function primeHome(tools, home, install, env) {
  const first = new Launched(install.program, ['--background'], env);
  try {
    await first.waitForLine(/ quillshade_desktop_lib: set-up done$/, 30000);
    await execFileAsync(tools.windowProbe, ['show', String(showTimeoutMs), windowTitle, install.program], { env });
    await new Launched(install.program, ['--quit'], env).exitWithin(30000);
    if ((await first.exitWithin(30000)) === undefined) throw new Error('the first start did not quit within 30 s');
  } finally {
    first.killTree();
  }
  const settings = join(home.path, 'data/com.halvorind.quillshade.desktop/settings.json');
  writeFileSync(settings, `${JSON.stringify({ ...JSON.parse(readFileSync(settings, 'utf8')), toldTray: true }, null, 2)}\n`);
}

async function memoryAt(launched, atUs) {
  await sleep(Math.max(0, (atUs - nowUs()) / 1000));
  return treeMemory(launched.pid, { leaveOut: supervised });
}

// From every thread's scheduler time in nanoseconds: a program that waits
// uses less than one 10 ms clock tick in many seconds.
// Also says which of the program's own threads used it.
async function idleCpu(launched, seconds) {
  const startedUs = nowUs();
  const before = treeThreadNs(launched.pid, { leaveOut: supervised });
  await sleep(seconds * 1000);
  const after = treeThreadNs(launched.pid, { leaveOut: supervised });
  const elapsedS = (nowUs() - startedUs) / 1e6;
  return {
    percent: (100 * cpuSecondsBetween(before, after)) / elapsedS,
    byThread: cpuByThread(before, after, threadNames(launched.pid), elapsedS),
  };
}

// When the second launch handed its request over: its last send to the
// running instance's socket, as strace saw it (microseconds since the epoch).
function handOverUs(trace) {
  const sends = readFileSync(trace, 'utf8')
    .split('\n')
    .map((line) => /(\d+\.\d{6}) (?:sendto|sendmsg)\(.*\) = (\d+) <(\d+\.\d+)>$/.exec(line))
    .filter(Boolean);
  if (sends.length === 0) return undefined;
  const [, at, , took] = sends.at(-1);
  return Math.round((Number(at) + Number(took)) * 1e6);
}

// A second launch shows the window, as the tray's "open" does; the probe
// times it from outside, and strace marks the moment the request is sent.
export async function showWindow(tools, install, env, home) {
  const trace = join(home.path, 'second-launch.strace');
  const secondLaunch = ['strace', '-qq', '-f', '-ttt', '-T', '-e', 'trace=sendto,sendmsg', '-o', trace, install.program];
  const { stdout } = await execFileAsync(tools.windowProbe, ['show', String(showTimeoutMs), windowTitle, '/usr/bin/env', ...secondLaunch], {
    env,
  });
  const at = Object.fromEntries(stdout.trim().split('\n').map((line) => line.split(' ')).map(([k, v]) => [k, Number(v)]));
  const openUs = handOverUs(trace) ?? at['handed-over'];
  return {
    openToDrawnMs: (at.drawn - openUs) / 1000,
    openToMappedMs: (at.mapped - openUs) / 1000,
  };
}

export async function windowState(tools, env, title = windowTitle) {
  const { stdout } = await execFileAsync(tools.windowProbe, ['state', title], { env });
  return stdout.trim();
}

export async function hideWindow(tools, env) {
  await execFileAsync(tools.windowProbe, ['close', windowTitle], { env });
  for (let i = 0; i < 100; i++) {
    if ((await windowState(tools, env)) === 'hidden') return;
    await sleep(50);
  }
  throw new Error('the main window did not hide on a close request');
}

function programEnv(home, install, options, { chatgptInstalled }) {
  const extra = { QUILLSHADE_LOG: logFilter };
  extra.PATH = chatgptInstalled ? `${install.chatgptFolder}:/usr/bin:/bin` : '/usr/bin:/bin';
  if (options.releaseDelay !== undefined) extra.QUILLSHADE_PAGE_RELEASE_SECONDS = String(options.releaseDelay);
  return home.env(extra);
}

// In a primed home of its own, starts the program with "--background", runs
// the steps, then quits it the way a user's second launch with "--quit" does.
export async function withProgram(tools, install, display, options, { chatgptInstalled }, steps) {
  const home = new Home(display);
  const env = programEnv(home, install, options, { chatgptInstalled });
  let app;
  try {
    // Priming never installs ChatGPT: its start would only add a notice to wait out.
    await primeHome(tools, home, install, programEnv(home, install, options, { chatgptInstalled: false }));
    const launchedUs = nowUs();
    app = new Launched(install.program, ['--background'], env);
    const result = await steps({ app, launchedUs, env, home });
    await new Launched(install.program, ['--quit'], env).exitWithin(30000);
    if ((await app.exitWithin(30000)) === undefined) throw new Error('the program did not quit within 30 s');
    return result;
  } catch (error) {
    if (app) error.message += `\n--- program records:\n${app.text}`;
    throw error;
  } finally {
    app?.killTree();
    home.remove();
  }
}

// The window's day, without ChatGPT installed so that no notice window is
// counted: set-up, memory in the background, shown, and hidden again.
export async function measureWindowDay(tools, install, display, options) {
  return withProgram(tools, install, display, options, { chatgptInstalled: false }, async ({ app, launchedUs, env, home }) => {
    const result = {};
    const done = await app.waitForLine(/ quillshade_desktop_lib: set-up done$/, 30000);
    result.setupMs = (recordTimeUs(done) - launchedUs) / 1000;
    const background = await memoryAt(app, launchedUs + options.memoryAt * 1e6);
    result.backgroundPssMiB = background.pssMiB;
    result.backgroundResidentMiB = background.residentMiB;
    result.backgroundPrivateMiB = background.privateMiB;
    result.backgroundProcesses = background.processes;

    Object.assign(result, await showWindow(tools, install, env, home));
    await sleep(options.shownSettle * 1000);
    const shown = treeMemory(app.pid, { leaveOut: supervised });
    result.shownPssMiB = shown.pssMiB;
    result.shownResidentMiB = shown.residentMiB;

    await hideWindow(tools, env);
    await sleep(options.hiddenWait * 1000);
    const hidden = treeMemory(app.pid, { leaveOut: supervised });
    result.hiddenPssMiB = hidden.pssMiB;
    result.hiddenResidentMiB = hidden.residentMiB;

    Object.assign(result, await measureReopens({
      app,
      showWindow: () => showWindow(tools, install, env, home),
      hideWindow: () => hideWindow(tools, env),
    }));
    return result;
  });
}

// Idle with the engine and ChatGPT up, once the start-up notices have gone.
export async function measureIdle(tools, install, display, options) {
  return withProgram(tools, install, display, options, { chatgptInstalled: true }, async ({ app, launchedUs, env }) => {
    await app.waitForLine(/ quillshade_desktop_lib: set-up done$/, 30000);
    await sleep(options.memoryAt * 1000);
    const noticeGoneBy = nowUs() + noticeLifetimeSeconds * 1e6;
    while ((await windowState(tools, env, noticeTitle)) !== 'missing' && nowUs() < noticeGoneBy) await sleep(500);
    const settledAfterS = (nowUs() - launchedUs) / 1e6;
    const idle = await idleCpu(app, options.idle);
    const hiddenThreads = threadCount(app.pid);
    // The same wait on a busy desktop: other processes of the user, each with a few open files.
    const crowd = startCrowd(crowdSize);
    try {
      await sleep(2000);
      const crowded = await idleCpu(app, options.idle);
      return {
        settledAfterS,
        idleCpuPercent: idle.percent,
        crowdedIdleCpuPercent: crowded.percent,
        hiddenThreads,
        idleByThread: idle.byThread,
        crowdedIdleByThread: crowded.byThread,
      };
    } finally {
      crowd.stop();
    }
  });
}

// The floor marks its first idle moment; MiniBrowser has no such mark.
export async function measureReference(program, args, display, options, { idleMark } = {}) {
  const home = new Home(display);
  const launchedUs = nowUs();
  const launched = new Launched(program, args, home.env());
  try {
    const result = {};
    if (idleMark) {
      const line = await launched.waitForLine(/^floor idle \d+$/, 30000);
      result.setupMs = (Number(line.split(' ')[2]) - launchedUs) / 1000;
    }
    const memory = await memoryAt(launched, launchedUs + options.memoryAt * 1e6);
    result.pssMiB = memory.pssMiB;
    result.residentMiB = memory.residentMiB;
    result.privateMiB = memory.privateMiB;
    result.processes = memory.processes;
    return result;
  } finally {
    launched.killTree();
    await launched.exitWithin(5000);
    home.remove();
  }
}

// The engine monitor's driver: kills the fake engine every few seconds and
// times each death to the new engine's "ready".
export async function measureEngineRestarts(tools, killSeconds) {
  const { stdout } = await execFileAsync(tools.monitorDriver, [String(killSeconds), '3000'], {
    maxBuffer: 1 << 20,
  });
  return JSON.parse(stdout).restarts.map((restart) => restart.readyMs);
}
