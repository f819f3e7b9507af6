#pragma once
// The shell's calls into the settings store, the supervisors and the
// platform, gathered in one place so start-up and the quit roads read plainly.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "framework/app.hpp"
#include "state/backend.hpp"

namespace qs::app {

// --- start-up
std::shared_ptr<platform::Platform> make_platform(const std::filesystem::path& engine_folder);
std::shared_ptr<settings::SettingsStore> load_settings_store(const std::filesystem::path& data_folder);
// Writes or removes the start-at-login entry from the stored switch.
void apply_stored_launch_at_login(const state::Backend& backend);
std::shared_ptr<sidecar::SidecarSupervisor> make_sidecar_supervisor(const std::filesystem::path& engine_folder,
                                                                    const state::Backend& backend,
                                                                    const std::optional<std::string>& storage_key);
// Builds the ChatGPT supervisor with the notice launcher as its notifier.
std::shared_ptr<chatgpt::ChatGptSupervisor> make_chatgpt_supervisor(const fw::AppHandle& app,
                                                                    const state::Backend& backend);
// On a task, in this order: the engine's first start (a failure is logged and
// the monitor retries), the "keychain-key" thread when the key needs the user
// (key_prompt_folder), then the engine monitor and the ChatGPT watcher.
void start_engine_then_background_work(const fw::AppHandle& app, const std::shared_ptr<state::Backend>& backend,
                                       const std::optional<std::filesystem::path>& key_prompt_folder);
// The body of the "keychain-key" thread: asks for the key and hands it to the engine supervisor.
void storage_key_prompt_worker(std::filesystem::path data_folder, std::shared_ptr<platform::Platform> platform,
                               std::shared_ptr<sidecar::SidecarSupervisor> sidecar);
void install_session_end_hook(void* native_window);

// --- running
// The first close of the main window records toldTray and raises the tray notice.
void tell_about_tray_once(state::Backend& backend);

// --- quitting
void close_chatgpt_then_stop_engine(state::Backend& backend);
// Whether a quit has begun closing ChatGPT.
bool quit_under_way(const state::Backend& backend);
// A quit under way stops waiting for a ChatGPT launch and goes on at once.
void stop_waiting_on_quit(state::Backend& backend);
// Whether the desktop session is ending (set by the session-end window hook).
bool session_ending();
// Ends ChatGPT's process tree and the program at once (exit code 0).
[[noreturn]] void end_session_now();

}  // namespace qs::app
