#pragma once
// Loopback ports for tests that need one nothing listens on.
#include <cstdint>

namespace qs::test {

// A port the system just handed out, bound and released again: nothing
// listens on it, so a connection to it is refused.
std::uint16_t free_port();

// A free port below the range the system hands out as source ports of
// outgoing connections, for a listener that starts later: no connection of a
// test running alongside can take it meanwhile.
std::uint16_t unused_port();

}  // namespace qs::test
