/*
 * Builds the long-lived objects of the program, starts the engine and the background loops off the
 * calling thread, and passes the quit roads' requests on to the supervisors. The platform and the
 * settings store must be in Backend before the supervisors are made, because the factories read
 * them from it. One task runs the engine start, the key prompt's launch and the loops' launch in
 * sequence, and that keeps their order. The work it starts shares ownership of what it uses, so it
 * does not depend on the caller's references.
 */
#include "app/supervision.hpp"

#include <pthread.h>

#include <thread>

#include "app/paths.hpp"
#include "chatgpt/supervisor.hpp"
#include "chatgpt/watcher.hpp"
#include "core/log.hpp"
#include "notice/notice_window.hpp"
#include "platform/platform.hpp"
#include "platform/session_end.hpp"
#include "settings/settings_store.hpp"
#include "sidecar/monitor.hpp"
#include "sidecar/supervisor.hpp"
#include "commands/sidecar_request.hpp"

namespace qs::app {

std::shared_ptr<platform::Platform> make_platform(const std::filesystem::path& engine_folder) {
  return platform::create_platform(engine_folder);
}

std::shared_ptr<settings::SettingsStore> load_settings_store(const std::filesystem::path& data_folder) {
  return settings::load_settings(data_folder);
}

void apply_stored_launch_at_login(const state::Backend& backend) {
  // Where the platform has no start-at-login support, the stored switch is left as it is and
  // nothing is applied.
  if (!backend.platform->launch_at_login_supported()) return;
  backend.platform->apply_launch_at_login(backend.settings->settings_snapshot().launch_at_login);
}

std::shared_ptr<chatgpt::ChatGptSupervisor> make_chatgpt_supervisor(const fw::AppHandle& app,
                                                                    const state::Backend& backend) {
  chatgpt::ChatGptOptions options;
  // The application manages the Backend that holds this supervisor, so a strong handle here could
  // close a ring of owners. Once the application is gone, the job is dropped without running.
  options.spawn_blocking = [weak = std::weak_ptr<fw::App>(app)](std::function<void()> job) {
    if (auto app = weak.lock()) app->runtime().spawn_blocking(std::move(job));
  };
  auto supervisor = chatgpt::new_chatgpt_supervisor(backend.platform, std::move(options));
  supervisor->set_notifier(notice::notice_launcher(app, install_session_end_hook));
  return supervisor;
}

std::shared_ptr<sidecar::SidecarSupervisor> make_sidecar_supervisor(const std::filesystem::path& engine_folder,
                                                                    const state::Backend& backend,
                                                                    const std::optional<std::string>& storage_key) {
  sidecar::SidecarOptions options;
  options.sidecar_dir = engine_folder;
  options.settings_path = backend.settings->path();
  // Asked for through a call, not fixed here; the captured pointer keeps the platform alive as
  // long as the options.
  options.node_executable = [platform = backend.platform] { return platform->node_executable(); };
  // Empty when set-up got no key; storage_key_prompt_worker may supply one later through
  // set_storage_key.
  options.storage_key = storage_key;
  return std::make_shared<sidecar::SidecarSupervisor>(std::move(options));
}

namespace {

// A failed start is only logged, so the task still goes on to the prompt and the loops.
void start_engine(const state::Backend& backend) {
  if (auto started = backend.sidecar->start_sidecar(); !started)
    log::app().error("sidecar start failed: {}", started.error().message);
}

void start_storage_key_prompt(const std::filesystem::path& data_folder, const state::Backend& backend) {
  try {
    // std::thread copies its arguments, so the worker holds its own folder and shared pointers and
    // may outlive this call.
    std::thread worker(storage_key_prompt_worker, data_folder, backend.platform, backend.sidecar);
    // Linux allows 15 characters in a thread name; this one has 12.
    pthread_setname_np(worker.native_handle(), "keychain-key");
    // Nobody joins the worker, and destroying a thread that is still joinable would end the
    // program.
    worker.detach();
  } catch (const std::system_error&) {
    // Without the thread the engine simply runs without a key.
  }
}

void spawn_background_loops(const fw::AppHandle& app, const std::shared_ptr<state::Backend>& backend) {
  sidecar::MonitorOptions monitor;
  monitor.supervisor = backend->sidecar;
  monitor.settings = backend->settings;
  monitor.emit = [app](std::string_view event, const json::OrderedJson& payload) { app->emit(event, payload); };
  // push_cdp_config takes the whole Backend, so the monitor's options share ownership of it.
  monitor.push_switches = [backend] { commands::push_cdp_config(*backend); };
  app->runtime().spawn([monitor = std::move(monitor)] { sidecar::sidecar_monitor(monitor); });

  auto sink = [app](std::string_view event, const nlohmann::ordered_json& payload) { app->emit(event, payload); };
  app->runtime().spawn([sink, chatgpt = backend->chatgpt] { chatgpt::chatgpt_watcher(sink, chatgpt); });
}

}  // namespace

// Returns without waiting for the engine. The task copies its captures, since the caller's
// references may be gone when it runs.
void start_engine_then_background_work(const fw::AppHandle& app, const std::shared_ptr<state::Backend>& backend,
                                       const std::optional<std::filesystem::path>& key_prompt_folder) {
  // The start blocks for the stale-engine sweep and its pause, which nothing
  // on the user-interface thread needs to wait for. The monitor begins only
  // after it, so this start stays the first and no second engine is started.
  app->runtime().spawn([app, backend, key_prompt_folder] {
    start_engine(*backend);
    // A folder is present only when the key needs the user. The prompt has its own thread, so the
    // loops start without waiting for an answer.
    if (key_prompt_folder) start_storage_key_prompt(*key_prompt_folder, *backend);
    spawn_background_loops(app, backend);
  });
}

void storage_key_prompt_worker(std::filesystem::path data_folder, std::shared_ptr<platform::Platform> platform,
                               std::shared_ptr<sidecar::SidecarSupervisor> sidecar) {
  auto key = platform->storage_key_interactive(data_folder);
  // Without a key the supervisor is left untouched.
  if (!key) {
    log::app().error("keychain prompt did not yield a storage key: {}", key.error().message);
    return;
  }
  // The same text form that set-up uses: bytes 0x0A 0xFF become "0aff".
  sidecar->set_storage_key(hex_lower(*key));
}

void install_session_end_hook(void* native_window) { (void)platform::install_session_end_hook(native_window); }

void tell_about_tray_once(state::Backend& backend) {
  if (backend.settings->settings_snapshot().told_tray) return;
  // Recorded before the notice goes out, so a later close that reads the flag returns early.
  backend.settings->settings_set_told_tray();
  backend.chatgpt->send_notice(notice::NoticeKind::StillRunning);
}

// One quit can come here twice, from quit_app and again from the exit event, so both calls must
// bear repeating.
void close_chatgpt_then_stop_engine(state::Backend& backend) {
  backend.chatgpt->close_chatgpt_on_quit();
  backend.sidecar->stop_sidecar();
}

// Asks the supervisor itself, so a quit begun on another road than the signal's is seen too.
bool quit_under_way(const state::Backend& backend) { return backend.chatgpt->quitting(); }

void stop_waiting_on_quit(state::Backend& backend) { backend.chatgpt->stop_waiting_for_launches(); }

// Needs no Backend, so the exit event can test it even if set-up never registered one.
bool session_ending() { return platform::SESSION_ENDING.load(); }

// Nothing after this call runs, so end_session stops the supervised programs first.
void end_session_now() { platform::kill_chatgpt_and_exit(); }

}  // namespace qs::app
