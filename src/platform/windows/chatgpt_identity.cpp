// Telling ChatGPT's processes by their executable: the full image path of
// the process against the installed copies the program knows. A program that
// only calls itself ChatGPT.exe, started from anywhere else, is not ChatGPT.
#include "platform/windows/win32.hpp"
#include "platform/windows/windows_platform.hpp"

namespace qs::platform {
namespace {

std::optional<std::filesystem::path> image_path_of(std::uint32_t pid) {
  win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  std::wstring path(32768, L'\0');
  auto size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) return std::nullopt;
  path.resize(size);
  return std::filesystem::path(path);
}

// The file system ignores letter case; so does this comparison.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::wstring left = a.lexically_normal().native();
  const std::wstring right = b.lexically_normal().native();
  return CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(), static_cast<int>(right.size()),
                              TRUE) == CSTR_EQUAL;
}

}  // namespace

bool WindowsPlatform::is_chatgpt_process(std::uint32_t pid) {
  // Process id 0 is what a table shows when it knows no owner.
  if (pid == 0) return false;
  const auto image = image_path_of(pid);
  if (!image) return false;
  for (const auto& candidate : find_chatgpt_candidates())
    if (same_path(*image, candidate.path)) return true;
  const auto store_location = appx_install_location();
  return store_location && same_path(*image, *store_location);
}

}  // namespace qs::platform
