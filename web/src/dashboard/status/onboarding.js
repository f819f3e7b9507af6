// The onboarding modal that guides the user to install the ChatGPT desktop
// app: a "not found" panel that watches for the install, and a "detected"
// panel shown once when the install is seen.
import { ADDRESSES } from '../addresses.js';
import { dashboardApi } from '../api.js';
import { byId, setShown } from '../dom.js';
import { renderChatGptStatus } from './status.js';

export const WATCH_INTERVAL_MS = 1500;
// As long as the scrim's fade-out in the style sheet.
export const CLOSE_DELAY_MS = 170;

/**
 * What the modal should do for one ChatGPT status: "show-missing",
 * "show-ready", "close" or "none". Pure, so every combination can be checked.
 */
export function decideGateAction(installed, sawMissing, celebrated, dismissed, showingMissing) {
  if (installed) {
    if (sawMissing && !celebrated) return 'show-ready';
    return showingMissing ? 'close' : 'none';
  }
  return dismissed ? 'none' : 'show-missing';
}

const PANELS = ['cgPanelMissing', 'cgPanelReady'];
let closeTimer = null;
let focusBeforeOpen = null;

// The modal took the focus when it opened; a keyboard user gets it back where
// it was, or at the top of the page, instead of losing it with the modal.
function giveFocusBack() {
  const active = document.activeElement;
  const back = focusBeforeOpen;
  focusBeforeOpen = null;
  if (active && active !== document.body && !byId('cgScrim').contains(active)) return;
  if (back && back !== document.body && back.isConnected && !back.closest('[hidden]')) back.focus();
  else document.querySelector('main').focus({ preventScroll: true });
}

export const chatgptGate = {
  sawMissing: false,
  dismissed: false,
  celebrated: false,
  pollTimer: null,

  sync(status) {
    if (status.installed === false) this.sawMissing = true;
    const action = decideGateAction(
      status.installed === true,
      this.sawMissing,
      this.celebrated,
      this.dismissed,
      this.showingMissing(),
    );
    if (action === 'show-missing') {
      this.showMissing();
    } else if (action === 'show-ready') {
      this.stopWatching();
      this.celebrated = true;
      this.showReady();
    } else if (action === 'close') {
      this.stopWatching();
      this.close();
    } else {
      this.stopWatching();
    }
  },

  showingMissing() {
    const scrim = byId('cgScrim');
    return !scrim.hidden && !scrim.classList.contains('closing') && !byId('cgPanelMissing').hidden;
  },

  showMissing() {
    this.panel('cgPanelMissing');
    this.open('cgDownloadBtn');
    this.startWatching();
  },

  showReady() {
    this.dismissed = false;
    this.panel('cgPanelReady');
    this.open('cgDoneBtn');
  },

  reopen() {
    this.dismissed = false;
    this.showMissing();
  },

  panel(id) {
    for (const panel of PANELS) setShown(byId(panel), panel === id);
  },

  open(buttonId) {
    const scrim = byId('cgScrim');
    const wasShown = !scrim.hidden;
    // A close still fading out must not hide the modal that opens now.
    clearTimeout(closeTimer);
    closeTimer = null;
    scrim.classList.remove('closing');
    setShown(scrim, true);
    if (wasShown) return;
    focusBeforeOpen = document.activeElement;
    byId(buttonId).focus();
  },

  close() {
    const scrim = byId('cgScrim');
    if (scrim.hidden) return;
    this.stopWatching();
    scrim.classList.add('closing');
    clearTimeout(closeTimer);
    closeTimer = setTimeout(() => {
      closeTimer = null;
      setShown(scrim, false);
      scrim.classList.remove('closing');
      giveFocusBack();
    }, CLOSE_DELAY_MS);
  },

  dismiss() {
    this.dismissed = true;
    this.close();
  },

  startWatching() {
    if (this.pollTimer !== null) return;
    this.pollTimer = setInterval(async () => {
      try {
        renderChatGptStatus(await dashboardApi.refreshChatGpt());
      } catch (error) {
        console.error('chatgpt refresh failed', error);
      }
    }, WATCH_INTERVAL_MS);
  },

  stopWatching() {
    if (this.pollTimer === null) return;
    clearInterval(this.pollTimer);
    this.pollTimer = null;
  },

  // A look at one panel without any state: `?gate=missing` or `?gate=ready`.
  preview(value) {
    const buttons = { missing: ['cgPanelMissing', 'cgDownloadBtn'], ready: ['cgPanelReady', 'cgDoneBtn'] };
    if (!Object.hasOwn(buttons, value ?? '')) return false;
    const [panel, button] = buttons[value];
    this.panel(panel);
    this.open(button);
    return true;
  },
};

// The modal's buttons, the click on the scrim outside the dialog, and Escape.
export function wireOnboarding() {
  const scrim = byId('cgScrim');
  byId('cgDownloadBtn').addEventListener('click', () => {
    dashboardApi.openUrl(ADDRESSES.chatgptDownload);
    setShown(byId('cgHintIdle'), false);
    setShown(byId('cgHintWatching'), true);
  });
  byId('cgLaterBtn').addEventListener('click', () => chatgptGate.dismiss());
  byId('cgDoneBtn').addEventListener('click', () => chatgptGate.close());
  scrim.addEventListener('click', (event) => {
    if (event.target === scrim) chatgptGate.dismiss();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !scrim.hidden) chatgptGate.dismiss();
  });
}
