/*
 * Fills a span with random bytes from the kernel, or returns an error.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/random_source.hpp"

namespace qs::platform {

RandomSource system_random_source() {
  return [](std::span<std::uint8_t> bytes) -> Result<> {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      // getrandom may deliver fewer bytes than asked, so each round requests just the remainder
      // after those already filled.
      const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail(std::string("getrandom failed: ") + std::strerror(errno));
      }
      filled += static_cast<std::size_t>(got);
    }
    return ok();
  };
}

}  // namespace qs::platform
