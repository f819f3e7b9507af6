// The activity log: the values the engine velmed, newest first, polled every
// 3 seconds for the page's whole life; its open state kept across restarts,
// a details window per entry, and "Clear Session".
import { activityListMarkup, COMPACT_ENTRIES, detailMarkup, keptEntries } from './activity-rules.js';
import { dashboardApi } from '../api.js';
import { byId, setShown } from '../dom.js';
import { replace } from '../store.js';

export const ACTIVITY_POLL_MS = 3000;
const OPEN_KEY = 'qs.logOpen';
const EMPTY_TEXT = 'No private data velmed yet. Start chatting in ChatGPT.';

let kept = [];
// Counts the session's clears: a poll sent before a clear answers with the
// entries the clear has just removed.
let clears = 0;
let drawnSignature = null;
let focusBeforeDetails = null;

const shortTime = (time) => time.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
const fullTime = (time) => time.toLocaleString();

// Storage may be refused (a locked-down profile): the log then starts shut
// and opens and shuts without remembering it.
function storedOpen() {
  try {
    return localStorage.getItem(OPEN_KEY) === '1';
  } catch {
    return false;
  }
}

function storeOpen(open) {
  try {
    localStorage.setItem(OPEN_KEY, open ? '1' : '0');
  } catch {
    // Not remembered; the log works all the same.
  }
}

async function pollActivity() {
  const clearsAtSend = clears;
  try {
    const reply = await dashboardApi.getActivity();
    if (clearsAtSend === clears) renderActivity(reply?.log);
  } catch {
    // The list keeps its last drawing; the next tick asks again.
  }
}

function setOpen(open) {
  setShown(byId('activityLog'), open);
  byId('logToggleBtn').setAttribute('aria-expanded', open ? 'true' : 'false');
  byId('logToggleLabel').textContent = open ? 'Hide activity log' : 'Show activity log';
  storeOpen(open);
  if (open) pollActivity();
}

function setClearEnabled(clear, enabled) {
  clear.classList.toggle('disabled', !enabled);
  clear.setAttribute('aria-disabled', enabled ? 'false' : 'true');
}

/** Draws the list from an `ActivityReply`'s log (oldest first). */
export function renderActivity(log) {
  kept = keptEntries(log);
  // Polls mostly bring the same entries: leave those drawn, with the focus
  // and the scroll where the user has them.
  const signature = JSON.stringify(kept);
  if (signature === drawnSignature) return;
  drawnSignature = signature;

  const list = byId('logContainer');
  const clear = byId('clearBtn');
  if (kept.length === 0) {
    const empty = document.createElement('p');
    empty.className = 'log-empty';
    empty.textContent = EMPTY_TEXT;
    list.replaceChildren(empty);
    setClearEnabled(clear, false);
    list.classList.remove('expanded');
    return;
  }
  setClearEnabled(clear, true);
  list.classList.toggle('expanded', kept.length > COMPACT_ENTRIES);
  // Every engine text in this markup is escaped by activityListMarkup.
  list.innerHTML = activityListMarkup(kept, shortTime);
}

function openDetails(position, opener) {
  const entry = kept[position];
  if (!entry) return;
  // Escaped by detailMarkup; the window keeps this entry until it closes.
  byId('logModalContent').innerHTML = detailMarkup(entry, fullTime);
  byId('logModalOverlay').classList.add('visible');
  focusBeforeDetails = opener;
  byId('logModalClose').focus();
}

function closeDetails() {
  byId('logModalOverlay').classList.remove('visible');
  if (focusBeforeDetails?.isConnected) focusBeforeDetails.focus();
  focusBeforeDetails = null;
}

async function clearSession() {
  // Nothing to clear: the button takes no clicks, from the keyboard either.
  if (byId('clearBtn').classList.contains('disabled')) return;
  clears += 1;
  try {
    await dashboardApi.clearSession();
  } catch {
    // Refused: the list and the counters stay as they are.
    return;
  } finally {
    // A poll that went out while the clear was on its way may predate it too.
    clears += 1;
  }
  renderActivity([]);
  replace('stats', { velmed: 0, unvelmed: 0, prompts: 0 });
}

/** Wires the log once at start-up, restores its open state and starts the poll. */
export function initActivityLog() {
  setOpen(storedOpen());
  byId('logToggleBtn').addEventListener('click', () => setOpen(byId('activityLog').hidden));
  byId('logModalClose').addEventListener('click', closeDetails);
  const overlay = byId('logModalOverlay');
  overlay.addEventListener('click', (event) => {
    if (event.target === overlay) closeDetails();
  });
  byId('logContainer').addEventListener('click', (event) => {
    const button = event.target.closest('.log-detail-btn');
    if (button) openDetails(Number(button.dataset.position), button);
  });
  byId('clearBtn').addEventListener('click', clearSession);
  setInterval(pollActivity, ACTIVITY_POLL_MS);
}
