#include "platform/linux/linux_platform.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/log.hpp"
#include "platform/linux/chatgpt_executable.hpp"
#include "platform/linux/proc_processes.hpp"
#include "platform/peers.hpp"
#include "platform/process_names.hpp"
#include "platform/text.hpp"

namespace qs::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kInstallCacheLifetime = std::chrono::seconds(30);
constexpr auto kPollInterval = 200ms;
constexpr long long kWaitSeconds = 4;

bool is_executable_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_executable_on_path(std::string_view name) {
  const char* search_path = std::getenv("PATH");
  if (!search_path) return std::nullopt;
  for (const auto folder : split(search_path, ':')) {
    // An empty entry would make the lookup relative to the working folder.
    if (folder.empty()) continue;
    auto candidate = std::filesystem::path(folder) / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

void signal_chatgpt_trees(int signal_number) {
  const auto chatgpt = installed_chatgpt();
  if (!chatgpt) return;
  const auto processes = list_processes();
  for (const pid_t pid : process_trees(processes, chatgpt_processes(processes, *chatgpt))) kill(pid, signal_number);
}

LinuxPlatform::LinuxPlatform(LinuxPlatformOptions options)
    : clock_(std::move(options.clock)),
      random_(std::move(options.random)),
      engine_folder_(std::move(options.engine_folder)),
      autostart_folder_(std::move(options.autostart_folder)),
      processes_(ProcessCacheOptions{.clock = clock_}) {}

bool LinuxPlatform::chatgpt_installed() {
  {
    std::lock_guard lock(install_mutex_);
    if (checked_at_ && clock_->now() - *checked_at_ < kInstallCacheLifetime) return installed_;
  }
  const bool installed = find_executable_on_path(chatgpt_app::kLinuxExecutable).has_value();
  std::lock_guard lock(install_mutex_);
  installed_ = installed;
  checked_at_ = clock_->now();
  return installed;
}

void LinuxPlatform::invalidate_install_cache() {
  std::lock_guard lock(install_mutex_);
  checked_at_.reset();
}

void LinuxPlatform::reap_launched() {
  std::lock_guard lock(launched_mutex_);
  std::erase_if(launched_, [](const std::unique_ptr<ChildProcess>& child) {
    const auto status = child->try_wait();
    return !status || status->has_value();
  });
}

bool LinuxPlatform::chatgpt_running() {
  reap_launched();
  const auto chatgpt = installed_chatgpt();
  if (!chatgpt) return false;
  {
    std::lock_guard lock(watch_mutex_);
    if (chatgpt_starts_.opened_since_last_look(chatgpt->path)) processes_.read_all_while_a_start_settles();
  }
  const auto may_run_it = [&](const CachedProcess& process) {
    return process.executable &&
           (*process.executable == chatgpt->path || (chatgpt->interpreter && *process.executable == *chatgpt->interpreter));
  };
  return processes_.any(may_run_it, [&](pid_t pid) { return runs_chatgpt(pid, *chatgpt); });
}

bool LinuxPlatform::chatgpt_running_now() {
  processes_.read_all_on_next_look();
  return chatgpt_running();
}

bool LinuxPlatform::is_chatgpt_process(std::uint32_t pid) {
  const auto chatgpt = installed_chatgpt();
  return chatgpt && runs_chatgpt(static_cast<pid_t>(pid), *chatgpt);
}

bool LinuxPlatform::installer_running() {
  return processes_.any([](const CachedProcess& process) { return is_installer_image(process.name); },
                        [](pid_t pid) {
                          const auto now = read_process(pid);
                          return now && !now->zombie && is_installer_image(now->name);
                        });
}

void LinuxPlatform::close_chatgpt() {
  if (installer_running()) {
    log::platform_linux().info("ChatGPT installer is running - not closing ChatGPT");
    return;
  }
  if (!chatgpt_running()) return;
  log::platform_linux().info("closing ChatGPT");
  end_chatgpt_tree();
}

void LinuxPlatform::close_chatgpt_for_port() { close_chatgpt(); }

// Asks politely first; whatever outlives the wait is killed.
void LinuxPlatform::end_chatgpt_tree() {
  signal_chatgpt_trees(SIGTERM);
  if (wait_for_chatgpt_to_end()) return;
  signal_chatgpt_trees(SIGKILL);
  wait_for_chatgpt_to_end();
}

bool LinuxPlatform::wait_for_chatgpt_to_end() {
  const auto began = clock_->now();
  while (chatgpt_running()) {
    if (clock_->whole_seconds_since(began) > kWaitSeconds) return false;
    clock_->sleep_for(kPollInterval);
  }
  return true;
}

bool LinuxPlatform::wait_for_chatgpt_to_run() {
  const auto began = clock_->now();
  while (true) {
    if (chatgpt_running()) return true;
    if (clock_->whole_seconds_since(began) > kWaitSeconds) return false;
    clock_->sleep_for(kPollInterval);
  }
}

Result<> LinuxPlatform::launch_chatgpt(std::uint16_t debug_port) {
  if (installer_running()) return fail("a ChatGPT install is running");
  const auto executable = find_executable_on_path(chatgpt_app::kLinuxExecutable);
  if (!executable) {
    invalidate_install_cache();
    return fail("ChatGPT not found on PATH");
  }
  end_chatgpt_tree();

  const auto target = executable->string();
  auto child = spawn({
      .program = *executable,
      .args = {std::string(chatgpt_app::kDebugPortArgument) + std::to_string(debug_port)},
      .stdout_mode = OutputMode::Inherit,
      .stderr_mode = OutputMode::Inherit,
  });
  if (!child) {
    log::platform_linux().warn("launch {} failed: {}", target, child.error().message);
    invalidate_install_cache();
    return fail(child.error());
  }
  {
    std::lock_guard lock(launched_mutex_);
    launched_.push_back(std::move(*child));
  }
  if (wait_for_chatgpt_to_run()) return ok();
  log::platform_linux().warn("{} started but exited immediately", target);
  invalidate_install_cache();
  return fail(target + " did not stay running");
}

std::optional<std::filesystem::path> LinuxPlatform::node_executable() {
  if (!engine_folder_.empty()) {
    auto bundled = engine_folder_ / engine::kRuntimeFolder / "node";
    if (is_executable_file(bundled)) return bundled;
  }
  return find_executable_on_path("node");
}

Result<StorageKey> LinuxPlatform::storage_key_interactive(const std::filesystem::path& data_folder) {
  return storage_key(data_folder);
}

// Nothing on Linux needs the user's permission.
void LinuxPlatform::request_accessibility() {}

bool LinuxPlatform::needs_accessibility() { return false; }

bool LinuxPlatform::launch_at_login_supported() { return true; }

std::shared_ptr<Platform> create_platform(const std::filesystem::path& engine_folder) {
  return std::make_shared<LinuxPlatform>(LinuxPlatformOptions{.engine_folder = engine_folder});
}

}  // namespace qs::platform
