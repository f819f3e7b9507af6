#include "app/setup.hpp"

#include <cstdlib>
#include <optional>

#include "app/paths.hpp"
#include "app/quit.hpp"
#include "app/supervision.hpp"
#include "app/tray.hpp"
#include "config/app_config.hpp"
#include "core/log.hpp"
#include "framework/runtime.hpp"
#include "platform/platform.hpp"
#include "state/backend.hpp"

namespace qs::app {
namespace {

constexpr std::string_view kKeychainInteraction = "keychain interaction required";

// Shows and focuses the main window unless started in the background, and
// hooks it for the end of the desktop session.
void prepare_main_window(const fw::AppHandle& app, const std::vector<std::string>& args) {
  auto window = app->get_window(config::kMainWindowLabel);
  if (!window) return;
  if (auto handle = window->native_handle()) install_session_end_hook(*handle);
  if (!has_flag(args, kBackgroundFlag)) {
    (void)window->show();
    (void)window->set_focus();
  }
}

}  // namespace

Result<> setup_app(const fw::AppHandle& app) {
  const auto args = fw::process_arguments();
  if (has_flag(args, kQuitFlag)) std::_Exit(0);

  const auto data_folder = resolve_data_folder(app->user_data_folder());
  const auto engine_folder = resolve_engine_folder(app->resource_folder(), development_engine_folder());

  auto platform = make_platform(engine_folder);
  std::optional<std::string> storage_key;
  bool key_needs_user = false;
  if (auto key = platform->storage_key(data_folder)) {
    storage_key = hex_lower(*key);
  } else {
    log::app().error("no storage key yet, remember choices will not be saved until it is ready: {}",
                     key.error().message);
    key_needs_user = key.error().message.find(kKeychainInteraction) != std::string::npos;
  }

  auto backend = std::make_shared<state::Backend>();
  backend->platform = platform;
  backend->settings = load_settings_store(data_folder);
  apply_stored_launch_at_login(*backend);
  backend->sidecar = make_sidecar_supervisor(engine_folder, *backend, storage_key);
  backend->chatgpt = make_chatgpt_supervisor(app, *backend);
  app->manage(backend);

  // Signals are held for the quit roads before the engine or ChatGPT can start.
  // (A failure shows when the quit-signal task registers again: it then ends silently.)
  (void)fw::register_quit_signal();
  app->runtime().spawn([app] { quit_signal_task(app); });
  start_engine_then_background_work(app, backend, key_needs_user ? std::optional(data_folder) : std::nullopt);

  if (auto tray = build_tray_icon(app); !tray) return tray;
  prepare_main_window(app, args);
  log::app().debug("set-up done");
  return ok();
}

}  // namespace qs::app
