// Showing the window again later in its day: once after its page was let go
// (the page boots again), and once at once after a hide (the page is kept).
// Both are timed like the first "open", so the two can be set side by side.
import { sleep } from './launch.mjs';

const releasedRecord = /: window main: hidden a while, its page is released$/m;

function releasesIn(text) {
  return text.split('\n').filter((line) => releasedRecord.test(line)).length;
}

// Run after the window has been hidden for the hidden wait. A show that
// finds its page still kept (the release delay is longer than the wait)
// gives no "released" figure rather than a wrong one.
export async function measureReopens({ app, showWindow, hideWindow, settleMs = 2000 }) {
  const released = releasesIn(app.text) > 0;
  const afterRelease = await showWindow();
  await sleep(settleMs);
  await hideWindow();
  // Well inside any release delay: the page is still there when shown.
  await sleep(500);
  const kept = await showWindow();
  const keptWasKept = releasesIn(app.text) === (released ? 1 : 0);
  await sleep(settleMs);
  await hideWindow();
  return {
    reopenReleasedMs: released ? afterRelease.openToDrawnMs : undefined,
    reopenKeptMs: keptWasKept ? kept.openToDrawnMs : undefined,
  };
}

// The table rows of these shows.
export function reopenRows(results) {
  const values = (key) => results.map((r) => r[key]);
  return [
    { name: '"open" to drawn page, shown again after its page was released (ms)', values: values('reopenReleasedMs'), digits: 0, goal: '≤ 1.2 × kept' },
    { name: '"open" to drawn page, shown again half a second after a hide (page kept) (ms)', values: values('reopenKeptMs'), digits: 0 },
  ];
}
