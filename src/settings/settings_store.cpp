#include "settings/settings_store.hpp"

#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <tuple>

#include "core/log.hpp"
#include "settings/settings_file.hpp"

namespace qs::settings {
namespace {

// Marks the store poisoned when the scope is left by an exception.
class PoisonOnUnwind {
 public:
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
  return std::tuple(settings.total_redacted, settings.total_unvelmed, settings.total_prompts);
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path path, AppSettings initial, SettingsLockOptions lock_options)
    : path_(std::move(path)), lock_options_(std::move(lock_options)), settings_(initial) {}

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
  PoisonOnUnwind poison_on_unwind(poisoned_);
  auto guard = acquire_settings_lock(path_, lock_options_);
  read_settings_file();
  change(settings_);
  save_settings(path_, settings_);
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
  const auto from_file = read_settings_at(path_);
  if (!from_file) return;
  settings_.total_redacted = from_file->total_redacted;
  settings_.total_unvelmed = from_file->total_unvelmed;
  settings_.total_prompts = from_file->total_prompts;
}

std::shared_ptr<SettingsStore> load_settings(const std::filesystem::path& data_folder,
                                             SettingsLockOptions lock_options) {
  auto path = data_folder / "settings.json";
  const AppSettings initial = read_settings_at(path).value_or(AppSettings{});
  auto store = std::make_shared<SettingsStore>(path, initial, lock_options);

  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) {
    // First start: write the defaults. The store is not shared yet, so only
    // the lock directory is taken.
    const AppSettings snapshot = store->settings_snapshot();
    auto guard = acquire_settings_lock(path, lock_options);
    save_settings(path, snapshot);
    release_settings_lock(std::move(guard));
  }
  return store;
}

}  // namespace qs::settings
