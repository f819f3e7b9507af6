/*
 * Holds one run of equal messages, which a different message or ended closes with its pass count.
 */
#include "sidecar/repeated_failure.hpp"

#include "core/log.hpp"

namespace qs::sidecar {

void RepeatedFailure::failed(std::string_view message) {
  if (current_ && *current_ == message) {
    ++passes_;
    return;
  }
  // Closing first keeps the log in order: failures A, A, B log A, then A over after 2 passes, then
  // B.
  close_current();
  log::sidecar().error("{}: {}", what_, message);
  current_ = std::string(message);
  passes_ = 1;
}

void RepeatedFailure::ended() { close_current(); }

void RepeatedFailure::close_current() {
  if (!current_) return;
  log::sidecar().info("{}: {} - over after {} {}", what_, *current_, passes_, passes_ == 1 ? "pass" : "passes");
  current_.reset();
  passes_ = 0;
}

}  // namespace qs::sidecar
