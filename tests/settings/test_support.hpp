#pragma once
// The settings logger's warnings, caught for the settings tests.
#include <string>
#include <vector>

#include "core/log.hpp"
#include "support/log_capture.hpp"

namespace qs::settings::testing {

// Records what the settings target logs at warn level and above while alive.
class CapturedLog : public test::LogCapture {
 public:
  CapturedLog() : LogCapture(log::settings(), spdlog::level::warn) {}
  std::vector<std::string> warnings() const { return texts(spdlog::level::warn); }
};

}  // namespace qs::settings::testing
