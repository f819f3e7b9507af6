#pragma once
// One logging facade for the whole program. Each module logs through the
// logger named after its target; records go to standard error with the time,
// the level and the target. The filter is read once at start from
// QUILLSHADE_LOG: a level ("info"), target=level pairs, or both, comma
// separated ("info,quillshade_desktop_lib::chatgpt=debug"). A target setting
// also covers the targets below it. Without the variable only errors are written.
#include <spdlog/logger.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qs::log {

inline constexpr std::string_view kApp = "quillshade_desktop_lib";
inline constexpr std::string_view kSettings = "quillshade_desktop_lib::settings";
inline constexpr std::string_view kSidecar = "quillshade_desktop_lib::sidecar";
inline constexpr std::string_view kChatGpt = "quillshade_desktop_lib::chatgpt";
inline constexpr std::string_view kNotice = "quillshade_desktop_lib::notice";
inline constexpr std::string_view kPlatformWindows = "quillshade_desktop_lib::platform::windows";
inline constexpr std::string_view kPlatformLinux = "quillshade_desktop_lib::platform::linux";
inline constexpr std::string_view kFramework = "quillshade_desktop_lib::framework";

inline constexpr std::string_view kFilterVariable = "QUILLSHADE_LOG";

// Reads the filter variable and (re)configures every logger. Called once by run().
void init_from_environment();

// Configures every logger from a filter text; nullopt means "errors only".
void init(const std::optional<std::string>& filter);

// The level a target gets under a filter text (exposed for tests).
spdlog::level::level_enum level_for(std::string_view target, const std::optional<std::string>& filter);

// The logger of one target; unknown targets are created on first use.
spdlog::logger& get(std::string_view target);

inline spdlog::logger& app() { return get(kApp); }
inline spdlog::logger& settings() { return get(kSettings); }
inline spdlog::logger& sidecar() { return get(kSidecar); }
inline spdlog::logger& chatgpt() { return get(kChatGpt); }
inline spdlog::logger& notice() { return get(kNotice); }
inline spdlog::logger& platform_windows() { return get(kPlatformWindows); }
inline spdlog::logger& platform_linux() { return get(kPlatformLinux); }
inline spdlog::logger& framework() { return get(kFramework); }

}  // namespace qs::log
