// The Protect, Review and Remember cards, the start-with-Windows line, and the
// organization's locks over the three protections.
import { dashboardApi } from '../api.js';
import { byId, setShown } from '../dom.js';
import { flipSent, onStoredSetting, readState } from './state-reads.js';

const PROTECT_TEXTS = {
  true: {
    title: 'Protect',
    sub: "Detect and velm private data with substitute data before it's sent to AI.",
    holder: 'rgba(0, 117, 120, 0.1)',
  },
  false: {
    title: 'Not Protected',
    sub: 'Sensitive information will be sent to AI without velming.',
    holder: 'rgba(203, 213, 225, 0.4)',
  },
};
const REVIEW_SUBTITLES = {
  true: "Confirm private data that should be velmed with substitutes before it's sent to AI.",
  false: 'Preview detected private data and choose which items to velm before each prompt is sent.',
};
const REMEMBER_SUBTITLES = {
  true: 'Velm private data with the same substitute data for every session with an AI.',
  false: "You'll be asked about every piece of detected private data each time a prompt is sent.",
};
const MANAGED = 'Managed by your organization';
const REQUIRED_BY_ENTITIES = "Required by your organization's custom entities";

// Card (or line) and switch always carry the same mark.
function mark(holder, switchElement, on) {
  const value = on ? 'true' : 'false';
  holder.dataset.on = value;
  switchElement.dataset.on = value;
  switchElement.setAttribute('aria-checked', value);
}

/**
 * Makes a switch answer a click, Space and Enter. A locked switch ignores all
 * three; otherwise the new state is the opposite of the switch's mark, drawn
 * on card and switch before the handler runs.
 */
export function bindSwitch(card, switchElement, handler) {
  const flip = () => {
    if (switchElement.dataset.locked === 'true') return;
    const on = switchElement.dataset.on !== 'true';
    mark(card, switchElement, on);
    handler(on);
  };
  switchElement.addEventListener('click', flip);
  switchElement.addEventListener('keydown', (event) => {
    if (event.key !== ' ' && event.key !== 'Enter') return;
    event.preventDefault();
    flip();
  });
}

export function renderProtect(on) {
  const texts = PROTECT_TEXTS[Boolean(on)];
  const switchElement = byId('protectSwitch');
  mark(byId('protectCard'), switchElement, on);
  byId('protectTitle').textContent = texts.title;
  switchElement.setAttribute('aria-label', texts.title);
  byId('protectSub').textContent = texts.sub;
  // The style sheet picks the shield picture from the holder's mark.
  const icon = byId('protectIcon');
  icon.dataset.on = on ? 'true' : 'false';
  icon.style.backgroundColor = texts.holder;
}

export function renderReview(on) {
  mark(byId('reviewCard'), byId('reviewSwitch'), on);
  byId('reviewSub').textContent = REVIEW_SUBTITLES[Boolean(on)];
}

export function renderRemember(on) {
  mark(byId('rememberCard'), byId('rememberSwitch'), on);
  byId('rememberSub').textContent = REMEMBER_SUBTITLES[Boolean(on)];
}

export function renderLoginLine(on, supported) {
  const line = byId('loginLine');
  setShown(line, Boolean(supported));
  if (!supported) return;
  mark(line, byId('loginSwitch'), on);
  byId('detailLogin').textContent = on ? 'On at sign-in' : 'Off';
  byId('dotLogin').className = on ? 'dot ok' : 'dot warn';
}

// Each stored setting drawn on its switch; the login line also needs to know
// whether the system offers it.
const DRAW_SETTING = {
  enabled: (on) => renderProtect(on),
  review: (on) => renderReview(on),
  remember: (on) => renderRemember(on),
  launchAtLogin: (on, state) => renderLoginLine(on, state.launchAtLoginSupported === true),
};

/** Draws the switches from a state read, each one the user has not flipped meanwhile. */
export function drawStoredSwitches(state, drawable) {
  const settings = state.settings ?? {};
  for (const [setting, draw] of Object.entries(DRAW_SETTING)) {
    if (drawable(setting)) draw(settings[setting] === true, state);
  }
  // Whether the line is offered at all does not depend on any flip.
  if (!drawable('launchAtLogin')) setShown(byId('loginLine'), state.launchAtLoginSupported === true);
}

