/*
 * Runs a tool through run_within and folds its two kinds of failure, not started and over the
 * limit, into nullopt; only the second is logged here.
 */
#include "platform/windows/system_tool.hpp"

#include "core/log.hpp"
#include "platform/windows/limited_run.hpp"
#include "platform/windows/win32.hpp"

namespace qs::platform {

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

std::optional<Completed> run_system_tool(SpawnOptions options, std::chrono::milliseconds limit) {
  // Taken before options is moved into run_within, since the warning needs it afterwards.
  const auto name = win32::to_utf8_lossy(options.program.filename());
  auto run = run_within(std::move(options), limit);
  if (!run) return std::nullopt;
  if (!*run) {
    log::platform_windows().warn("{} did not finish within {} and was ended", name, limit_text(limit));
    return std::nullopt;
  }
  return std::move(**run);
}

}  // namespace qs::platform
