#include "platform/linux/process_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <charconv>
#include <string_view>
#include <vector>

#include "core/unique_fd.hpp"

namespace qs::platform {
namespace {


// A small file under the folder; a process may end while it is read, so a
// failure is an answer.
std::optional<std::string> read_small(int folder, const std::string& path) {
  const UniqueFd file(::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  char buffer[1024];
  const auto got = ::read(file.get(), buffer, sizeof buffer);
  if (got <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(got));
}

template <class Number>
std::optional<Number> number_at_start(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end == text.data()) return std::nullopt;
  return value;
}

std::optional<pid_t> pid_named(std::string_view name) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc{} || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

std::vector<pid_t> listed_processes(int proc) {
  std::vector<pid_t> pids;
  const int fd = ::openat(proc, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return pids;
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(fd), ::closedir);
  if (!listing) {
    ::close(fd);
    return pids;
  }
  while (const dirent* entry = ::readdir(listing.get()))
    if (const auto pid = pid_named(entry->d_name)) pids.push_back(*pid);
  return pids;
}

// The newest process id the kernel has handed out (threads count too).
std::optional<std::uint64_t> newest_id(int proc) {
  const auto text = read_small(proc, "sys/kernel/ns_last_pid");
  return text ? number_at_start<std::uint64_t>(*text) : std::nullopt;
}

// Seconds since boot, the clock a process's start time counts on.
std::optional<double> uptime_seconds(int proc) {
  const auto text = read_small(proc, "uptime");
  if (!text) return std::nullopt;
  const auto seconds = number_at_start<double>(*text);
  return seconds;
}

// Whether the id was handed out after `before`, up to `now`: ids go round in a cycle.
bool handed_out_between(pid_t pid, std::uint64_t before, std::uint64_t now) {
  const auto id = static_cast<std::uint64_t>(pid);
  if (now == before) return false;
  if (now > before) return id > before && id <= now;
  return id > before || id <= now;
}

struct StatFields {
  std::string name;
  char state = '?';
  std::uint64_t start_ticks = 0;
};

// "pid (name) S ppid ... starttime ...": the name may hold blanks and
// parentheses, so it ends at the last ')'; the start time is field 22.
std::optional<StatFields> parse_stat(std::string_view stat) {
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  StatFields fields{.name = std::string(stat.substr(open + 1, close - open - 1))};
  std::string_view rest = stat.substr(close + 1);
  if (rest.size() < 3 || rest[0] != ' ') return std::nullopt;
  fields.state = rest[1];
  for (int field = 3; field < 22; ++field) {
    const auto blank = rest.find(' ', 1);
    if (blank == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(blank);
  }
  const auto start = number_at_start<std::uint64_t>(rest.substr(1));
  if (!start) return std::nullopt;
  fields.start_ticks = *start;
  return fields;
}

std::optional<std::filesystem::path> executable_link(int proc, pid_t pid) {
  const auto link = std::to_string(pid) + "/exe";
  char target[PATH_MAX];
  const auto length = ::readlinkat(proc, link.c_str(), target, sizeof target);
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
  std::lock_guard lock(mutex_);
  refresh();
  for (const auto& [pid, entry] : entries_)
    if (may_match(entry.process) && confirm(pid)) return true;
  return false;
}

void ProcessCache::refresh() {
  const UniqueFd proc(::open(options_.proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) {
    entries_.clear();
    read_all_at_.reset();
    return;
  }
  const auto newest = newest_id(proc.get());
  const bool due = !read_all_at_ || options_.clock->now() - *read_all_at_ >= options_.reread_interval;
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
  const auto text = read_small(proc, std::to_string(pid) + "/stat");
  if (!text) return;  // ended meanwhile
  const auto fields = parse_stat(*text);
  if (!fields || fields->state == 'Z' || fields->state == 'X') return;
  if (!uptime) uptime = uptime_seconds(proc);
  static const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  const double age = uptime && ticks_per_second > 0
                         ? *uptime - static_cast<double>(fields->start_ticks) / static_cast<double>(ticks_per_second)
                         : 0.0;
  const double young_seconds = std::chrono::duration<double>(options_.young_age).count();
  entries.emplace(pid, Entry{.process = {.name = fields->name, .executable = executable_link(proc, pid)},
                             .young = age < young_seconds});
}

}  // namespace qs::platform
