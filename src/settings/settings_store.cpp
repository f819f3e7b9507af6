/*
 * Holds the settings in memory behind a reader-writer mutex and writes each update through to
 * disk. An update takes the mutex, then the lock directory, adopts the counters found in the file,
 * applies the change and saves. Memory decides the switches while the file decides the counters,
 * so counts written by another program survive a save here. If an exception escapes while a change
 * is under way, the store is marked poisoned and its next use ends the process.
 */
#include "settings/settings_store.hpp"

#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <tuple>

#include "core/log.hpp"
#include "settings/file_ops.hpp"
#include "settings/settings_file.hpp"
#include "settings/unreadable_file.hpp"

namespace qs::settings {
namespace {

// Marks the store poisoned when the scope is left by an exception.
class PoisonOnUnwind {
 public:
  // The number of exceptions already in flight is the baseline. If the scope is entered during
  // another unwind, the count starts at 1, and only a rise to 2 means that this scope failed.
  explicit PoisonOnUnwind(std::atomic<bool>& poisoned)
      : poisoned_(poisoned), exceptions_at_entry_(std::uncaught_exceptions()) {}
  ~PoisonOnUnwind() {
    if (std::uncaught_exceptions() > exceptions_at_entry_) poisoned_ = true;
  }
  PoisonOnUnwind(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;

 private:
  std::atomic<bool>& poisoned_;
  int exceptions_at_entry_;
};

auto counters(const AppSettings& settings) {
  // The tuple holds copies, so a result taken before a read can be compared with one taken after
  // it.
  return std::tuple(settings.total_redacted, settings.total_unvelmed, settings.total_prompts);
}

// A failed save is logged and not returned, so the change stays in force in memory.
void save_or_log(const std::filesystem::path& path, const AppSettings& settings) {
  if (auto saved = save_settings(path, settings); !saved)
    log::settings().error("could not save the settings to {}: {}", files::display(path), saved.error().message);
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path path, AppSettings initial, SettingsLockOptions lock_options)
    : path_(std::move(path)), lock_options_(std::move(lock_options)), settings_(initial) {}

// Called with the mutex held. The record may be half changed after an exception, so the process
// stops instead of showing or saving it.
void SettingsStore::fail_if_poisoned() const {
  if (!poisoned_) return;
  log::settings().error("the settings lock is poisoned: an earlier change failed while holding it");
  std::abort();
}

AppSettings SettingsStore::settings_snapshot() const {
  std::shared_lock read(mutex_);
  fail_if_poisoned();
  return settings_;
}

AppSettings SettingsStore::update_settings(const std::function<void(AppSettings&)>& change) {
  std::unique_lock write(mutex_);
  fail_if_poisoned();
  // Declared after the mutex lock and so destroyed before it: the flag is set before another
  // thread can get in.
  PoisonOnUnwind poison_on_unwind(poisoned_);
  // May be empty after a long wait or a failed creation; the update then goes on without it. If
  // the change throws, the guard's destructor removes the directory.
  auto guard = acquire_settings_lock(path_, lock_options_);
  // Has to run before the change, so that the callback sees the file's counters and anything it
  // does to them is not overwritten.
  const bool may_save = read_settings_file_before_save();
  change(settings_);
  if (may_save) save_or_log(path_, settings_);
  // Copied while the mutex is still held. It reflects memory, even when the save failed or was
  // skipped.
  AppSettings saved = settings_;
  release_settings_lock(std::move(guard));
  return saved;
}

AppSettings SettingsStore::settings_set_enabled(bool value) {
  return update_settings([value](AppSettings& settings) { settings.enabled = value; });
}

AppSettings SettingsStore::settings_set_review(bool value) {
  return update_settings([value](AppSettings& settings) { settings.review = value; });
}

AppSettings SettingsStore::settings_set_remember(bool value) {
  return update_settings([value](AppSettings& settings) { settings.remember = value; });
}

AppSettings SettingsStore::settings_set_launch_at_login(bool value) {
  return update_settings([value](AppSettings& settings) { settings.launch_at_login = value; });
}

AppSettings SettingsStore::settings_set_told_tray() {
  return update_settings([](AppSettings& settings) { settings.told_tray = true; });
}

// Adopts the counters from disk without taking the lock directory, since nothing is written. The
// result is empty when they are unchanged, which includes a file that could not be read. If
// total_redacted goes from 12 to 15, the whole record is returned.
std::optional<AppSettings> SettingsStore::refresh_settings() {
  std::unique_lock write(mutex_);
  fail_if_poisoned();
  PoisonOnUnwind poison_on_unwind(poisoned_);
  const auto before = counters(settings_);
  read_settings_file();
  if (counters(settings_) == before) return std::nullopt;
  return settings_;
}

void SettingsStore::read_settings_file() {
  if (const auto from_file = read_settings_at(path_)) take_counters(*from_file);
}

// Switches in the file are ignored on purpose: the next save replaces them with the ones in
// memory.
void SettingsStore::take_counters(const AppSettings& from_file) {
  settings_.total_redacted = from_file.total_redacted;
  settings_.total_unvelmed = from_file.total_unvelmed;
  settings_.total_prompts = from_file.total_prompts;
}

// Tells the caller whether saving may go ahead. False comes back only when an unreadable file
// could not be moved aside, as saving would then destroy its contents.
bool SettingsStore::read_settings_file_before_save() {
  const auto from_file = read_settings_at(path_);
  if (from_file) {
    take_counters(*from_file);
    return true;
  }
  // Nothing there is nothing to keep; a folder or the like makes the save fail, which is logged.
  if (files::entry_kind(path_) != files::EntryKind::File) return true;

  // Decided now, under the lock directory, and never from an earlier read: a
  // file the engine has rewritten in good form since then is read above.
  const auto aside = move_unreadable_aside(path_, lock_options_.clock->wall_now());
  if (!aside) {
    log::settings().error("{} could not be read nor moved aside, so the settings were not saved: {}",
                          files::display(path_), aside.error().message);
    return false;
  }
  // Rewritten in good form between the read and the rename (by a writer that
  // went without the lock): that is the file to keep.
  if (const auto now_readable = read_settings_at(*aside)) {
    files::replace_file(*aside, path_);
    // Taken over so that the save that follows carries these counts on.
    take_counters(*now_readable);
    return true;
  }
  log::settings().warn("{} could not be read, so it was moved to {} before saving: {}", files::display(path_),
                       files::display(*aside), from_file.error().message);
  // The moved file gave no counters, so the ones in memory are what gets saved.
  return true;
}

std::shared_ptr<SettingsStore> load_settings(const std::filesystem::path& data_folder,
                                             SettingsLockOptions lock_options) {
  auto path = data_folder / "settings.json";
  // A file that exists but does not parse also starts from the defaults. It stays in place here,
  // and the first update moves it aside.
  const AppSettings initial = read_settings_at(path).value_or(AppSettings{});
  auto store = std::make_shared<SettingsStore>(path, initial, lock_options);

  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) {
    // First start: write the defaults. The store is not shared yet, so only
    // the lock directory is taken.
    const AppSettings snapshot = store->settings_snapshot();
    auto guard = acquire_settings_lock(path, lock_options);
    save_or_log(path, snapshot);
    release_settings_lock(std::move(guard));
  }
  return store;
}

}  // namespace qs::settings
