#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "framework/runtime.hpp"

namespace qs::fw {
namespace {

int g_pipe[2] = {-1, -1};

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
  const int saved = errno;
  const char byte = static_cast<char>(number);
  [[maybe_unused]] auto written = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

Result<> register_quit_signal() {
  static std::once_flag once;
  static Result<> outcome;
  std::call_once(once, [] {
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) {
      outcome = fail(std::string("could not create the signal pipe: ") + std::strerror(errno));
      return;
    }
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const auto& entry : kQuitSignals) {
      if (::sigaction(entry.number, &action, nullptr) != 0) {
        outcome = fail(std::string("could not install the handler of ") + std::string(entry.signal.name) + ": " +
                       std::strerror(errno));
        return;
      }
    }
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
