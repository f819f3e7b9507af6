#pragma once
// Scripts the backend adds to every page at document start, before the page's
// own scripts. User scripts are not subject to the page's content-security
// policy, so none of them needs a hash.
#include <string_view>

namespace qs::fw::gtk {

// The script-message channel the bridge posts to.
inline constexpr std::string_view kIpcChannel = "qsIpc";
// The channel that tells native code the page has drawn its first frame.
inline constexpr std::string_view kDrawnChannel = "qsDrawn";

// Defines window.__QS_INTERNALS__: invoke, the page-side listener table and
// deliver(), which native code calls to hand an event to the listeners.
std::string_view bridge_internals_script();

// Posts to the drawn channel once the loaded page has drawn a frame: the
// second animation frame after the load event comes after the first paint.
// Animation frames only run while the window is on screen.
std::string_view first_frame_script();

// Shell facility: a click on a link opening a new window with an http, https,
// mailto or tel address goes to the system's default handler.
std::string_view shell_link_script();

// Opener facility: the same for main-button clicks (no Meta or Alt) on a link
// opening a new window or made with Ctrl or Shift; clicks already handled are left alone.
std::string_view opener_link_script();

}  // namespace qs::fw::gtk
