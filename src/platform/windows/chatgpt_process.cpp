// Starting, watching and ending ChatGPT's processes with tasklist, taskkill
// and application activation.
#include <algorithm>
#include <chrono>
#include <string>

#include "core/log.hpp"
#include "platform/peers.hpp"
#include "platform/process.hpp"
#include "platform/process_names.hpp"
#include "platform/windows/activation.hpp"
#include "platform/windows/system_tool.hpp"
#include "platform/windows/win32.hpp"
#include "platform/windows/windows_platform.hpp"

namespace qs::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 200ms;
// The waits give up at the first poll after more than this many whole seconds.
constexpr long long kWaitSeconds = 4;

// Runs a tool to its end with its output captured; nullopt when it cannot
// start or runs over its limit.
std::optional<std::string> tool_output(const std::filesystem::path& tool, std::vector<std::string> args,
                                       std::chrono::milliseconds limit) {
  auto completed = run_system_tool(
      {
          .program = tool,
          .args = std::move(args),
          .stdout_mode = OutputMode::Capture,
          .stderr_mode = OutputMode::Capture,
      },
      limit);
  if (!completed) return std::nullopt;
  return win32::utf8_lossy(completed->stdout_text);
}

}  // namespace

std::string LaunchTarget::text() const {
  if (const auto* id = std::get_if<std::string>(&how)) return *id;
  return win32::to_utf8_lossy(std::get<std::filesystem::path>(how));
}

std::vector<LaunchTarget> launch_targets(const std::vector<std::filesystem::path>& paths) {
  std::vector<LaunchTarget> targets;
  for (const auto& path : paths) {
    const auto package_folder = path.parent_path().parent_path().filename();
    const auto name = win32::to_utf8(std::wstring_view(package_folder.native()));
    std::optional<std::string> id = name ? package_app_user_model_id(*name) : std::nullopt;
    LaunchTarget target{id ? LaunchTarget{*id} : LaunchTarget{path}};
    if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(std::move(target));
  }
  return targets;
}

bool WindowsPlatform::chatgpt_running() {
  const auto output = tool_output(tools_.tasklist, {"/FI", "IMAGENAME eq ChatGPT.exe", "/NH"}, tools_.tasklist_limit);
  return output && output->find(chatgpt_app::kImageName) != std::string::npos;
}

bool WindowsPlatform::installer_running() {
  const auto output = tool_output(tools_.tasklist, {"/NH", "/FO", "CSV"}, tools_.tasklist_limit);
  return output && tasklist_shows_installer(*output);
}

void WindowsPlatform::close_chatgpt() {
  if (installer_running()) {
    log::platform_windows().info("ChatGPT installer is running - not closing ChatGPT");
    return;
  }
  if (!chatgpt_running()) return;
  log::platform_windows().info("closing ChatGPT");
  end_chatgpt_and_wait();
}

void WindowsPlatform::end_chatgpt_and_wait() {
  // The outcome does not matter: the wait below sees whether ChatGPT went.
  (void)run_system_tool(
      {
          .program = tools_.taskkill,
          .args = {"/IM", std::string(chatgpt_app::kImageName), "/F", "/T"},
          .stdout_mode = OutputMode::Capture,
          .stderr_mode = OutputMode::Capture,
      },
      tools_.taskkill_limit);
  wait_for_chatgpt_to_end();
}

bool WindowsPlatform::wait_for_chatgpt_to_end() {
  const auto began = clock_->now();
  while (chatgpt_running()) {
    if (clock_->whole_seconds_since(began) > kWaitSeconds) return false;
    clock_->sleep_for(kPollInterval);
  }
  return true;
}

bool WindowsPlatform::wait_for_chatgpt_to_run() {
  const auto began = clock_->now();
  while (true) {
    if (chatgpt_running()) return true;
    if (clock_->whole_seconds_since(began) > kWaitSeconds) return false;
    clock_->sleep_for(kPollInterval);
  }
}

Result<> WindowsPlatform::launch_chatgpt(std::uint16_t debug_port) {
  if (installer_running()) return fail("a Windows app install is running");

  std::vector<ChatGptCandidate> candidates;
  if (auto location = appx_install_location())
    candidates.push_back({kStoreLocationVersion, kStoreLocationPreference, std::move(*location)});
  for (auto& found : find_chatgpt_candidates()) {
    const bool known = std::any_of(candidates.begin(), candidates.end(),
                                   [&](const ChatGptCandidate& c) { return c.path == found.path; });
    if (!known) candidates.push_back(std::move(found));
  }
  if (candidates.size() >= 2) sort_in_candidate_order(candidates);
  if (candidates.empty()) {
    invalidate_install_cache();
    return fail("ChatGPT.exe not found under WindowsApps");
  }
  std::vector<std::filesystem::path> paths;
  for (auto& candidate : candidates) paths.push_back(std::move(candidate.path));

  end_chatgpt_and_wait();

  const auto argument = std::string(chatgpt_app::kDebugPortArgument) + std::to_string(debug_port);
  Error last_error;
  for (const auto& target : launch_targets(paths)) {
    if (auto started = start(target, argument); !started) {
      log::platform_windows().warn("launch {} failed: {}", target.text(), started.error().message);
      last_error = started.error();
      continue;
    }
    if (wait_for_chatgpt_to_run()) return ok();
    log::platform_windows().warn("{} started but exited immediately", target.text());
    last_error = Error(target.text() + " did not stay running");
  }
  invalidate_install_cache();
  forget_appx_location();
  return fail(std::move(last_error));
}

Result<> WindowsPlatform::start(const LaunchTarget& target, const std::string& argument) {
  if (const auto* id = std::get_if<std::string>(&target.how)) return activate_application(*id, argument);
  // ChatGPT runs on its own; the program keeps no handle to it.
  auto child = spawn({
      .program = std::get<std::filesystem::path>(target.how),
      .args = {argument},
      .stdout_mode = OutputMode::Inherit,
      .stderr_mode = OutputMode::Inherit,
  });
  if (!child) return fail(child.error());
  return ok();
}

}  // namespace qs::platform
