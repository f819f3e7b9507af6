#pragma once
// The window hook through which the program learns that Windows ends the
// session. Installed with SetWindowSubclass under SESSION_SUBCLASS_ID on the
// main window and every notice window; never removed.
#include <windows.h>

#include <chrono>
#include <filesystem>

#include "platform/session_end.hpp"

namespace qs::platform {

// kill_chatgpt_and_exit with another taskkill than the system's: taskkill
// is waited for up to the limit, its start included, the log flushed, and
// the process ended at once with exit code 0. The whole end-session handling
// must be over within 2 s, well before Windows' own 5 s; the default limit
// leaves the rest of that for the log and the end.
[[noreturn]] void kill_chatgpt_and_exit(const std::filesystem::path& taskkill,
                                        std::chrono::milliseconds limit = std::chrono::milliseconds(1500));

LRESULT CALLBACK session_end_subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                           UINT_PTR subclass_id, DWORD_PTR reference_data);

}  // namespace qs::platform
