// The program hidden after a release, before and after a large table was
// read in the import panel: a table too large to keep, read twice, and one
// that is kept, shown three times. What the release and the hand-over freed
// should be given back: the figures should read the same as without the
// table, plus the table kept.
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { writeBigTable } from './big_table.mjs';
import { nowUs, sleep } from './launch.mjs';
import {
  hideWindow, installProgram, noticeLifetimeSeconds, noticeTitle, showWindow, supervised, windowState, windowTitle, withProgram,
} from './measure.mjs';
import { treeMemory } from './proc.mjs';

const execFileAsync = promisify(execFile);
const MiB = 1024 * 1024;
export const refusedTableMiB = 17.3;
export const keptTableMiB = 14.4;
// Short, so a run waits for three releases in minutes; what is measured does not depend on it.
export const tableReleaseDelayS = 10;
// After the release: the page engine keeps its script context (with the
// copies of the last answers it carried) in the program for 10 s after its
// last use.
const settleAfterReleaseMs = 15000;
// A table this size takes a few seconds to read on a busy machine.
const readMs = 12000;
const releasedRecord = /: window main: hidden a while, its page is released$/;

// The engine offers the advanced settings (where the import is), and
// ChatGPT is installed, so no onboarding takes the keyboard.
export function installForTables(root, program) {
  const install = installProgram(root, program);
  writeFileSync(join(install.folder, 'bin/sidecar/fake-engine.json'),
    JSON.stringify({ managed: true, cdpStatus: { connected: true, injectVersion: 'bench' } }));
  return install;
}

const releases = (app) => app.text.split('\n').filter((line) => releasedRecord.test(line)).length;

async function waitForRelease(app, count) {
  for (let waited = 0; releases(app) < count; waited += 200) {
    if (waited > 120000) throw new Error('the page was not released within 120 s of a hide');
    await sleep(200);
  }
  await sleep(settleAfterReleaseMs);
}

const xdotool = (env, ...args) => execFileAsync('xdotool', args, { env });

// From the top of a freshly shown page: Tab six times reaches the advanced
// settings' toggle (Enter opens them, unless a page before kept them open),
// two more reach "Upload"; the file chooser takes the path.
async function chooseTable(env, file, { advancedOpen }) {
  const { stdout } = await xdotool(env, 'search', '--sync', '--onlyvisible', '--name', `^${windowTitle}$`);
  await xdotool(env, 'windowfocus', '--sync', stdout.trim().split('\n')[0]);
  for (let tab = 0; tab < 6; tab += 1) await xdotool(env, 'key', 'Tab');
  await xdotool(env, 'key', ...(advancedOpen ? [] : ['Return']), 'Tab', 'Tab', 'Return');
  const dialog = await xdotool(env, 'search', '--sync', '--onlyvisible', '--name', '^Select File$');
  await xdotool(env, 'windowfocus', '--sync', dialog.stdout.trim().split('\n')[0]);
  await xdotool(env, 'key', 'ctrl+l');
  await sleep(700);
  await xdotool(env, 'type', '--delay', '20', file);
  await sleep(500);
  await xdotool(env, 'key', 'Return');
  await sleep(readMs);
}

// Once the program is alone in its tree: a notice that shows holds a page of its own.
async function residentMiB(app) {
  for (let waited = 0; waited < noticeLifetimeSeconds * 1000; waited += 500) {
    const memory = treeMemory(app.pid, { leaveOut: supervised });
    if (memory.processes.length === 1) return memory.residentMiB;
    await sleep(500);
  }
  throw new Error('a page was still held long after the release');
}

// One program for each table: resident hidden after a release with no table
// read, then after the reads (or the shows of a kept table).
export async function measureTableReads(tools, install, display, options) {
  const folder = mkdtempSync(join(tmpdir(), 'qs-bench-tables-'));
  const refused = join(folder, 'refused.csv');
  const kept = join(folder, 'kept.csv');
  writeBigTable(refused, refusedTableMiB * MiB);
  writeBigTable(kept, keptTableMiB * MiB);
  const dayOptions = { ...options, releaseDelay: tableReleaseDelayS };
  try {
    const day = (steps) =>
      withProgram(tools, install, display, dayOptions, { chatgptInstalled: true }, async ({ app, env, home }) => {
        await app.waitForLine(/ quillshade_desktop_lib: set-up done$/, 30000);
        // ChatGPT's start-up notice holds a page of its own while it shows.
        const noticeGoneBy = nowUs() + noticeLifetimeSeconds * 1e6;
        while ((await windowState(tools, env, noticeTitle)) !== 'missing' && nowUs() < noticeGoneBy) await sleep(500);
        const show = () => showWindow(tools, install, env, home).then(() => sleep(options.shownSettle * 1000));
        const hideAndRelease = async () => {
          const before = releases(app);
          await hideWindow(tools, env);
          await waitForRelease(app, before + 1);
          return await residentMiB(app);
        };
        await show();
        const withoutTable = await hideAndRelease();
        return { withoutTable, ...(await steps({ app, env, show, hideAndRelease })) };
      });
    const refusedDay = await day(async ({ env, show, hideAndRelease }) => {
      await show();
      await chooseTable(env, refused, { advancedOpen: false });
      await hideAndRelease();
      await show();
      await chooseTable(env, refused, { advancedOpen: true });
      return { afterRefused: await hideAndRelease() };
    });
    const keptDay = await day(async ({ env, show, hideAndRelease }) => {
      await show();
      await chooseTable(env, kept, { advancedOpen: false });
      const afterShows = [await hideAndRelease()];
      for (let again = 0; again < 2; again += 1) {
        await show();
        afterShows.push(await hideAndRelease());
      }
      return { afterShows };
    });
    return {
      hiddenNoTableMiB: refusedDay.withoutTable,
      hiddenRefusedTwiceMiB: refusedDay.afterRefused,
      hiddenNoTableKeptDayMiB: keptDay.withoutTable,
      hiddenKeptFirstMiB: keptDay.afterShows[0],
      hiddenKeptThirdMiB: keptDay.afterShows[2],
    };
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// The table rows of these days.
export function tableReadRows(results) {
  const values = (key) => results.map((r) => r[key]);
  const after = `hidden ${settleAfterReleaseMs / 1000} s after a release (delay ${tableReleaseDelayS} s)`;
  return [
    { name: `tree resident, pages once, ChatGPT up, ${after}, no table read (MiB)`, values: values('hiddenNoTableMiB'), digits: 1 },
    { name: `the same after a ${refusedTableMiB} MiB CSV was read twice (too large to keep) (MiB)`, values: values('hiddenRefusedTwiceMiB'), digits: 1, goal: 'as without' },
    { name: `the same after a ${keptTableMiB} MiB CSV was read and kept, first release (MiB)`, values: values('hiddenKeptFirstMiB'), digits: 1, goal: 'without + the table' },
    { name: 'the same, kept table, after two more shows (MiB)', values: values('hiddenKeptThirdMiB'), digits: 1, goal: 'as the first' },
  ];
}
