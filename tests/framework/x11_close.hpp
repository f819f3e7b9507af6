#pragma once
#include <string_view>

namespace qs::fw::test {

// Sends the window manager's close message (WM_DELETE_WINDOW, what a title
// bar's close button sends) to the top-level window with this title.
bool send_window_manager_close(std::string_view title);

}  // namespace qs::fw::test
