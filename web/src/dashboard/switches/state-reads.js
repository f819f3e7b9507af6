// The stored switches as a state read reports them, without letting an old
// answer undo a flip: a switch flipped while a `get_state` was out is not
// drawn from that reply. Once the flip's command and the read are both
// answered, the stored settings are read again and that switch is drawn from
// them, so the page ends up showing what `settings.json` holds.
import { dashboardApi } from '../api.js';

const SETTINGS = ['enabled', 'review', 'remember', 'launchAtLogin'];

const flips = Object.fromEntries(SETTINGS.map((setting) => [setting, 0]));
const commandsOut = Object.fromEntries(SETTINGS.map((setting) => [setting, 0]));
// Settings whose last read was passed over because of a flip.
const passedOver = new Set();
let drawStored = () => {};

/** How a re-read draws a setting: `draw(setting, value, state)`. */
export function onStoredSetting(draw) {
  drawStored = draw;
}

/** A read of the stored state; `drawable(setting)` says whether its value may be drawn. */
export async function readState() {
  const flipsAtSend = { ...flips };
  const state = await dashboardApi.getState();
  const drawable = (setting) => flips[setting] === flipsAtSend[setting] && commandsOut[setting] === 0;
  for (const setting of SETTINGS) if (!drawable(setting)) passedOver.add(setting);
  // A flip whose command is already answered waits for nothing more.
  if (passedOver.size > 0) queueMicrotask(readAgain);
  return { state, drawable };
}

async function readAgain() {
  const waiting = [...passedOver].filter((setting) => commandsOut[setting] === 0);
  if (waiting.length === 0) return;
  for (const setting of waiting) passedOver.delete(setting);
  let read;
  try {
    read = await readState();
  } catch {
    // The flip stays drawn; the file may hold the other value.
    return;
  }
  const settings = read.state?.settings ?? {};
  for (const setting of waiting) if (read.drawable(setting)) drawStored(setting, settings[setting] === true, read.state);
}

/** The user flipped a switch and `sending` carries its command. */
export function flipSent(setting, sending) {
  flips[setting] += 1;
  commandsOut[setting] += 1;
  sending.finally(() => {
    commandsOut[setting] -= 1;
    readAgain();
  });
}
