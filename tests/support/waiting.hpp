#pragma once
// Waiting for something another thread or process does.
#include <chrono>
#include <functional>

namespace qs::test {

// Polls `condition` until it holds, or answers false once `limit` has passed.
// Limits are generous: a loaded machine must not fail a test that would pass.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20),
                std::chrono::milliseconds poll = std::chrono::milliseconds(20));

}  // namespace qs::test
