// The page side of the framework's bridge: commands, events and the current
// window. The native backend installs `window.__QS_INTERNALS__` in every page
// before any page script runs; this module is the one place pages reach it.
//
// What the backend provides (a test harness may provide the same object):
//   invoke(cmd, args) -> Promise   resolves with the command's JSON reply,
//                                  rejects with its error value
//   registerListener(event, handler) -> id     page-side handler table
//   unregisterListener(id)

function internals() {
  const bridge = window.__QS_INTERNALS__;
  if (!bridge) throw new Error('the framework bridge is not available in this page');
  return bridge;
}

/**
 * Calls a command of the program (or a built-in "plugin:..." command).
 * @param {string} cmd
 * @param {object} [args] a JSON object of named arguments
 * @returns {Promise<any>} the reply; rejects with the error value (a string for the program's commands)
 */
export function invoke(cmd, args = {}) {
  try {
    return internals().invoke(cmd, args);
  } catch (error) {
    return Promise.reject(error);
  }
}

// A page the program lets go gets no more answers: the backend then rejects
// each call still out with this text.
const DROPPED = /^command \S+ was dropped without an answer$/;

/** Whether a call failed only because the program let the page go. */
export function droppedWithPage(error) {
  return typeof error === 'string' && DROPPED.test(error);
}

/**
 * Listens for an event sent to the pages. The handler gets `{ event, id, payload }`.
 * @param {string} event
 * @param {(event: {event: string, id: number, payload: any}) => void} handler
 * @returns {Promise<() => Promise<void>>} stops listening; rejects when the window may not listen
 */
export async function listen(event, handler) {
  const bridge = internals();
  const id = bridge.registerListener(event, handler);
  try {
    await bridge.invoke('plugin:event|listen', { event, handler: id });
  } catch (error) {
    bridge.unregisterListener(id);
    throw error;
  }
  let listening = true;
  return async () => {
    if (!listening) return;
    listening = false;
    bridge.unregisterListener(id);
    // The page already stopped delivering; the native side only forgets it.
    await bridge.invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
  };
}

/**
 * Asks the program to close the window this page is shown in. The program's
 * close handler may keep the window open (the main window hides instead).
 * @returns {Promise<null>}
 */
export function closeCurrentWindow() {
  return invoke('plugin:window|close');
}