// The three start-up switches and the start-with-Windows switch.
export function bindSwitches() {
  // A switch locked meanwhile shows the organization's value instead.
  const switchOf = { enabled: 'protectSwitch', review: 'reviewSwitch', remember: 'rememberSwitch', launchAtLogin: 'loginSwitch' };
  onStoredSetting((setting, on, state) => {
    if (byId(switchOf[setting]).dataset.locked !== 'true') DRAW_SETTING[setting](on, state);
  });
  bindSwitch(byId('protectCard'), byId('protectSwitch'), (on) => {
    renderProtect(on);
    flipSent('enabled', dashboardApi.setProtect(on));
  });
  bindSwitch(byId('reviewCard'), byId('reviewSwitch'), (on) => {
    renderReview(on);
    flipSent('review', dashboardApi.setReview(on));
  });
  bindSwitch(byId('rememberCard'), byId('rememberSwitch'), (on) => {
    renderRemember(on);
    flipSent('remember', dashboardApi.setRemember(on));
  });
  bindSwitch(byId('loginLine'), byId('loginSwitch'), (on) => {
    renderLoginLine(on, true);
    flipSent('launchAtLogin', dashboardApi.setLaunchAtLogin(on));
  });
}

const LOCKS = [
  { key: 'protect', setting: 'enabled', note: 'protectManaged', switchId: 'protectSwitch', render: renderProtect },
  { key: 'review', setting: 'review', note: 'reviewManaged', switchId: 'reviewSwitch', render: renderReview },
  { key: 'remember', setting: 'remember', note: 'rememberManaged', switchId: 'rememberSwitch', render: renderRemember },
];

let previousLocks = { protect: false, review: false, remember: false };
let policyRound = 0;

// The stored settings of the switches that may be drawn from them: a switch
// flipped while the read was out keeps the flip.
async function storedSettings() {
  try {
    const { state, drawable } = await readState();
    const settings = state?.settings ?? {};
    return Object.fromEntries(Object.keys(settings).filter(drawable).map((setting) => [setting, settings[setting]]));
  } catch {
    return {};
  }
}

function drawLock(lock, policy, locked, stored) {
  const note = byId(lock.note);
  note.textContent = lock.key === 'protect' && policy.protectByEntities === true ? REQUIRED_BY_ENTITIES : MANAGED;
  setShown(note, locked);
  const switchElement = byId(lock.switchId);
  switchElement.dataset.locked = locked ? 'true' : 'false';
  switchElement.setAttribute('aria-disabled', locked ? 'true' : 'false');
  if (locked) lock.render(Boolean(policy[lock.key]));
  else if (stored != null) lock.render(Boolean(stored));
}

/**
 * Shows the organization's value on each locked switch, and the user's own
 * stored value again on a switch whose lock was just lifted. Nothing is sent:
 * the organization's value is shown, never stored.
 */
export async function applyPolicy(features) {
  const policy = features?.policy ?? {};
  const has = policy.has ?? {};
  const locks = Object.fromEntries(LOCKS.map(({ key }) => [key, has[key] === true]));
  const lifted = LOCKS.filter(({ key }) => previousLocks[key] && !locks[key]).map(({ key }) => key);
  // Taken now, so a render that lands while get_state is out does not ask again.
  previousLocks = locks;
  const round = ++policyRound;
  const settings = lifted.length > 0 ? await storedSettings() : {};
  const superseded = round !== policyRound;
  for (const lock of LOCKS) {
    const stored = lifted.includes(lock.key) ? settings[lock.setting] : undefined;
    // A newer policy was drawn while get_state was out: only hand back the
    // user's value where that policy leaves the switch unlocked.
    if (superseded) {
      if (stored != null && !previousLocks[lock.key]) lock.render(Boolean(stored));
      continue;
    }
    drawLock(lock, policy, locks[lock.key], stored);
  }
}
