/*
 * Reads and changes the process environment through a few helpers with one Windows and one POSIX
 * version each, so the code below them is shared. A scope records a variable's present value
 * before each change and replays the records when it ends. The program search reads the PATH
 * afresh on each call, so it sees a PATH that such a scope has changed.
 */
#include "support/environment.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>

namespace qs::test {
namespace {

#ifdef _WIN32
constexpr wchar_t kPathName[] = L"PATH";
constexpr wchar_t kPathSeparator = L';';

std::optional<std::wstring> variable(const wchar_t* name) {
  std::wstring value(32767, L'\0');
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  // A length of 0 means either an empty variable or a missing one. Only the last error tells them
  // apart, so it is reset before the call.
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  value.resize(length);
  return value;
}

void put(const wchar_t* name, const std::optional<std::wstring>& value) {
  SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
}

bool executable(const std::filesystem::path& file) {
  std::error_code error;
  return std::filesystem::is_regular_file(file, error);
}
#else
constexpr char kPathName[] = "PATH";
constexpr char kPathSeparator = ':';

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void put(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

bool executable(const std::filesystem::path& file) {
  std::error_code error;
  // Folders can pass the X_OK check too, so the file type is tested as well.
  return ::access(file.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(file, error);
}
#endif

}  // namespace

void ScopedEnvironment::set(const Char* name, const std::optional<Text>& value) {
  saved_.emplace_back(name, variable(name));
  put(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
  // Newest first, so a variable set twice ends with the value it had before the first.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put(it->first.c_str(), it->second);
}

std::optional<std::filesystem::path> find_on_path(const std::filesystem::path& program) {
  const auto path = variable(kPathName);
  if (!path) return std::nullopt;
  auto rest = *path;
  while (!rest.empty()) {
    const auto separator = rest.find(kPathSeparator);
    const std::filesystem::path folder = rest.substr(0, separator);
    // The last entry leaves the rest empty, which ends the loop. With "/a::/b" the folders are
    // "/a", an empty one that is skipped, and "/b".
    rest = separator == rest.npos ? ScopedEnvironment::Text() : rest.substr(separator + 1);
    const auto candidate = folder / program;
    if (!folder.empty() && executable(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace qs::test
