// The main page's start-up: wire every control, read the program's state,
// draw it, then follow the engine, ChatGPT and the counters through events.
import { droppedWithPage } from '../framework/bridge.js';
import { initActivityLog } from './activity/activity.js';
import { dashboardApi } from './api.js';
import { byId } from './dom.js';
import { wireAdvancedToggle } from './entities/advanced.js';
import { wireEntityControls } from './entities/entities.js';
import { initFeatures } from './features.js';
import { handOverKeepsake, restoreScroll, takeKeepsake } from './keepsake.js';
import { keepFields, restoreFields } from './kept-fields.js';
import { wireLinks, wireQuit } from './links.js';
import { wireModelCard } from './model/model.js';
import { followStats } from './rank/rank.js';
import { chatgptGate, wireOnboarding } from './status/onboarding.js';
import { followStatus, renderEngineStatus, showAccessibilityRequest } from './status/status.js';
import { replace, subscribe } from './store.js';
import { readState } from './switches/state-reads.js';
import { applyPolicy, bindSwitches, drawStoredSwitches } from './switches/switches.js';

function drawState({ state, drawable }) {
  const settings = state.settings ?? {};
  drawStoredSwitches(state, drawable);
  renderEngineStatus(state.sidecar);
  replace('chatgpt', state.chatgpt);
  replace('stats', {
    velmed: settings.totalRedacted,
    unvelmed: settings.totalUnvelmed,
    prompts: settings.totalPrompts,
    rank: state.rank,
  });
  if (state.needsAccessibility === true) showAccessibilityRequest();
}

// The cards that draw the engine's features, wired once, before the first
// fetch; the order is the order they draw in.
let featureCardsWired = false;
function loadFeatures() {
  if (!featureCardsWired) {
    featureCardsWired = true;
    wireAdvancedToggle();
    wireEntityControls();
    wireModelCard();
    // The page has its full height once the cards have drawn the features;
    // the fields are given back into what the cards drew.
    const stop = subscribe('features', () => {
      stop();
      restoreFields();
      restoreScroll({ final: true });
    });
  }
  initFeatures();
}

async function startDashboard() {
  // What the page before a release left, for the cards to give back.
  await takeKeepsake();
  subscribe('features', applyPolicy);
  bindSwitches();
  followStats();
  wireLinks();
  initActivityLog();
  byId('grantBtn').addEventListener('click', () => dashboardApi.grantAccessibility());
  byId('chatgptInstallBtn').addEventListener('click', () => chatgptGate.reopen());
  wireQuit();
  followStatus();
  wireOnboarding();
  keepFields();
  // A page that may not listen still keeps its parts; the program then lets it go after its wait.
  handOverKeepsake().catch(() => {});

  // A look at the onboarding alone, without the program's state.
  if (chatgptGate.preview(new URLSearchParams(window.location.search).get('gate'))) return;

  drawState(await readState());
  restoreScroll();
  await dashboardApi.onSidecarStatus((status) => {
    renderEngineStatus(status);
    if (status?.status === 'ready') loadFeatures();
  });
  loadFeatures();
  await dashboardApi.onChatGptStatus((status) => replace('chatgpt', status));
  await dashboardApi.onStats((stats) => replace('stats', stats ?? {}));
}

/**
 * Runs once when the page's script loads; a failure stops start-up where it
 * happened. A page let go while it starts (shown and hidden again at once)
 * failed at nothing: the next show starts a new page.
 */
export async function bootDashboard() {
  // The page tests time start-up from here to the first features render.
  performance.mark('qs-boot');
  try {
    await startDashboard();
  } catch (error) {
    if (droppedWithPage(error)) console.info('dashboard boot cut short: the page was let go');
    else console.error('dashboard boot failed', error);
  }
}
