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

// Only async-signal-safe work here: one byte into the self-pipe.
void on_interrupt(int) {
  const int saved = errno;
  const char byte = 1;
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
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, nullptr) != 0)
      outcome = fail(std::string("could not install the interrupt handler: ") + std::strerror(errno));
  });
  return outcome;
}

void wait_for_quit_signal() {
  char byte = 0;
  while (::read(g_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace qs::fw
