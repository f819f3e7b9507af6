// The main page's start-up: wire every control, read the program's state,
// draw it, then follow the engine, ChatGPT and the counters through events.
import { initActivityLog } from './activity/activity.js';
import { dashboardApi } from './api.js';
import { byId } from './dom.js';
import { initFeatures } from './features.js';
import { chatgptGate, wireOnboarding } from './status/onboarding.js';
import { wireLinks, wireQuit } from './links.js';
import { renderStats } from './rank/rank.js';
import { renderChatGptStatus, renderEngineStatus, showAccessibilityRequest } from './status/status.js';
import { applyPolicy, bindSwitches, renderLoginLine, renderProtect, renderRemember, renderReview } from './switches/switches.js';

function drawState(state) {
  const settings = state.settings ?? {};
  renderProtect(settings.enabled === true);
  renderReview(settings.review === true);
  renderRemember(settings.remember === true);
  renderLoginLine(settings.launchAtLogin === true, state.launchAtLoginSupported === true);
  renderEngineStatus(state.sidecar);
  renderChatGptStatus(state.chatgpt);
  renderStats({
    velmed: settings.totalRedacted,
    unvelmed: settings.totalUnvelmed,
    prompts: settings.totalPrompts,
    rank: state.rank,
  });
  if (state.needsAccessibility === true) showAccessibilityRequest();
}

async function startDashboard() {
  document.addEventListener('qs-features', (event) => applyPolicy(event.detail));
  bindSwitches();
  wireLinks();
  initActivityLog();
  byId('grantBtn').addEventListener('click', () => dashboardApi.grantAccessibility());
  byId('chatgptInstallBtn').addEventListener('click', () => chatgptGate.reopen());
  wireQuit();
  wireOnboarding();

  // A look at the onboarding alone, without the program's state.
  if (chatgptGate.preview(new URLSearchParams(window.location.search).get('gate'))) return;

  drawState(await dashboardApi.getState());
  await dashboardApi.onSidecarStatus((status) => {
    renderEngineStatus(status);
    if (status?.status === 'ready') initFeatures();
  });
  initFeatures();
  await dashboardApi.onChatGptStatus((status) => renderChatGptStatus(status));
  await dashboardApi.onStats((stats) => renderStats(stats ?? {}));
}

/** Runs once when the page's script loads; a failure stops start-up where it happened. */
export async function bootDashboard() {
  // The page tests time start-up from here to the first features render.
  performance.mark('qs-boot');
  try {
    await startDashboard();
  } catch (error) {
    console.error('dashboard boot failed', error);
  }
}
