/*
 * Wraps the system's file calls in small, exact results, once over Win32 and once over POSIX with
 * Linux's renameat2; the two helpers at the end serve both. Each half turns system codes into the
 * same outcomes, so callers need no platform checks. Open files belong to owning wrappers, which
 * close them on early error returns. The synced write gives up that ownership at its end, so that
 * a failing close can be reported too.
 */
#include "settings/file_ops.hpp"

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "core/windows_text.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/unique_fd.hpp"
#endif

namespace qs::settings::files {

#ifdef _WIN32

namespace {

// unique_ptr skips its deleter only for a null pointer, and a failed CreateFileW returns
// INVALID_HANDLE_VALUE, which is not null. A handle must therefore be checked before it is
// wrapped, as open_file does.
struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

std::string system_reason(DWORD code) { return windows_text::system_error_text(code); }

// Shared with every other opener, so a reader never blocks a rename or a write.
Result<UniqueHandle> open_file(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(system_reason(GetLastError()));
  return UniqueHandle(file);
}

}  // namespace

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

MakeDirectory make_directory(const std::filesystem::path& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return MakeDirectory::Created;
  // Read straight after the failing call, because another system call may overwrite the code.
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return MakeDirectory::AlreadyExists;
  return MakeDirectory::Failed;
}

bool remove_directory(const std::filesystem::path& path) { return RemoveDirectoryW(path.c_str()) != 0; }

bool remove_file(const std::filesystem::path& path) { return DeleteFileW(path.c_str()) != 0; }

std::optional<std::chrono::system_clock::time_point> modified_at(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  // FILETIME counts 100 ns steps since 1601-01-01.
  constexpr std::uint64_t kTicksFrom1601To1970 = 116444736000000000ULL;
  // The high half is widened before the shift, since a DWORD has just 32 bits and would lose it.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  // Signed arithmetic lets times before 1970 come out negative. For example, 116444736010000000
  // ticks leave 10000000 after the subtraction, and times 100 that is 1000000000 ns, one second
  // after the epoch.
  const auto since_epoch = std::chrono::nanoseconds(
      (static_cast<std::int64_t>(ticks) - static_cast<std::int64_t>(kTicksFrom1601To1970)) * 100);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

Result<std::string> read_file(const std::filesystem::path& path) {
  auto file = open_file(path, GENERIC_READ, OPEN_EXISTING);
  if (!file) return fail(file.error());
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file->get(), buffer, sizeof buffer, &read, nullptr)) return fail(system_reason(GetLastError()));
    // A successful read of zero bytes marks the end of the file, so an empty file gives an empty
    // string and not an error.
    if (read == 0) return text;
    text.append(buffer, read);
  }
}

Result<> write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  auto file = open_file(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (!file) return fail(file.error());
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length, so a larger size would be cut off by the cast. The cap is 1
    // GiB: 2.5 GiB goes out as 1, 1 and 0.5 when each write completes.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file->get(), bytes.data(), chunk, &written, nullptr)) return fail(system_reason(GetLastError()));
    bytes.remove_prefix(written);
  }
  // Reached for empty input too: the loop is skipped and the truncated file is still flushed.
  if (!FlushFileBuffers(file->get())) return fail(system_reason(GetLastError()));
  // release() comes first so that the wrapper does not close the same handle a second time.
  if (!CloseHandle(file->release())) return fail(system_reason(GetLastError()));
  return ok();
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

Result<bool> rename_unless_taken(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return true;
  const DWORD error = GetLastError();
  // A taken target is an answer, not an error: the caller gets a successful result holding false.
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
  return fail(system_reason(error));
}

#else

namespace {


std::string system_reason(int error) { return std::generic_category().message(error); }

}  // namespace

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

MakeDirectory make_directory(const std::filesystem::path& path) {
  // mkdir tests and creates in one step, so of several callers racing for a path just one gets
  // Created. That is what lets a directory serve as a lock. The mode is narrowed by the process
  // umask.
  if (::mkdir(path.c_str(), 0777) == 0) return MakeDirectory::Created;
  return errno == EEXIST ? MakeDirectory::AlreadyExists : MakeDirectory::Failed;
}

bool remove_directory(const std::filesystem::path& path) { return ::rmdir(path.c_str()) == 0; }

bool remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

std::optional<std::chrono::system_clock::time_point> modified_at(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Both parts are joined in nanoseconds before the cast to the clock's own unit, so the fraction
  // of a second is kept as far as that unit allows.
  const auto since_epoch = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

Result<std::string> read_file(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor from leaking into programs started by exec.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail(system_reason(errno));
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t read = ::read(file.get(), buffer, sizeof buffer);
    if (read < 0) {
      // A signal interrupted the call before any data arrived, so the same read is tried again.
      if (errno == EINTR) continue;
      return fail(system_reason(errno));
    }
    if (read == 0) return text;
    text.append(buffer, static_cast<std::size_t>(read));
  }
}

Result<> write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return fail(system_reason(errno));
  while (!bytes.empty()) {
    // write may accept fewer bytes than offered. Dropping just the accepted ones from the view
    // makes the next round continue where this one stopped.
    const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(system_reason(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // Must come before the close, as it needs the open descriptor. Until it succeeds, the data may
  // exist only in the system's cache.
  if (::fsync(file.get()) != 0) return fail(system_reason(errno));
  if (::close(file.release()) != 0) return fail(system_reason(errno));
  return ok();
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

Result<bool> rename_unless_taken(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // EINVAL and ENOSYS mean that the file system or the kernel lacks this kind of rename; only
  // these lead to the fallback. Any other code is a real failure.
  if (errno != EINVAL && errno != ENOSYS) return fail(system_reason(errno));
  // A file system without the no-replace rename: look first, then rename.
  struct stat info {};
  // lstat does not follow links, so a link pointing nowhere still counts as a taken target.
  if (::lstat(to.c_str(), &info) == 0) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(system_reason(errno));
  return true;
}

#endif

EntryKind entry_kind(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // Tested before the error code, because a missing path may set that code as well and would
  // otherwise end up as Other.
  if (status.type() == std::filesystem::file_type::not_found) return EntryKind::Missing;
  if (!error && std::filesystem::is_regular_file(status)) return EntryKind::File;
  return EntryKind::Other;
}

std::string display(const std::filesystem::path& path) {
  // u8string yields char8_t elements, so the bytes are copied one by one into a plain string.
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace qs::settings::files
