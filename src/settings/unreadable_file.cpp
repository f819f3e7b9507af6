#include "settings/unreadable_file.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "settings/file_ops.hpp"

namespace qs::settings {
namespace {

// Far more than one second can take; the limit only keeps a broken folder from looping.
constexpr int kNamesPerSecond = 1000;

}  // namespace

std::filesystem::path unreadable_path(const std::filesystem::path& settings_path,
                                      std::chrono::system_clock::time_point at, int number) {
  // Letters and digits only, so the name is valid on every file system.
  const auto utc = fmt::gmtime(std::chrono::system_clock::to_time_t(at));
  auto name = fmt::format("{}.unreadable-{:%Y%m%dT%H%M%SZ}", files::display(settings_path.filename()), utc);
  if (number > 1) name += fmt::format("-{}", number);
  return settings_path.parent_path() / std::filesystem::path(std::u8string(name.begin(), name.end()));
}

Result<std::filesystem::path> move_unreadable_aside(const std::filesystem::path& settings_path,
                                                    std::chrono::system_clock::time_point at) {
  for (int number = 1; number <= kNamesPerSecond; ++number) {
    auto target = unreadable_path(settings_path, at, number);
    const auto moved = files::rename_unless_taken(settings_path, target);
    if (!moved) return fail(moved.error());
    if (*moved) return target;
  }
  return fail(fmt::format("every name for {} in that second is taken", files::display(settings_path)));
}

}  // namespace qs::settings
