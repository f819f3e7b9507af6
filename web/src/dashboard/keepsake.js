// The page's keepsake: what the cards keep (see the store), handed to the
// program, which holds it while the page is let go and gives it back to the
// next page at boot. Handed over a moment after each input, scroll or kept
// change, and at once when the window is hidden, before any release.
import { dashboardApi } from './api.js';
import { keepsakeNow, keepWith, kept, replace, subscribe } from './store.js';

export const HAND_OVER_AFTER_MS = 150;
const USER_EVENTS = ['input', 'change', 'click', 'keyup', 'scroll'];

let handOverTimer = null;
let lastHandedOver = null;

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/** Reads what the last page kept into the store; none is an empty record. */
export async function takeKeepsake() {
  let back = null;
  try {
    back = await dashboardApi.takeKeepsake();
  } catch {
    // Nothing comes back: the page starts as on the program's start.
  }
  replace('keepsake', isRecord(back) ? back : {}, { notify: false });
}

function handOver() {
  clearTimeout(handOverTimer);
  handOverTimer = null;
  const text = JSON.stringify(keepsakeNow());
  if (text === lastHandedOver) return;
  lastHandedOver = text;
  // Refused (too large): the program keeps the last one it took.
  dashboardApi.keepKeepsake(JSON.parse(text)).catch(() => {});
}

function handOverSoon() {
  if (handOverTimer === null) handOverTimer = setTimeout(handOver, HAND_OVER_AFTER_MS);
}

const scroller = () => document.scrollingElement ?? document.documentElement;

// Until the page has its full height, the kept position is the one to keep.
let scrollRestored = false;

/**
 * Puts the page back where the user had scrolled it: once when the state is
 * drawn, and `final`ly once the features have grown the page to its height.
 */
export function restoreScroll({ final = false } = {}) {
  const top = kept('scroll');
  if (typeof top === 'number' && top > 0) scroller().scrollTop = top;
  if (final) scrollRestored = true;
}

/** Starts handing the keepsake over; the page's own scroll position is one of its parts. */
export function handOverKeepsake() {
  keepWith('scroll', () => (scrollRestored ? Math.round(scroller().scrollTop) : (kept('scroll') ?? 0)));
  for (const type of USER_EVENTS) document.addEventListener(type, handOverSoon, { capture: true, passive: true });
  subscribe('keepsakeChanged', handOverSoon);
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) handOver();
  });
}
