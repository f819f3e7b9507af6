#pragma once
// Runs one function on a new thread with a stack of the given size and waits
// for it (std::thread cannot choose its stack size).
#include <cstddef>
#include <functional>

#include "core/result.hpp"

namespace qs::app {

Result<> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work);

}  // namespace qs::app
