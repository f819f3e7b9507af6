#pragma once
// The lock directory beside settings.json that this program and the engine
// both honour: whoever created `settings.json.lock` holds the file. A directory
// (or a plain file) left behind for more than five seconds is taken over;
// after two seconds of waiting a save goes ahead without the lock.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/clock.hpp"

namespace qs::settings {

struct SettingsLockOptions {
  std::shared_ptr<Clock> clock = system_clock();
  // Judged against the wall clock by the directory's modification time.
  std::chrono::nanoseconds stale_after = std::chrono::seconds(5);
  // Judged on the monotonic clock from the start of the wait.
  std::chrono::nanoseconds give_up_after = std::chrono::seconds(2);
  std::chrono::nanoseconds retry_pause = std::chrono::milliseconds(2);
};

// Holds the lock directory; releasing it (or dropping it) removes the directory.
class SettingsLock {
 public:
  explicit SettingsLock(std::filesystem::path lock_path) : path_(std::move(lock_path)) {}
  SettingsLock(SettingsLock&& other) noexcept;
  SettingsLock& operator=(SettingsLock&& other) noexcept;
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;
  ~SettingsLock();

  const std::filesystem::path& path() const { return path_; }

 private:
  void release() noexcept;

  std::filesystem::path path_;
  bool held_ = true;
};

// `settings.json` -> `settings.json.lock`
std::filesystem::path settings_lock_path(const std::filesystem::path& settings_path);

// Blocks while someone else holds the directory. Nothing when the wait gave up
// (with a warning) or the directory could not be made for another reason
// (silently); the caller then goes on without the lock.
std::optional<SettingsLock> acquire_settings_lock(const std::filesystem::path& settings_path,
                                                  const SettingsLockOptions& options = {});

// Removes the directory when a guard is held; ignores a failure.
void release_settings_lock(std::optional<SettingsLock> guard);

}  // namespace qs::settings
