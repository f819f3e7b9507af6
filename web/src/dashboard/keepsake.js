// The page's keepsake: what the cards keep (see the store), handed to the
// program part by part, which holds it while the page is let go and gives it
// back to the next page at boot. A small part is handed over a moment after
// each input, scroll or kept change when it reads differently than last
// time; a large part once each time it is set. Before the program lets the
// page go it asks for the last hand-over, and waits for it.
import { dashboardApi } from './api.js';
import { changesLanded, keepWith, kept, largePartsNow, replace, smallPartsNow, subscribe } from './store.js';

export const HAND_OVER_AFTER_MS = 150;
const USER_EVENTS = ['input', 'change', 'click', 'keyup', 'scroll'];

let handOverTimer = null;
// What the program holds now: small parts as JSON text, large parts as the very value.
const handedText = new Map();
const handedLarge = new Map();

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/** Reads what the last page kept into the store; none is an empty record. */
export async function takeKeepsake() {
  let back = null;
  try {
    back = await dashboardApi.takeKeepsake();
  } catch {
    // Nothing comes back: the page starts as on the program's start.
  }
  const keepsake = isRecord(back) ? back : {};
  // The program holds these already: given back as they are, they need no second trip.
  for (const [part, value] of Object.entries(keepsake)) handedLarge.set(part, value);
  replace('keepsake', keepsake, { notify: false });
}

/** Hands over each part that changed; answers when the program has answered them all. */
function handOver() {
  clearTimeout(handOverTimer);
  handOverTimer = null;
  const sent = [];
  for (const [part, value] of smallPartsNow()) {
    const text = JSON.stringify(value);
    if (handedText.get(part) === text) continue;
    handedText.set(part, text);
    // Refused: the program keeps the last one it took.
    sent.push(dashboardApi.keepKeepsakePart(part, JSON.parse(text)).catch(() => {}));
  }
  for (const [part, value] of largePartsNow()) {
    if (handedLarge.has(part) && handedLarge.get(part) === value) continue;
    handedLarge.set(part, value);
    sent.push(
      dashboardApi.keepKeepsakePart(part, value).catch(() => {
        // An older value of the part would come back in this one's place; a
        // refusal that comes after a newer value was handed over leaves that one.
        if (handedLarge.get(part) === value) dashboardApi.keepKeepsakePart(part, null).catch(() => {});
        replace('keepsakeRefused', { part, value });
      }),
    );
  }
  return Promise.all(sent);
}

function handOverSoon() {
  if (handOverTimer === null) handOverTimer = setTimeout(handOver, HAND_OVER_AFTER_MS);
}

// Asked by the program before it lets the page go: changes on their way land
// first, so that what the user sees last is what the next page shows.
async function handOverLast() {
  await changesLanded();
  await handOver();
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
export async function handOverKeepsake() {
  keepWith('scroll', () => (scrollRestored ? Math.round(scroller().scrollTop) : (kept('scroll') ?? 0)));
  for (const type of USER_EVENTS) document.addEventListener(type, handOverSoon, { capture: true, passive: true });
  subscribe('keepsakeChanged', handOverSoon);
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) handOver();
  });
  await dashboardApi.onKeepsakeDue(handOverLast);
}
