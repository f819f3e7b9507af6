#pragma once
#include <cstdint>

namespace qs::notice {

// The six notices the program can show.
enum class NoticeKind : std::uint8_t {
  Opening = 0,
  Restarting = 1,
  ClosedPortBusy = 2,
  Reopening = 3,
  Connected = 4,
  StillRunning = 5,
};

}  // namespace qs::notice
