// The engine's feature data: its first load, the 3-second refresh, and the
// refetch on the engine's "ready". Every reply goes into the store, whose
// subscribers (the cards) draw it; this module knows no card.
import { dashboardApi } from './api.js';
import { featuresChangeKey } from './change-key.js';
import { byId } from './dom.js';
import { currentFeatures, fetchTicket, replace, replaceFeatures, subscribe } from './store.js';

export const FEATURES_REFRESH_MS = 3000;

let lastRenderKey = null;
let started = false;
let refreshing = false;
let rounds = 0;

// A fetch whose answer is drawn only while nothing replaced the copy meanwhile.
async function fetchFeatures() {
  const ticket = fetchTicket();
  return { reply: await dashboardApi.getDesktopFeatures(), ticket };
}

// The refresh starts with the first fetch that succeeds, whichever it is.
function startRefresh() {
  if (refreshing) return;
  refreshing = true;
  setInterval(refreshTick, FEATURES_REFRESH_MS);
}

// Subscribed after the cards: once they have drawn, the render is complete
// and the page hears of it ("qs-features").
function followRenders() {
  subscribe('features', (copy) => {
    lastRenderKey = featuresChangeKey(copy);
    document.dispatchEvent(new CustomEvent('qs-features', { detail: copy }));
  });
}

// A refresh round ended; the model card checks its server then.
function endRound() {
  rounds += 1;
  replace('featuresRound', rounds);
}

async function refreshTick() {
  // Hidden to the tray: nothing to draw, nothing to ask.
  if (document.hidden) return;
  try {
    const { reply, ticket } = await fetchFeatures();
    if (featuresChangeKey(reply) !== lastRenderKey) replaceFeatures(reply, { ticket });
  } catch {
    // The last drawing stays; the next tick asks again.
  }
  endRound();
}

/**
 * Loads the features and draws them (the cards were wired and subscribed
 * before); the first success starts the refresh. Every "ready" status of the
 * engine calls it again.
 */
export async function initFeatures() {
  const first = !started;
  if (first) {
    started = true;
    followRenders();
  }
  let fetched;
  try {
    fetched = await fetchFeatures();
  } catch {
    // Only the first fetch says so, and only while no other fetch has drawn
    // the features; later ones wait for the engine's next "ready".
    if (first && currentFeatures() === null) byId('modelInUse').textContent = 'Quillshade is still starting';
    return;
  }
  replaceFeatures(fetched.reply, { ticket: fetched.ticket });
  if (refreshing) return;
  startRefresh();
  endRound();
}
