// The engine's feature data: the page's one copy of it, its first load, the
// 3-second refresh, and the render that draws every section that hangs on it.
import { dashboardApi } from './api.js';
import { featuresChangeKey } from './change-key.js';
import { byId, setShown } from './dom.js';
import { renderEntityList, wireEntityControls } from './entities/entities.js';
import { renderModelCard, renderModelSettings, wireModelCard } from './model/model.js';
import { checkModelStatus } from './model/model-status.js';

export const FEATURES_REFRESH_MS = 3000;

let features = null;
let lastRenderKey = null;
let started = false;

/** The page's current copy of the engine's features (null before the first fetch). */
export function currentFeatures() {
  return features;
}

/** Every features reply (fetch, detection or entity change) replaces the copy whole. */
export function replaceFeatures(reply) {
  features = reply ?? {};
}

function localModelFieldsShown() {
  return !byId('localFields').hidden;
}

function setAdvancedOpen(open) {
  setShown(byId('advancedSettings'), open);
  byId('advancedToggle').setAttribute('aria-expanded', open ? 'true' : 'false');
  byId('advancedToggleLabel').textContent = open ? 'Hide advanced settings' : 'Show advanced settings';
}

function wireAdvancedToggle() {
  byId('advancedToggle').addEventListener('click', () => setAdvancedOpen(byId('advancedSettings').hidden));
}

/** Draws every features-driven section from the copy, then tells the page ("qs-features"). */
export function renderFeatures() {
  const copy = features ?? {};
  const managed = copy.managed === true;
  setShown(byId('advancedToggle'), managed);
  if (!managed) setAdvancedOpen(false);
  renderModelCard();
  renderEntityList();
  renderModelSettings();
  lastRenderKey = featuresChangeKey(copy);
  document.dispatchEvent(new CustomEvent('qs-features', { detail: copy }));
}

function checkLocalModel() {
  if (!localModelFieldsShown()) return;
  checkModelStatus();
}

async function refreshTick() {
  // Hidden to the tray: nothing to draw, nothing to ask.
  if (document.hidden) return;
  try {
    const reply = await dashboardApi.getDesktopFeatures();
    if (featuresChangeKey(reply) !== lastRenderKey) {
      replaceFeatures(reply);
      renderFeatures();
    }
  } catch {
    // The last drawing stays; the next tick asks again.
  }
  checkLocalModel();
}

/**
 * First call: wires the feature-driven controls, loads the features, draws
 * them and starts the refresh. Later calls fetch and draw once.
 */
export async function initFeatures() {
  if (started) {
    try {
      replaceFeatures(await dashboardApi.getDesktopFeatures());
      renderFeatures();
    } catch {
      // The engine's next "ready" status asks again.
    }
    return;
  }
  started = true;
  wireAdvancedToggle();
  wireEntityControls();
  wireModelCard();
  let reply;
  try {
    reply = await dashboardApi.getDesktopFeatures();
  } catch {
    byId('modelInUse').textContent = 'Quillshade is still starting';
    return;
  }
  replaceFeatures(reply);
  renderFeatures();
  setInterval(refreshTick, FEATURES_REFRESH_MS);
  checkLocalModel();
}
