// The onboarding modal that guides the user to install the ChatGPT desktop
// app: a "not found" panel that watches for the install, and a "detected"
// panel shown once when the install is seen.
import { droppedWithPage } from '../../framework/bridge.js';
import { ADDRESSES } from '../addresses.js';
import { dashboardApi } from '../api.js';
import { byId, setShown } from '../dom.js';
import { keepsakeChanged, keepWith, kept, replace, subscribe } from '../store.js';
import { decideGateAction } from './onboarding-rules.js';

export const WATCH_INTERVAL_MS = 1500;
// As long as the scrim's fade-out in the style sheet.
export const CLOSE_DELAY_MS = 170;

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
  // A watch refresh is out: the next tick waits for it instead of piling up.
  refreshing: false,

  sync(status) {
    // A status that does not say the app is installed counts as not installed.
    if (status.installed !== true) this.sawMissing = true;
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
    keepsakeChanged();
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
    keepsakeChanged();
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
    keepsakeChanged();
  },

  startWatching() {
    if (this.pollTimer !== null) return;
    const timer = setInterval(async () => {
      if (this.refreshing) return;
      this.refreshing = true;
      try {
        const status = await dashboardApi.refreshChatGpt();
        // The watch stopped while the reply was out: what it says is old news.
        if (this.pollTimer === timer) replace('chatgpt', status);
      } catch (error) {
        // A page being let go has its calls dropped: nothing failed.
        if (!droppedWithPage(error)) console.error('chatgpt refresh failed', error);
      } finally {
        this.refreshing = false;
      }
    }, WATCH_INTERVAL_MS);
    this.pollTimer = timer;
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

function showWatchingHint() {
  setShown(byId('cgHintIdle'), false);
  setShown(byId('cgHintWatching'), true);
}

// The marks of the page before a release, so that a dismissed modal stays
// dismissed and an install seen meanwhile is still celebrated.
function restoreMarks() {
  const marks = kept('onboarding') ?? {};
  for (const mark of ['sawMissing', 'dismissed', 'celebrated']) chatgptGate[mark] = marks[mark] === true;
  if (marks.watchingHint === true) showWatchingHint();
  keepWith('onboarding', () => ({
    sawMissing: chatgptGate.sawMissing,
    dismissed: chatgptGate.dismissed,
    celebrated: chatgptGate.celebrated,
    watchingHint: !byId('cgHintWatching').hidden,
  }));
}

// The modal's buttons, the click on the scrim outside the dialog, and Escape;
// and every ChatGPT status, which may open, flip or close the modal.
export function wireOnboarding() {
  restoreMarks();
  subscribe('chatgpt', (status) => chatgptGate.sync(status ?? {}));
  const scrim = byId('cgScrim');
  byId('cgDownloadBtn').addEventListener('click', () => {
    dashboardApi.openUrl(ADDRESSES.chatgptDownload);
    showWatchingHint();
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
