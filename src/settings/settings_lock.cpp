#include "settings/settings_lock.hpp"

#include <system_error>
#include <utility>

#include "core/log.hpp"
#include "settings/file_ops.hpp"

namespace qs::settings {
namespace {

// Strictly older than the limit; a modification time in the future never counts.
bool is_stale(const std::filesystem::path& lock_path, const SettingsLockOptions& options) {
  const auto modified = files::modified_at(lock_path);
  if (!modified) return false;
  const auto age = options.clock->wall_now() - *modified;
  return age > options.stale_after;
}

// The lock directory, or a plain file in its place; never anything inside a directory.
bool remove_stale_entry(const std::filesystem::path& lock_path) {
  return files::remove_directory(lock_path) || files::remove_file(lock_path);
}

}  // namespace

SettingsLock::SettingsLock(SettingsLock&& other) noexcept
    : path_(std::move(other.path_)), held_(std::exchange(other.held_, false)) {}

SettingsLock& SettingsLock::operator=(SettingsLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

SettingsLock::~SettingsLock() { release(); }

void SettingsLock::release() noexcept {
  if (std::exchange(held_, false)) files::remove_directory(path_);
}

std::filesystem::path settings_lock_path(const std::filesystem::path& settings_path) {
  auto lock_path = settings_path;
  lock_path += ".lock";
  return lock_path;
}

std::optional<SettingsLock> acquire_settings_lock(const std::filesystem::path& settings_path,
                                                  const SettingsLockOptions& options) {
  const auto lock_path = settings_lock_path(settings_path);
  std::error_code ignored;
  std::filesystem::create_directories(lock_path.parent_path(), ignored);

  const auto started = options.clock->now();
  const auto waited_too_long = [&] { return options.clock->now() - started > options.give_up_after; };

  for (;;) {
    switch (files::make_directory(lock_path)) {
      case files::MakeDirectory::Created:
        return SettingsLock(lock_path);
      case files::MakeDirectory::Failed:
        return std::nullopt;
      case files::MakeDirectory::AlreadyExists:
        break;
    }
    // A stale lock is taken over at once, also when it was left behind as a
    // plain file. The give-up still holds here: a stale entry that cannot be
    // removed (a directory with something in it) is waited on like a busy
    // lock instead of spinning.
    if (is_stale(lock_path, options) && remove_stale_entry(lock_path) && !waited_too_long()) continue;
    if (waited_too_long()) {
      log::settings().warn("{} is busy; saving settings without it", files::display(lock_path));
      return std::nullopt;
    }
    options.clock->sleep_for(options.retry_pause);
  }
}

void release_settings_lock(std::optional<SettingsLock> guard) { guard.reset(); }

}  // namespace qs::settings
