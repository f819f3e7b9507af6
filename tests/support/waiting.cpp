/*
 * Checks the condition before the clock, so it runs at least once even with a limit of zero, then
 * sleeps between checks.
 */
#include "support/waiting.hpp"

#include <thread>

namespace qs::test {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace qs::test
