// The "AI Model" card: the detector choice, the local server's fields and
// server tip, the model in use, the velming settings and the organization's
// lock over all of it.
import { dashboardApi } from '../api.js';
import { byId, setShown } from '../dom.js';
import { changeTicket, currentFeatures, keepWith, kept, replaceFeatures, subscribe } from '../store.js';
import { fillModelGuide } from './model-guide.js';
import {
  changedCategoryCount,
  changedCounterText,
  chosenOption,
  DEFAULT_SERVER_URL,
  detectionLocked,
  MODEL_SERVER_PRESETS,
  presetInUse,
  serverNameForUrl,
  timeoutFieldText,
  timeoutSeconds,
} from './model-rules.js';
import { checkModelStatus, modelTestRunning, restartCheckTimer, testModel } from './model-status.js';

// Category ids the style sheet has a picture for.
const CATEGORY_ICONS = new Set(['name', 'email', 'phone', 'age', 'weight', 'financial', 'location', 'medicalCondition', 'gender']);
const LOCKED_CONTROLS = ['detBuiltin', 'detLocal', 'lmBaseUrl', 'lmModel', 'lmApiKey', 'lmTimeout', 'lmCheck', 'lmUrlHelp'];

let fieldsFilled = false;
let settingsSignature = null;

// A rejected change is not shown: the control keeps the user's choice until
// the next render draws what the engine stored.
async function storeDetection(patch, { redraw }) {
  const ticket = changeTicket();
  let reply;
  try {
    reply = await dashboardApi.setDetection(patch);
  } catch {
    return false;
  }
  // A later change already drawn stands; this one was stored all the same.
  replaceFeatures(reply, { render: redraw, ticket });
  return true;
}

async function setMode(mode) {
  if (await storeDetection({ mode }, { redraw: true })) checkModelStatus();
}

function markPresetRows() {
  const inUse = presetInUse(byId('lmBaseUrl').value);
  for (const row of byId('lmUrlTip').querySelectorAll('.det-tip-row')) {
    const on = row.dataset.url === inUse;
    row.classList.toggle('on', on);
    const use = row.querySelector('button');
    use.disabled = on;
    use.textContent = on ? '✓ In use' : 'Use';
  }
}

function setTipOpen(open) {
  byId('lmUrlTip').classList.toggle('open', open);
  byId('lmUrlHelp').setAttribute('aria-expanded', open ? 'true' : 'false');
}

function presetRow({ name, url }) {
  const row = document.createElement('div');
  row.className = 'det-tip-row';
  row.dataset.url = url;
  const label = document.createElement('span');
  const bold = document.createElement('b');
  bold.textContent = name;
  const address = document.createElement('span');
  address.className = 'det-tip-url';
  address.textContent = url;
  label.append(bold, address);
  const use = document.createElement('button');
  use.type = 'button';
  use.textContent = 'Use';
  use.addEventListener('click', () => {
    setTipOpen(false);
    const field = byId('lmBaseUrl');
    field.value = url;
    field.focus();
    markPresetRows();
    restartCheckTimer();
  });
  row.append(label, use);
  return row;
}

function wireServerTip() {
  const tip = byId('lmUrlTip');
  const toggle = byId('lmUrlHelp');
  tip.querySelector('.det-tip-note').before(...MODEL_SERVER_PRESETS.map(presetRow));
  toggle.addEventListener('click', (event) => {
    event.preventDefault();
    event.stopPropagation();
    setTipOpen(!tip.classList.contains('open'));
  });
  document.addEventListener('click', (event) => {
    if (!tip.contains(event.target) && !toggle.contains(event.target)) setTipOpen(false);
  });
}

/** Wires the card's controls once, on the first features load. */
export function wireModelCard() {
  byId('detBuiltin').addEventListener('change', () => setMode('builtin'));
  byId('detLocal').addEventListener('change', () => setMode('local'));
  byId('lmTimeout').addEventListener('change', (event) => {
    storeDetection({ timeoutMs: timeoutSeconds(event.target.value) * 1000 }, { redraw: false });
  });
  byId('lmCheck').addEventListener('click', () => testModel());
  byId('lmHelp').addEventListener('click', () => {
    const guide = byId('lmGuide');
    setShown(guide, guide.hidden);
  });
  // The set-up guide stays open across a release of the page.
  if (kept('model')?.guide === true) setShown(byId('lmGuide'), true);
  keepWith('model', () => ({ guide: !byId('lmGuide').hidden }));
  byId('lmBaseUrl').addEventListener('input', () => {
    markPresetRows();
    restartCheckTimer();
  });
  byId('lmModel').addEventListener('change', restartCheckTimer);
  byId('lmApiKey').addEventListener('input', restartCheckTimer);
  wireServerTip();
  subscribe('features', () => {
    renderModelCard();
    renderModelSettings();
  });
  // Each features refresh also checks the local server, while its fields are used.
  subscribe('featuresRound', () => {
    if (!byId('localFields').hidden) checkModelStatus();
  });
}

