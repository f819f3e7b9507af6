// The advanced toggle over the custom-entities card: offered only while the
// organization manages the page, and shut whenever it stops doing so.
import { byId, setShown } from '../dom.js';
import { keepWith, kept, subscribe } from '../store.js';

function setAdvancedOpen(open) {
  setShown(byId('advancedSettings'), open);
  byId('advancedToggle').setAttribute('aria-expanded', open ? 'true' : 'false');
  byId('advancedToggleLabel').textContent = open ? 'Hide advanced settings' : 'Show advanced settings';
}

// Opened again with the first features drawing that offers it, when the
// page before a release had it open.
let reopen = false;

function drawAdvancedToggle(features) {
  const managed = features?.managed === true;
  setShown(byId('advancedToggle'), managed);
  if (!managed) setAdvancedOpen(false);
  else if (reopen) setAdvancedOpen(true);
  reopen = false;
}

/** Wires the toggle once and follows the features. */
export function wireAdvancedToggle() {
  reopen = kept('advanced') === true;
  byId('advancedToggle').addEventListener('click', () => setAdvancedOpen(byId('advancedSettings').hidden));
  subscribe('features', drawAdvancedToggle);
  keepWith('advanced', () => (reopen ? true : !byId('advancedSettings').hidden));
}
