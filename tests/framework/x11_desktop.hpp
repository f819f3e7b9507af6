#pragma once
// What a user does to a window through the X server, for the tests: the
// title bar's close button, a file dragged from a file manager, and where the
// keyboard focus is. Windows are found by their title.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qs::fw::test {

// Sends the window manager's close message (WM_DELETE_WINDOW, what a title
// bar's close button sends) to the top-level window with this title.
bool send_window_manager_close(std::string_view title);

// Drags `uri_list` ("file:///...", as text/uri-list) over the middle of the
// window with this title and drops it there, speaking the XDND protocol as a
// file manager does. Answers false when the window took no part in it.
bool drop_uris_on_window(std::string_view title, const std::string& uri_list,
                         std::chrono::milliseconds limit = std::chrono::seconds(20));

// The opacity the window asks the compositor for (_NET_WM_WINDOW_OPACITY):
// 1 without the property; nullopt when no window has this title.
std::optional<double> window_opacity(std::string_view title);

// Gives the keyboard focus to the root window, away from every program window.
bool focus_root_window();

// The title of the top-level window that holds the keyboard focus, or "".
std::string focused_window_title();

}  // namespace qs::fw::test