function drawModelInUse(inUse) {
  const local = inUse?.kind === 'local';
  byId('detActive').classList.toggle('local', local);
  byId('modelInUse').textContent = local ? `${serverNameForUrl(inUse.baseUrl)} · ${inUse.model ?? ''}` : 'Reriziv model';
  const note = byId('modelInUseNote');
  note.textContent = local ? '' : (inUse?.note ?? '');
  setShown(note, note.textContent !== '');
}

// A features render's first share: lock, detector, fields, model in use.
function renderModelCard() {
  const copy = currentFeatures() ?? {};
  const detection = copy.detection ?? {};
  const local = detection.mode === 'local';
  const locked = detectionLocked(copy);

  setShown(byId('detectionManaged'), locked);
  for (const id of LOCKED_CONTROLS) byId(id).disabled = locked;
  if (modelTestRunning()) byId('lmCheck').disabled = true;
  if (locked) setTipOpen(false);

  byId('detLocal').checked = local;
  byId('detBuiltin').checked = !local;
  setShown(byId('localFields'), local);
  if (!local) setShown(byId('lmStatus'), false);

  // Once per page load: afterwards the fields hold what the user typed.
  if (!fieldsFilled) {
    fieldsFilled = true;
    byId('lmBaseUrl').value = detection.baseUrl || DEFAULT_SERVER_URL;
    byId('lmApiKey').value = detection.apiKey || '';
    byId('lmTimeout').value = timeoutFieldText(detection.timeoutMs);
    // The stored model is the list's choice until a check lists the server's
    // models, so that the first check asks about it, not about no model.
    if (detection.model) byId('lmModel').replaceChildren(new Option(String(detection.model), String(detection.model)));
  }

  drawModelInUse(copy.inUse);
  markPresetRows();
}

function categoryRow(category, strategy, locked) {
  const row = document.createElement('div');
  row.className = 'det-cat';
  const name = document.createElement('span');
  name.className = 'det-cat-name';
  if (CATEGORY_ICONS.has(category.id)) {
    const icon = document.createElement('span');
    icon.className = 'det-icon';
    icon.dataset.icon = category.id;
    name.append(icon);
  }
  const title = document.createElement('span');
  title.textContent = category.title ?? '';
  name.append(title);

  const list = document.createElement('select');
  list.className = 'det-input';
  // Stored at once: after a release it comes back as stored.
  list.dataset.stored = '';
  list.setAttribute('aria-label', category.title ?? '');
  const options = Array.isArray(category.options) ? category.options : [];
  list.append(...options.map((option) => new Option(option.label ?? '', option.id ?? '')));
  list.value = chosenOption(category, strategy) ?? '';
  list.disabled = locked;
  list.addEventListener('change', async () => {
    // Refused: the next render draws the stored choice again.
    if (!(await storeDetection({ strategy: { [category.id]: list.value } }, { redraw: true }))) settingsSignature = null;
  });
  row.append(name, list);
  return row;
}

// A render's second share: the velming settings and the guide.
function renderModelSettings() {
  const copy = currentFeatures() ?? {};
  const categories = Array.isArray(copy.categories) ? copy.categories : [];
  const strategy = copy.detection?.strategy;
  const locked = detectionLocked(copy);

  // Renders come about once a second while the engine is ready; rebuilding
  // unchanged rows would close a list the user has just opened.
  const signature = JSON.stringify([categories, strategy ?? null, locked]);
  if (signature !== settingsSignature) {
    settingsSignature = signature;
    byId('lmStrategyBody').replaceChildren(...categories.map((category) => categoryRow(category, strategy, locked)));
    const counter = byId('lmStrategyCount');
    counter.textContent = changedCounterText(changedCategoryCount(categories, strategy));
    setShown(counter, counter.textContent !== '');
  }
  fillModelGuide(byId('lmGuide'));
}
