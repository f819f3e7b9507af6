#pragma once
// The end of the desktop session. On Windows a window hook learns of it
// (windows/session_end.hpp); the close and run-event handlers read the flag,
// and the final end-session message ends ChatGPT and the program.
#include <atomic>

namespace qs::platform {

// True once Windows asked to end the session, false again if the end was cancelled.
inline std::atomic<bool> SESSION_ENDING{false};

// The subclass id of the session-end hook on the main and notice windows.
inline constexpr unsigned SESSION_SUBCLASS_ID = 44048;

// Ends ChatGPT's process tree (on Windows taskkill is waited for at most
// 1.5 s, so that all of it is over within 2 s), writes out the log, then ends
// the program at once with exit code 0: no window closed, nothing saved, no
// library's clean-up run.
[[noreturn]] void kill_chatgpt_and_exit();

// Installs the session-end hook on a window's native handle (an HWND);
// false when that fails. Linux has no such hook and answers false.
bool install_session_end_hook(void* native_window);

}  // namespace qs::platform
