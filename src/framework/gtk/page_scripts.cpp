/*
 * Returns the JavaScript that runs in the page, held as string literals. The bridge script has to
 * run before the others are of use: both link scripts call its invoke when a click arrives. A
 * request leaves as JSON text on the qsIpc channel and its reply settles the promise invoke
 * returned. Events come the other way, with native code calling deliver or deliverAfterKeys with
 * the listener ids that registerListener gave out.
 */
#include "framework/gtk/page_scripts.hpp"

namespace qs::fw::gtk {

// A second run in the same page returns at once, so listeners and ids survive. Binary arguments
// travel as a number array under "bytes" instead of "args", and a view sends just its own window
// of the buffer. For deliverAfterKeys, keys is a running total of keydowns: with keys 5 and
// keysTaken 3, the event waits for two more keydowns or for giveUpMs, whichever comes first.
// deliver skips ids that were unregistered or belong to another event, and a throwing handler is
// logged so that the remaining ones still run.
std::string_view bridge_internals_script() {
  // Replies come back as JSON text: {"ok":true,"value":...} or {"ok":false,"error":...}.
  static constexpr std::string_view script = R"js((() => {
  if (window.__QS_INTERNALS__) return;
  const channel = window.webkit.messageHandlers.qsIpc;
  const { parse, stringify } = JSON;
  const handlers = new Map();
  let nextId = 1;

  function encode(cmd, args) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const bytes = args instanceof ArrayBuffer
        ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      return stringify({ cmd, bytes: Array.from(bytes) });
    }
    return stringify({ cmd, args: args === undefined ? {} : args });
  }

  function invoke(cmd, args) {
    let message;
    try {
      message = encode(String(cmd), args);
    } catch (error) {
      return Promise.reject(error);
    }
    return channel.postMessage(message).then((text) => {
      if (typeof text !== 'string') throw `command ${cmd} was dropped without an answer`;
      const reply = parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  }

  // WebKit holds a key back until the page has taken the one before it,
  // while a script from the program goes straight in: an event that must
  // come after the keys the window has already passed on waits for them.
  let keysTaken = 0;
  const afterKeys = [];
  function settleAfterKeys() {
    for (let i = afterKeys.length - 1; i >= 0; i--) {
      if (keysTaken < afterKeys[i].keys) continue;
      const waiting = afterKeys.splice(i, 1)[0];
      clearTimeout(waiting.timer);
      // A task of its own: the key's input lands in the field after its keydown.
      setTimeout(waiting.run, 0);
    }
  }
  window.addEventListener('keydown', () => {
    keysTaken++;
    if (afterKeys.length) settleAfterKeys();
  }, { capture: true, passive: true });

  function deliverAfterKeys(keys, giveUpMs, event, ids, payload) {
    const run = () => deliver(event, ids, payload);
    const waiting = { keys, run };
    // A key that never reaches the document must not hold the event for good.
    waiting.timer = setTimeout(() => {
      const at = afterKeys.indexOf(waiting);
      if (at >= 0) afterKeys.splice(at, 1), run();
    }, giveUpMs);
    afterKeys.push(waiting);
    settleAfterKeys();
  }

  function deliver(event, ids, payload) {
    for (const id of ids) {
      const entry = handlers.get(id);
      if (!entry || entry.event !== event) continue;
      try {
        entry.handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, '__QS_INTERNALS__', {
    value: Object.freeze({
      invoke,
      registerListener(event, handler) {
        const id = nextId++;
        handlers.set(id, { event, handler });
        return id;
      },
      unregisterListener(id) {
        handlers.delete(id);
      },
      deliver,
      deliverAfterKeys,
    }),
  });
})();
)js";
  // The view points at a static literal, so it stays valid for the whole run and needs no copy.
  return script;
}

// The message is empty because its arrival is the whole signal. The channel name is spelled out
// inside the script, so it has to change together with kDrawnChannel.
std::string_view first_frame_script() {
  static constexpr std::string_view script = R"js((() => {
  const channel = window.webkit.messageHandlers.qsDrawn;
  const afterNextPaint = () => requestAnimationFrame(() => requestAnimationFrame(() => channel.postMessage('')));
  window.addEventListener('load', afterNextPaint, { once: true });
})();
)js";
  return script;
}

// The listener sits on the document, so handlers nearer the link run first and can keep a click by
// preventing its default. closest() finds the link when the click lands on a child such as an
// image. An address that doesn't parse or has another scheme is left to WebKit, because
// preventDefault comes after those checks.
std::string_view shell_link_script() {
  static constexpr std::string_view script = R"js((() => {
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented) return;
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link || link.target.toLowerCase() !== '_blank') return;
    let url;
    try {
      url = new URL(link.href, window.location.href);
    } catch {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    window.__QS_INTERNALS__.invoke('plugin:shell|open', { path: url.href }).catch((error) => console.error(error));
  });
})();
)js";
  return script;
}

// A plain click on a link without a _blank target navigates as usual, while the same click with
// Ctrl held goes to the opener. This command takes its address as "url", where the shell one takes
// "path". With both scripts in a page, the first to act prevents the default and the other then
// stops at defaultPrevented.
std::string_view opener_link_script() {
  static constexpr std::string_view script = R"js((() => {
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link) return;
    const newWindow = link.target.toLowerCase() === '_blank';
    if (!newWindow && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href, window.location.href);
    } catch {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    window.__QS_INTERNALS__.invoke('plugin:opener|open_url', { url: url.href }).catch((error) => console.error(error));
  });
})();
)js";
  return script;
}

}  // namespace qs::fw::gtk
