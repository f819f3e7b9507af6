#include "support/files.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace qs::test {

TempFolder::TempFolder(const std::filesystem::path& name) {
  const auto base = std::filesystem::temp_directory_path() / name;
#ifdef _WIN32
  // The temporary folder is the user's own; a name no other folder has is enough.
  static std::atomic<int> counter{0};
  for (;;) {
    auto candidate = base;
    candidate += "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = std::move(candidate);
      return;
    }
    if (error) throw std::system_error(error, "cannot create " + candidate.string());
  }
#else
  // The temporary folder is shared: a private folder under a name nobody can guess.
  auto pattern = base.string() + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder like " + pattern);
  path_ = pattern;
#endif
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  // A read that fails midway throws from inside the stream buffer (a /proc
  // file of a process that just ended does): that is a file that cannot be read.
  try {
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::istringstream text(read_text(path));
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void write_text(const std::filesystem::path& path, std::string_view text, std::optional<std::filesystem::perms> perms) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
  }
  if (perms) std::filesystem::permissions(path, *perms);
}

std::string utf8(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

void set_modified(const std::filesystem::path& path, std::chrono::system_clock::time_point when) {
#ifdef _WIN32
  // mingw's last_write_time cannot open a directory; SetFileTime can.
  constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000LL;
  const std::int64_t ticks =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count() / 100 + kTicksFrom1601To1970;
  FILETIME time{static_cast<DWORD>(ticks & 0xffffffff), static_cast<DWORD>(ticks >> 32)};
  HANDLE handle = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  const bool set = SetFileTime(handle, nullptr, nullptr, &time) != 0;
  CloseHandle(handle);
  if (!set) throw std::runtime_error("cannot set the time of " + path.string());
#else
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(when));
#endif
}

}  // namespace qs::test
