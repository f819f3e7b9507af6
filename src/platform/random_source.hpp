#pragma once
// Where key bytes come from: the system's cryptographic generator by
// default, anything that fills a buffer in tests.
#include <cstdint>
#include <functional>
#include <span>

#include "core/result.hpp"

namespace qs::platform {

using RandomSource = std::function<Result<>(std::span<std::uint8_t>)>;

RandomSource system_random_source();

}  // namespace qs::platform
