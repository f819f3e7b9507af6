#include "platform/windows/session_end.hpp"

#include <commctrl.h>

#include "platform/peers.hpp"
#include "platform/process.hpp"
#include "platform/windows/windows_platform.hpp"

namespace qs::platform {

void kill_chatgpt_and_exit(const std::filesystem::path& taskkill) {
  // Not waited for, and a failure to start it changes nothing: the session is ending.
  (void)spawn({
      .program = taskkill,
      .args = {"/F", "/T", "/IM", std::string(chatgpt_app::kImageName)},
  });
  ExitProcess(0);
}

void kill_chatgpt_and_exit() { kill_chatgpt_and_exit(WindowsTools::in_system_folder().taskkill); }

LRESULT CALLBACK session_end_subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                           UINT_PTR /*subclass_id*/, DWORD_PTR /*reference_data*/) {
  switch (message) {
    case WM_QUERYENDSESSION:
      SESSION_ENDING.store(true, std::memory_order_relaxed);
      ShutdownBlockReasonDestroy(window);
      return TRUE;
    case WM_ENDSESSION:
      if (wparam != 0) kill_chatgpt_and_exit();
      SESSION_ENDING.store(false, std::memory_order_relaxed);
      break;
    default:
      break;
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

bool install_session_end_hook(void* native_window) {
  if (!native_window) return false;
  return SetWindowSubclass(static_cast<HWND>(native_window), session_end_subclass_proc, SESSION_SUBCLASS_ID, 0) != FALSE;
}

}  // namespace qs::platform
