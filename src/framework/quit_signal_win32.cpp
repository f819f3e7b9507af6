#include <windows.h>

#include <mutex>

#include "framework/runtime.hpp"

namespace qs::fw {
namespace {

HANDLE g_event = nullptr;

BOOL WINAPI on_console_control(DWORD type) {
  if (type != CTRL_C_EVENT) return FALSE;
  SetEvent(g_event);
  return TRUE;
}

}  // namespace

// Until the roads listen, Ctrl+C keeps its default: the program ends, nothing started yet.
Result<> register_early_quit_signal() { return ok(); }

Result<> register_quit_signal() {
  static std::once_flag once;
  static Result<> outcome;
  std::call_once(once, [] {
    // Auto-reset: each Ctrl+C wakes the waiter once.
    g_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!g_event || !SetConsoleCtrlHandler(on_console_control, TRUE))
      outcome = fail("could not register the console control handler");
  });
  return outcome;
}

QuitSignal wait_for_quit_signal() {
  WaitForSingleObject(g_event, INFINITE);
  return {QuitSignal::Kind::Interrupt, "Ctrl+C"};
}

}  // namespace qs::fw
