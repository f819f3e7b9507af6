/*
 * Keeps one spdlog logger per target in a process-wide registry, created when first asked for. All
 * loggers write to one shared stderr sink, and each takes its level from the stored filter.
 * Setting a new filter updates the loggers that exist, while later ones read it when they are
 * made. One mutex guards the filter and the map.
 */
#include "core/log.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace qs::log {
namespace {

struct Registry {
  std::mutex mutex;
  std::optional<std::string> filter;
  std::shared_ptr<spdlog::sinks::stderr_sink_mt> sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Matches lower-case names exactly. A bare "INFO" is thus no level, and level_for goes on to treat
// it as a target name.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  static const std::pair<std::string_view, spdlog::level::level_enum> names[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},   {"error", spdlog::level::err},   {"off", spdlog::level::off},
  };
  for (const auto& [name, level] : names)
    if (text == name) return level;
  return std::nullopt;
}

// A target setting covers the target itself and every target below it.
bool covers(std::string_view setting, std::string_view target) {
  if (!target.starts_with(setting)) return false;
  // The rest must begin with "::", so a setting for "lib::chat" covers "lib::chat::page" but not
  // "lib::chatgpt".
  return target.size() == setting.size() || target.substr(setting.size()).starts_with("::");
}

// Runs while get holds the registry mutex, so it must not call get or init, which would lock it
// again.
std::shared_ptr<spdlog::logger> make_logger(Registry& reg, std::string_view target) {
  auto logger = std::make_shared<spdlog::logger>(std::string(target), reg.sink);
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%-5l%$ %n: %v", spdlog::pattern_time_type::utc);
  logger->set_level(level_for(target, reg.filter));
  // Flushes after each record, even at the lowest level, so nothing written waits in a buffer.
  logger->flush_on(spdlog::level::trace);
  return logger;
}

}  // namespace

spdlog::level::level_enum level_for(std::string_view target, const std::optional<std::string>& filter) {
  if (!filter) return spdlog::level::err;
  auto level = spdlog::level::err;
  // Length of the longest target setting matched so far; 0 means none. The longest wins wherever
  // it stands: for "quillshade_desktop_lib::chatgpt", both
  // "info,quillshade_desktop_lib::chatgpt=debug" and the reverse order give debug.
  std::size_t best_match = 0;
  std::string_view rest = *filter;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const auto item = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (item.empty()) continue;
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      // A bare level is the default; a bare target name switches that target fully on.
      if (auto parsed = parse_level(item)) {
        // A default never overrides a matched target. Among several bare levels the last one wins.
        if (best_match == 0) level = *parsed;
      } else if (covers(item, target) && item.size() > best_match) {
        best_match = item.size();
        level = spdlog::level::trace;
      }
      continue;
    }
    const auto name = trim(item.substr(0, eq));
    const auto parsed = parse_level(trim(item.substr(eq + 1)));
    // An unknown level leaves the setting without effect. Of two settings for the same name the
    // first wins, as the second is not longer.
    if (parsed && covers(name, target) && name.size() > best_match) {
      best_match = name.size();
      level = *parsed;
    }
  }
  return level;
}

void init(const std::optional<std::string>& filter) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.filter = filter;
  for (auto& [target, logger] : reg.loggers) logger->set_level(level_for(target, reg.filter));
}

void init_from_environment() {
  const char* value = std::getenv(std::string(kFilterVariable).c_str());
  init(value ? std::optional<std::string>(value) : std::nullopt);
}

spdlog::logger& get(std::string_view target) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto found = reg.loggers.find(target);
  if (found == reg.loggers.end()) found = reg.loggers.emplace(std::string(target), make_logger(reg, target)).first;
  // Entries are not removed from the map, so the reference stays valid after the lock is released.
  return *found->second;
}

}  // namespace qs::log
