#pragma once
// The in-memory settings record behind a reader-writer lock, and the file it
// is saved to. The engine is the file's second writer and owns the three
// counters: every save first reads them back from the file, so the engine's
// latest values are never overwritten, and the lock directory keeps the two
// writers apart. The six switches in memory are this program's truth.
//
// Every operation blocks its thread for the file work, and an update for a
// little over two seconds at most while the lock directory is busy. Lock order:
// the in-process write lock, then the lock directory. A save that fails is
// logged; the change stays in memory.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "settings/app_settings.hpp"
#include "settings/settings_lock.hpp"

namespace qs::settings {

class SettingsStore {
 public:
  SettingsStore(std::filesystem::path path, AppSettings initial, SettingsLockOptions lock_options = {});
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The full path of settings.json, fixed at load.
  const std::filesystem::path& path() const { return path_; }

  // A copy of the in-memory record; reads nothing from the file.
  AppSettings settings_snapshot() const;

  // Takes the write lock and the lock directory, reads the counters from the
  // file, applies the change, saves the whole record and returns it as saved.
  AppSettings update_settings(const std::function<void(AppSettings&)>& change);

  AppSettings settings_set_enabled(bool value);
  AppSettings settings_set_review(bool value);
  AppSettings settings_set_remember(bool value);
  AppSettings settings_set_launch_at_login(bool value);
  AppSettings settings_set_told_tray();

  // Re-reads the counters from the file: the whole record when one of the
  // three changed, nothing otherwise. Takes no lock directory, writes nothing.
  std::optional<AppSettings> refresh_settings();

 private:
  // With the write lock held: copies the file's counters into memory; a file
  // that cannot be read or parsed leaves memory as it is.
  void read_settings_file();
  // read_settings_file before a save: a file that is there but cannot be read
  // is moved aside first, so the save never writes over it. Answers whether
  // the save may go ahead (not when the file could not be moved).
  bool read_settings_file_before_save();
  void take_counters(const AppSettings& from_file);
  // An operation that unwound while holding the write lock left the record
  // in an unknown state: using it again is a fatal internal error.
  void fail_if_poisoned() const;

  const std::filesystem::path path_;
  const SettingsLockOptions lock_options_;
  mutable std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  AppSettings settings_;
};

// settings.json in the data folder, read with every field defaulted when the
// file is missing or unreadable. A missing file is written at once with the
// defaults (under the lock directory); an unreadable one is left in place
// until the next update moves it aside.
std::shared_ptr<SettingsStore> load_settings(const std::filesystem::path& data_folder,
                                             SettingsLockOptions lock_options = {});

}  // namespace qs::settings
