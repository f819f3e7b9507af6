// The system card's engine, ChatGPT and Interceptor lines.
import { byId, setShown } from '../dom.js';
import { subscribe } from '../store.js';

const ENGINE_LINES = {
  ready: ['Ready', 'ok'],
  loadingModel: ['Loading model…', 'warn'],
  starting: ['Starting…', 'warn'],
  stopped: ['Stopped', 'warn'],
  // The error's message stays in the log; the line only says that it failed.
  error: ['Error', 'warn'],
};

function drawLine(dotId, detailId, detail, tone) {
  byId(detailId).textContent = detail;
  byId(dotId).className = `dot ${tone}`;
}

export function renderEngineStatus(status) {
  const [detail, tone] = Object.hasOwn(ENGINE_LINES, status?.status) ? ENGINE_LINES[status.status] : ['Stopped', 'warn'];
  drawLine('dotEngine', 'detailEngine', detail, tone);
}

function renderChatGptStatus(status) {
  const installed = status?.installed === true;
  const running = status?.running === true;
  const cdpReady = status?.cdpReady === true;

  const appDetail = !installed ? 'Not installed' : running ? 'Detected' : 'Not running';
  drawLine('dotChatgpt', 'detailChatgpt', appDetail, running ? 'ok' : installed ? 'warn' : 'bad');

  const interceptorDetail = !installed ? 'Needs ChatGPT app' : cdpReady ? 'Active' : 'Inactive';
  drawLine('dotInterceptor', 'detailInterceptor', interceptorDetail, cdpReady ? 'ok' : installed ? 'warn' : 'bad');

  setShown(byId('chatgptInstallBtn'), !installed);
}

/** Draws the ChatGPT and Interceptor lines and the install button from every ChatGPT status. */
export function followStatus() {
  subscribe('chatgpt', renderChatGptStatus);
}

// Shown once when the start-up state asks for it; nothing hides them again.
export function showAccessibilityRequest() {
  setShown(byId('a11yLine'), true);
  setShown(byId('grantBtn'), true);
}
