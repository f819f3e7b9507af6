#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "framework/runtime.hpp"

namespace qs::fw {
namespace {

int g_pipe[2] = {-1, -1};
// Until the quit roads listen, nothing has been started that a quit would
// have to close: a signal then ends the program at once, with code 0.
std::atomic<bool> g_roads_listen{false};

constexpr struct {
  int number;
  QuitSignal signal;
} kQuitSignals[] = {
    {SIGINT, {QuitSignal::Kind::Interrupt, "SIGINT"}},
    {SIGTERM, {QuitSignal::Kind::SessionEnd, "SIGTERM"}},
    {SIGHUP, {QuitSignal::Kind::SessionEnd, "SIGHUP"}},
};

// Only async-signal-safe work here: the signal's number into the self-pipe.
void on_quit_signal(int number) {
  if (!g_roads_listen.load()) ::_exit(0);
  const int saved = errno;
  const char byte = static_cast<char>(number);
  [[maybe_unused]] auto written = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

Result<> install_handlers(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const auto& entry : kQuitSignals) {
    if (::sigaction(entry.number, &action, nullptr) != 0)
      return fail(std::string("could not install the handler of ") + std::string(entry.signal.name) + ": " +
                  std::strerror(errno));
  }
  return ok();
}

}  // namespace

Result<> register_early_quit_signal() {
  static std::once_flag once;
  static Result<> outcome;
  std::call_once(once, [] { outcome = install_handlers(on_quit_signal); });
  return outcome;
}

Result<> register_quit_signal() {
  static std::once_flag once;
  static Result<> outcome;
  std::call_once(once, [] {
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) {
      outcome = fail(std::string("could not create the signal pipe: ") + std::strerror(errno));
      // Without the pipe a signal must still end the program as it would without handlers.
      (void)install_handlers(SIG_DFL);
      return;
    }
    g_roads_listen.store(true);
    outcome = install_handlers(on_quit_signal);
  });
  return outcome;
}

QuitSignal wait_for_quit_signal() {
  for (;;) {
    char byte = 0;
    const auto got = ::read(g_pipe[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) return kQuitSignals[0].signal;
    for (const auto& entry : kQuitSignals)
      if (entry.number == byte) return entry.signal;
  }
}

}  // namespace qs::fw
