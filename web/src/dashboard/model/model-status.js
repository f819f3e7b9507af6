// The local model server's status box: the check that runs after typing and
// with every features refresh, the model test behind "Check again", and the
// model list that each check rebuilds.
import { dashboardApi } from '../api.js';
import { byId, setShown } from '../dom.js';
import { currentFeatures, fetchTicket, replaceFeatures } from '../store.js';
import {
  buildModelQuery,
  detectionLocked,
  failedTestVerdict,
  modelListNames,
  modelStatusVerdict,
  passedTestVerdict,
} from './model-rules.js';

export const CHECK_AFTER_TYPING_MS = 800;

const STATUS_COLOURS = { ok: 'green', bad: 'red' };

let checkTimer = null;
// Checks overlap (after typing, with every refresh): only the newest one speaks.
let checksSent = 0;
let modelListSignature = null;
let testRunning = false;

// Commands reject with the program's error text; anything else is described.
const errorText = (error) => (typeof error === 'string' ? error : (error?.message ?? String(error)));

/** A model test is out: "Check again" stays disabled until it ends. */
export function modelTestRunning() {
  return testRunning;
}

/** Fills the status box; `kind` is "ok", "bad", or any other word for waiting. */
export function showModelStatus(kind, line, detail) {
  const box = byId('lmStatus');
  box.className = `det-status ${STATUS_COLOURS[kind] ?? 'yellow'}`;
  setShown(box, true);
  byId('lmLine').textContent = line;
  const detailLine = byId('lmDetail');
  detailLine.textContent = detail ?? '';
  setShown(detailLine, Boolean(detail));
  setShown(byId('lmCheck'), kind !== 'ok');
  setShown(byId('lmHelp'), kind === 'bad');
}

function showVerdict({ kind, line, detail }) {
  showModelStatus(kind, line, detail);
}

function typedQuery() {
  return buildModelQuery(
    {
      baseUrl: byId('lmBaseUrl').value,
      model: byId('lmModel').value,
      apiKey: byId('lmApiKey').value,
      timeout: byId('lmTimeout').value,
    },
    currentFeatures(),
  );
}

// Rebuilt only when the names change, so that a choice being made and the
// list's focus survive the checks that run every few seconds.
function rebuildModelList(models) {
  const list = byId('lmModel');
  const current = list.value || currentFeatures()?.detection?.model || '';
  const names = modelListNames(models, current);
  const signature = names.join('\n');
  if (signature === modelListSignature) return;
  modelListSignature = signature;
  list.replaceChildren(...names.map((name) => new Option(name, name)));
  list.value = current;
  if (list.selectedIndex < 0 && names.length > 0) list.selectedIndex = 0;
}

/** Asks the engine whether the typed server and model can be used, and says so. */
export async function checkModelStatus() {
  if (byId('localFields').hidden) return;
  const query = typedQuery();
  const check = ++checksSent;
  let reply;
  try {
    reply = await dashboardApi.modelStatus(query);
  } catch (error) {
    if (check === checksSent) showModelStatus('warn', 'Could not reach Quillshade', errorText(error));
    return;
  }
  if (check !== checksSent) return;
  rebuildModelList(reply?.models);
  showVerdict(modelStatusVerdict(reply, query, currentFeatures()));
}

/** Runs a check 800 ms after the last edit; each edit starts the wait again. */
export function restartCheckTimer() {
  clearTimeout(checkTimer);
  checkTimer = setTimeout(checkModelStatus, CHECK_AFTER_TYPING_MS);
}

/** "Check again": asks the engine to test that the model finds private data. */
export async function testModel() {
  const check = byId('lmCheck');
  testRunning = true;
  check.disabled = true;
  showModelStatus('wait', 'Checking that the model finds personal data…', 'The first check also loads the model. It can take a few minutes.');
  try {
    const reply = await dashboardApi.modelTest(typedQuery());
    if (reply?.ok === true) {
      const ticket = fetchTicket();
      replaceFeatures(await dashboardApi.getDesktopFeatures(), { ticket });
      showVerdict(passedTestVerdict(byId('lmBaseUrl').value.trim(), byId('lmModel').value, reply.missed));
    } else {
      showVerdict(failedTestVerdict(reply?.reason, byId('lmModel').value));
    }
  } catch (error) {
    showModelStatus('bad', 'The check did not finish', errorText(error));
  } finally {
    testRunning = false;
    check.disabled = detectionLocked(currentFeatures());
  }
}
