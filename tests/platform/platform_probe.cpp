// A small program the platform tests start as a child process, for what only
// a separate process shows: the executable's own path in the start-at-login
// entry, and operations that end the process.
//   platform_probe launch-at-login on|off [autostart folder]
//   platform_probe session-end        (Windows: a real window gets the end-session messages)
//   platform_probe kill-chatgpt-and-exit [taskkill path [limit in ms], Windows]
//                     (Windows: with a library loaded that reports its clean-up,
//                     the log filter read from the environment, and
//                     "session end began at {GetTickCount64}" on standard error)
#include <cstdio>
#include <string>

#include "core/log.hpp"
#include "platform/session_end.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/session_end.hpp"
#include "platform/windows/windows_platform.hpp"
#else
#include "platform/linux/linux_platform.hpp"
#endif

namespace {

constexpr int kNotReached = 3;

#ifdef _WIN32
int session_end() {
  const wchar_t* class_name = L"QuillshadeProbeWindow";
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = class_name;
  RegisterClassW(&window_class);
  const HWND window = CreateWindowExW(0, class_name, L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                      window_class.hInstance, nullptr);
  if (!window || !qs::platform::install_session_end_hook(window)) return 2;
  const LRESULT answer = SendMessageW(window, WM_QUERYENDSESSION, 0, 0);
  std::printf("query-end-session %d ending %d\n", static_cast<int>(answer),
              qs::platform::SESSION_ENDING.load() ? 1 : 0);
  std::fflush(stdout);
  SendMessageW(window, WM_ENDSESSION, TRUE, 0);
  return kNotReached;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "launch-at-login" && argc > 2) {
    const bool enabled = std::string(argv[2]) == "on";
#ifdef _WIN32
    qs::platform::WindowsPlatform platform;
#else
    if (argc < 4) return 2;
    qs::platform::LinuxPlatform platform({.autostart_folder = argv[3]});
#endif
    platform.apply_launch_at_login(enabled);
    return 0;
  }
#ifdef _WIN32
  if (mode == "session-end") return session_end();
#endif
  if (mode == "kill-chatgpt-and-exit") {
#ifdef _WIN32
    qs::log::init_from_environment();
    wchar_t own[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::wstring marker(own, length);
    marker = marker.substr(0, marker.rfind(L'\\') + 1) + L"qs_cleanup_marker.dll";
    if (!LoadLibraryW(marker.c_str())) return 2;
    // When the handling began, on the clock every process shares, so the test
    // can tell how long it took without this program's own start.
    std::fprintf(stderr, "session end began at %llu\n", static_cast<unsigned long long>(GetTickCount64()));
    std::fflush(stderr);
    if (argc > 3) qs::platform::kill_chatgpt_and_exit(argv[2], std::chrono::milliseconds(std::stoi(argv[3])));
    if (argc > 2) qs::platform::kill_chatgpt_and_exit(argv[2]);
#endif
    qs::platform::kill_chatgpt_and_exit();
  }
  return 2;
}
