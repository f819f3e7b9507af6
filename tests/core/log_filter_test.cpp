/*
 * Pins how a filter text becomes a log level for each target. level_for() is checked as a plain
 * lookup, then init() is run twice to show that the second filter replaces the first.
 */
#include <gtest/gtest.h>

#include "core/log.hpp"

namespace qs::log {
namespace {

using spdlog::level::level_enum;

// The longest name that covers the target wins wherever it stands in the list, then a bare level
// such as info, then err. Names nest at "::", so a setting for the library also covers its
// platform targets.
TEST(LogFilter, PicksTheMostSpecificSettingForEachTarget) {
  struct Case {
    std::optional<std::string> filter;
    std::string_view target;
    level_enum level;
  } cases[] = {
      {std::nullopt, kApp, spdlog::level::err},
      {std::nullopt, kChatGpt, spdlog::level::err},
      {"info", kSidecar, spdlog::level::info},
      {"info,quillshade_desktop_lib::chatgpt=debug", kChatGpt, spdlog::level::debug},
      {"info,quillshade_desktop_lib::chatgpt=debug", kSidecar, spdlog::level::info},
      {"quillshade_desktop_lib::chatgpt=debug,info", kChatGpt, spdlog::level::debug},
      {"quillshade_desktop_lib=warn", kPlatformWindows, spdlog::level::warn},
      {"quillshade_desktop_lib=warn,quillshade_desktop_lib::platform=trace", kPlatformWindows, spdlog::level::trace},
      // A name that only starts like a target does not cover it.
      {"quillshade_desktop_lib::chat=debug", kChatGpt, spdlog::level::err},
      {"debug", kNotice, spdlog::level::debug},
      {"off", kApp, spdlog::level::off},
      {"nonsense=loud", kApp, spdlog::level::err},
      {"", kApp, spdlog::level::err},
      {" info , quillshade_desktop_lib::notice = warn ", kNotice, spdlog::level::warn},
  };
  for (const auto& c : cases)
    EXPECT_EQ(level_for(c.target, c.filter), c.level) << c.filter.value_or("<absent>") << " / " << c.target;
}

TEST(LogFilter, ReconfiguresExistingLoggers) {
  init(std::string("quillshade_desktop_lib::settings=info"));
  EXPECT_TRUE(settings().should_log(spdlog::level::info));
  EXPECT_FALSE(app().should_log(spdlog::level::warn));
  // Without a filter settings() falls back to err, which also keeps the first filter from leaking
  // into later tests.
  init(std::nullopt);
  EXPECT_FALSE(settings().should_log(spdlog::level::warn));
  EXPECT_TRUE(settings().should_log(spdlog::level::err));
}

}  // namespace
}  // namespace qs::log
