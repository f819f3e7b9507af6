// Finding the ChatGPT Store package: the per-user package registry, the
// WindowsApps folder and, when both give nothing, PowerShell's Store query.
// Nothing here logs; whatever cannot be read counts as not found.
#include <string>
#include <vector>

#include "platform/peers.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "platform/windows/system_tool.hpp"
#include "platform/windows/win32.hpp"
#include "platform/windows/windows_platform.hpp"

namespace qs::platform {
namespace {

constexpr wchar_t kPackagesKey[] =
    L"Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages";
constexpr auto kAppxLocationLifetime = 60;  // whole seconds

std::vector<std::string> registry_package_names() {
  std::vector<std::string> names;
  const auto key = win32::open_user_key(kPackagesKey, KEY_READ);
  if (!key) return names;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];  // the longest key name the registry allows, and its zero
    DWORD length = 256;
    const LSTATUS status = RegEnumKeyExW(key->get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    // A name never outgrows the buffer, so any other failure is the key's own
    // (deleted meanwhile); asking further would fail the same way for ever.
    if (status != ERROR_SUCCESS) break;
    auto text = win32::to_utf8(std::wstring_view(name, length));
    if (text && is_chatgpt_package_key(*text)) names.push_back(std::move(*text));
  }
  return names;
}

std::vector<std::string> folder_package_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry{};
  const HANDLE search = FindFirstFileW((folder / L"*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view name(entry.cFileName);
    if (name == L"." || name == L"..") continue;
    auto text = win32::to_utf8_lossy(name);
    if (is_chatgpt_package_dir(text)) names.push_back(std::move(text));
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return names;
}

}  // namespace

std::vector<ChatGptCandidate> find_chatgpt_candidates() {
  const auto arch = architecture_name(win32::environment_text(L"PROCESSOR_ARCHITECTURE"));
  const auto windows_apps = win32::program_files_folder() / L"WindowsApps";

  std::vector<ChatGptCandidate> candidates;
  const auto consider = [&](const std::string& name, bool from_registry) {
    auto path = windows_apps / win32::to_wide(name) / L"app" / win32::to_wide(chatgpt_app::kImageName);
    if (!win32::is_existing_file(path)) return;
    for (const auto& known : candidates)
      if (known.path == path) return;
    candidates.push_back(candidate_for_package(name, from_registry, arch, std::move(path)));
  };
  for (const auto& name : registry_package_names()) consider(name, true);
  for (const auto& name : folder_package_names(windows_apps)) consider(name, false);

  if (candidates.size() >= 2) sort_in_candidate_order(candidates);
  return candidates;
}

bool WindowsPlatform::chatgpt_installed() {
  {
    std::lock_guard lock(install_cache_.mutex);
    if (install_cache_.checked_at && clock_->now() - *install_cache_.checked_at < install_cache_.ttl)
      return install_cache_.installed;
  }
  const bool installed = !find_chatgpt_candidates().empty() || appx_install_location().has_value();
  std::lock_guard lock(install_cache_.mutex);
  install_cache_.installed = installed;
  install_cache_.checked_at = clock_->now();
  return installed;
}

void WindowsPlatform::invalidate_install_cache() {
  std::lock_guard lock(install_cache_.mutex);
  install_cache_.checked_at.reset();
}

std::optional<std::filesystem::path> WindowsPlatform::appx_install_location() {
  {
    std::lock_guard lock(appx_location_mutex_);
    if (appx_location_cache_ && clock_->whole_seconds_since(appx_location_cache_->asked_at) < kAppxLocationLifetime) {
      const auto& location = appx_location_cache_->location;
      if (!location) return std::nullopt;
      if (win32::is_existing_file(*location)) return location;
    }
  }

  std::optional<std::filesystem::path> location;
  const auto query = run_system_tool(
      {
          .program = tools_.powershell,
          .args = {"-NoProfile", "-WindowStyle", "Hidden", "-Command", std::string(chatgpt_app::kStoreQuery)},
          .stdout_mode = OutputMode::Capture,
          .stderr_mode = OutputMode::Capture,
      },
      tools_.powershell_limit);
  if (query && query->exit_code == 0) {
    const auto text = win32::utf8_lossy(query->stdout_text);
    const auto folder = trim_white_space(text);
    if (!folder.empty()) {
      auto path = std::filesystem::path(win32::to_wide(folder)) / L"app" / win32::to_wide(chatgpt_app::kImageName);
      if (win32::is_existing_file(path)) location = std::move(path);
    }
  }

  std::lock_guard lock(appx_location_mutex_);
  appx_location_cache_ = AppxLocationAnswer{clock_->now(), location};
  return location;
}

void WindowsPlatform::forget_appx_location() {
  std::lock_guard lock(appx_location_mutex_);
  appx_location_cache_.reset();
}

}  // namespace qs::platform
