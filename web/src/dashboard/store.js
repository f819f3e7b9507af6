// The page's state, at the bottom of the page's modules: named values that
// cards read, replace and subscribe to. It knows no card and no element, so
// data flows one way: a card changes a value here, and every card that
// follows that value draws it.
//
// Values used by the page:
//   features   the engine's DesktopFeatures copy (null before the first fetch)
//   chatgpt    the last ChatGptStatus heard (get_state, event or watch reply)
//   stats      the last counters reported (StatsEvent, with the rank record)
//   featuresRound   counts the ended features refresh rounds (the model card
//              checks its server after each)
//   keepsake   what the page kept before its last release, by part ({} when
//              nothing came back); read once, at start-up
//   keepsakeChanged counts kept changes made without a user's input
//   keepsakeRefused the last large part the program would not keep, as
//              { part, value }
//
// What the user left on the page outlives a release of the page (the window
// hidden a while): each card names a part and how to read it now with
// `keepWith`, or hands a large part over as it is with `keepLarge`, and gets
// it back at the next boot with `kept`. What is typed into or chosen in the
// page's fields is kept for every card at once (see kept-fields.js).

const values = new Map();
const listeners = new Map();

/** The value under `key`, or undefined while none was set. */
export function read(key) {
  return values.get(key);
}

/**
 * Sets the value under `key` and hands it to its subscribers in the order
 * they subscribed; `{ notify: false }` only stores it, for a change that
 * nothing should draw yet.
 */
export function replace(key, value, { notify = true } = {}) {
  values.set(key, value);
  if (!notify) return;
  for (const listener of [...(listeners.get(key) ?? [])]) listener(value);
}

/** Calls `listener` with every later value of `key`; answers a function that stops it. */
export function subscribe(key, listener) {
  if (!listeners.has(key)) listeners.set(key, []);
  listeners.get(key).push(listener);
  return () => {
    const list = listeners.get(key) ?? [];
    const at = list.indexOf(listener);
    if (at >= 0) list.splice(at, 1);
  };
}

/** The page's current copy of the engine's features (null before the first fetch). */
export function currentFeatures() {
  return read('features') ?? null;
}

// Replies race each other and the user: a fetch answers what the engine held
// when it was asked, and a change answers the change. A fetch is drawn only
// if the copy did not change while it was out; a change's reply only if no
// change sent after it has been drawn already.
let featuresVersion = 0;
let changesSent = 0;
let newestChangeDrawn = 0;

/** Taken when a `get_desktop_features` goes out. */
export function fetchTicket() {
  return { fetchedAt: featuresVersion };
}

/** Taken when a `set_detection` or `set_entities` goes out. */
export function changeTicket() {
  changesSent += 1;
  return { change: changesSent };
}

/** Whether the answer to a request with this ticket is still news. */
export function stillCurrent(ticket) {
  if (ticket?.fetchedAt !== undefined) return ticket.fetchedAt === featuresVersion;
  if (ticket?.change !== undefined) return ticket.change > newestChangeDrawn;
  return true;
}

/**
 * Every features reply (fetch, detection or entity change) replaces the copy
 * whole, unless its `ticket` says it is stale; answers whether it did. Unless
 * told otherwise every card that hangs on the copy draws it again.
 */
export function replaceFeatures(reply, { render = true, ticket } = {}) {
  if (!stillCurrent(ticket)) return false;
  if (ticket?.change !== undefined) newestChangeDrawn = ticket.change;
  featuresVersion += 1;
  replace('features', reply ?? {}, { notify: render });
  return true;
}

const keepers = new Map();
const largeParts = new Map();
const changesOnTheirWay = new Set();

/** Registers how to read a small part of the page that a new page should get back. */
export function keepWith(part, snapshot) {
  keepers.set(part, snapshot);
}

/**
 * A part too large to read at every hand-over (a whole table): handed over
 * once each time it is set to another value, and never changed in place.
 */
export function keepLarge(part, value) {
  largeParts.set(part, value);
  keepsakeChanged();
}

/** The small parts as they are now, by name. */
export function smallPartsNow() {
  return [...keepers].map(([part, snapshot]) => [part, snapshot() ?? null]);
}

/** The large parts as last set, by name. */
export function largePartsNow() {
  return [...largeParts];
}

/** A change of kept state on its way (a save): the last hand-over waits for it. */
export function keepAfter(promise) {
  const settled = Promise.resolve(promise).then(
    () => {},
    () => {},
  );
  changesOnTheirWay.add(settled);
  settled.then(() => changesOnTheirWay.delete(settled));
}

/** Settles once every change on its way has landed. */
export function changesLanded() {
  return Promise.all([...changesOnTheirWay]);
}

/** What the page before this one kept under `part` (undefined for nothing). */
export function kept(part) {
  return read('keepsake')?.[part];
}

/** A kept part changed without a user's input (which is noticed on its own). */
export function keepsakeChanged() {
  replace('keepsakeChanged', (read('keepsakeChanged') ?? 0) + 1);
}
