/*
 * Answers whether some process matches while reading as few /proc files as it can. Each question
 * first refreshes the table under the lock, then filters the cached entries and confirms
 * candidates one by one. A refresh takes one of three roads: a full read, a re-read of the young
 * entries alone, or a listing that reads just new and young processes. The two public requests
 * merely set times that push later refreshes onto the full read.
 */
#include "platform/linux/process_cache.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <string_view>

#include "core/unique_fd.hpp"
#include "platform/linux/proc_stat.hpp"

namespace qs::platform {
namespace {

// Whether the id was handed out after `before`, up to `now`: ids go round in a cycle.
bool handed_out_between(pid_t pid, std::uint64_t before, std::uint64_t now) {
  const auto id = static_cast<std::uint64_t>(pid);
  if (now == before) return false;
  if (now > before) return id > before && id <= now;
  // The ids wrapped around: with before 32000 and now 400, ids 32100 and 300 are new while 5000 is
  // not.
  return id > before || id <= now;
}

std::optional<std::filesystem::path> executable_link(int proc, pid_t pid) {
  const auto link = std::to_string(pid) + "/exe";
  char target[PATH_MAX];
  const auto length = ::readlinkat(proc, link.c_str(), target, sizeof target);
  // readlinkat cuts a long target without an error, so a completely filled buffer is treated as
  // unreadable.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
  std::string_view text(target, static_cast<std::size_t>(length));
  // A file replaced while it runs (an update) keeps its path with this mark;
  // the caller's confirmation tells the two apart.
  static constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.remove_suffix(kDeleted.size());
  return std::filesystem::path(std::string(text));
}

}  // namespace

ProcessCache::ProcessCache(ProcessCacheOptions options) : options_(std::move(options)) {}

bool ProcessCache::any(const std::function<bool(const CachedProcess&)>& may_match,
                       const std::function<bool(pid_t)>& confirm) {
  // The lock is held while both callbacks run, so neither may call back into this cache.
  std::lock_guard lock(mutex_);
  refresh();
  for (const auto& [pid, entry] : entries_)
    if (may_match(entry.process) && confirm(pid)) return true;
  return false;
}

void ProcessCache::read_all_on_next_look() {
  std::lock_guard lock(mutex_);
  read_all_at_.reset();
}

void ProcessCache::read_all_while_a_start_settles() {
  std::lock_guard lock(mutex_);
  const auto settles_at = options_.clock->now() + options_.young_age;
  // The settling time only moves later, so a second call never shortens the wait an earlier one
  // began.
  if (!start_settles_at_ || *start_settles_at_ < settles_at) start_settles_at_ = settles_at;
}

void ProcessCache::refresh() {
  const UniqueFd proc(::open(options_.proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc) {
    // Without /proc nothing is known to run; dropping the full-read time makes the next look that
    // can open it start afresh.
    entries_.clear();
    read_all_at_.reset();
    return;
  }
  // Read before the folder is listed: a process that starts in between has an id beyond this one,
  // so the next look still counts it as new.
  const auto newest = newest_process_id(proc.get());
  const auto now = options_.clock->now();
  const bool settling = start_settles_at_.has_value();
  // The first look once the start has settled is the last one it makes read everything.
  if (settling && now >= *start_settles_at_) start_settles_at_.reset();
  const bool due = settling || !read_all_at_ || now - *read_all_at_ >= options_.reread_interval;
  // Without both the old and the new newest id there is no range to tell new processes by, so
  // everything is read.
  if (due || !newest || !newest_id_) return read_all(proc.get(), newest);

  std::optional<double> uptime;
  std::map<pid_t, Entry> entries;
  if (*newest == *newest_id_) {
    // No process has started: only the young ones may have changed what they run.
    for (const auto& [pid, entry] : entries_) {
      if (entry.young)
        read_into(proc.get(), pid, entries, uptime);
      else
        entries.emplace(pid, entry);
    }
  } else {
    for (const auto pid : listed_processes(proc.get())) {
      const auto known = entries_.find(pid);
      // An entry is kept only if it is known, no longer young, and its id was not handed out again
      // since the last look. Processes missing from the listing drop out because the map is built
      // anew.
      if (known != entries_.end() && !known->second.young && !handed_out_between(pid, *newest_id_, *newest))
        entries.emplace(pid, known->second);
      else
        read_into(proc.get(), pid, entries, uptime);
    }
  }
  entries_ = std::move(entries);
  newest_id_ = newest;
}

void ProcessCache::read_all(int proc, std::optional<std::uint64_t> newest) {
  std::optional<double> uptime;
  std::map<pid_t, Entry> entries;
  for (const auto pid : listed_processes(proc)) read_into(proc, pid, entries, uptime);
  entries_ = std::move(entries);
  newest_id_ = newest;
  read_all_at_ = options_.clock->now();
}

void ProcessCache::read_into(int proc, pid_t pid, std::map<pid_t, Entry>& entries, std::optional<double>& uptime) {
  const auto fields = read_proc_stat(proc, pid);
  if (!fields || fields->ended()) return;
  // Read at most once a pass, and only when some process needs its age.
  if (!uptime) uptime = uptime_seconds(proc);
  static const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  // With 100 ticks a second, a start at tick 5000 is 50 s after boot; at an uptime of 51.5 s the
  // age is 1.5 s, young under the default 2 s. An unknown age counts as 0, so with that default
  // the process is read again on the next look.
  const double age = uptime && ticks_per_second > 0
                         ? *uptime - static_cast<double>(fields->start_ticks) / static_cast<double>(ticks_per_second)
                         : 0.0;
  const double young_seconds = std::chrono::duration<double>(options_.young_age).count();
  entries.emplace(pid, Entry{.process = {.name = fields->name, .executable = executable_link(proc, pid)},
                             .young = age < young_seconds});
}

}  // namespace qs::platform
