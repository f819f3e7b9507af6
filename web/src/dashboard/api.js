// The page's one gateway to the program: every command the main page sends
// and every event it hears goes through `dashboardApi`.
import { invoke, listen } from '../framework/bridge.js';

// Switches, links, mail and quit are sent and forgotten: the page has already
// drawn the user's choice and shows nothing when such a command fails. The
// promise (never rejected) tells whoever cares when the answer is in.
function send(cmd, args) {
  return invoke(cmd, args).then(
    () => true,
    () => false,
  );
}

// Events are heard for the page's whole life, from any source; the handler
// gets the payload alone. Resolves once the program has taken the listener.
async function subscribe(event, handler) {
  await listen(event, (message) => handler(message.payload));
}

export const dashboardApi = {
  getState: () => invoke('get_state'),
  setProtect: (enabled) => send('set_protect', { enabled }),
  setReview: (enabled) => send('set_review', { enabled }),
  setRemember: (enabled) => send('set_remember', { enabled }),
  setLaunchAtLogin: (enabled) => send('set_launch_at_login', { enabled }),
  refreshChatGpt: () => invoke('refresh_chatgpt'),
  openUrl: (url) => send('open_url', { url }),
  sendFeedback: () => send('send_feedback'),
  requestPro: () => send('request_pro'),
  grantAccessibility: () => send('grant_accessibility'),
  quit: () => send('quit'),
  getDesktopFeatures: () => invoke('get_desktop_features'),
  setDetection: (patch) => invoke('set_detection', { patch }),
  setEntities: (list) => invoke('set_entities', { list }),
  modelStatus: (query) => invoke('model_status', { query }),
  modelTest: (query) => invoke('model_test', { query }),
  getActivity: () => invoke('get_activity'),
  clearSession: () => invoke('clear_session'),
  // The window's keepsake: held by the program while the page is let go.
  takeKeepsake: () => invoke('plugin:keepsake|take'),
  keepKeepsakePart: (part, value) => invoke('plugin:keepsake|keep', { part, value }),
  // The program asks for the last hand-over before it lets the page go, and
  // lets it go once told the hand-over is done.
  onKeepsakeDue: (handOver) =>
    subscribe('keepsake:due', async (round) => {
      try {
        await handOver();
      } finally {
        await invoke('plugin:keepsake|handed', { round }).catch(() => {});
      }
    }),
  onSidecarStatus: (handler) => subscribe('sidecar-status', handler),
  onChatGptStatus: (handler) => subscribe('chatgpt-status', handler),
  onStats: (handler) => subscribe('stats', handler),
};
