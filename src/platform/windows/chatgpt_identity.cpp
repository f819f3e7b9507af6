// Telling ChatGPT's processes by their executable: the file the process runs
// against the installed copies the program knows. A program that only calls
// itself ChatGPT.exe, started from anywhere else, is not ChatGPT. Files are
// compared, not path spellings: a short 8.3 name, another drive letter, a
// junction or a symbolic link reach the same file by another path.
#include <cstring>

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

// A file's identity on this machine: its volume's serial number and its id
// on that volume (128 bits where the file system has them, as ReFS does).
struct FileIdentity {
  std::uint64_t volume = 0;
  unsigned char id[16] = {};

  // A file system that keeps no ids gives zeros, which tell nothing.
  bool known() const {
    static const unsigned char kNone[16] = {};
    return std::memcmp(id, kNone, sizeof id) != 0;
  }

  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && std::memcmp(a.id, b.id, sizeof a.id) == 0;
  }
};

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  // No access rights asked for: this works in the protected WindowsApps folder too.
  const win32::UniqueHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  FileIdentity identity;
  FILE_ID_INFO id_info{};
  if (GetFileInformationByHandleEx(file.get(), FileIdInfo, &id_info, sizeof id_info)) {
    identity.volume = id_info.VolumeSerialNumber;
    static_assert(sizeof id_info.FileId == sizeof identity.id);
    std::memcpy(identity.id, &id_info.FileId, sizeof identity.id);
    if (identity.known()) return identity;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  identity.volume = info.dwVolumeSerialNumber;
  std::memcpy(identity.id, &info.nFileIndexLow, sizeof info.nFileIndexLow);
  std::memcpy(identity.id + 4, &info.nFileIndexHigh, sizeof info.nFileIndexHigh);
  if (!identity.known()) return std::nullopt;
  return identity;
}

// The file system ignores letter case; so does this comparison.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::wstring left = a.lexically_normal().native();
  const std::wstring right = b.lexically_normal().native();
  return CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(), static_cast<int>(right.size()),
                              TRUE) == CSTR_EQUAL;
}

// By identity when both files can be opened; else by the normalized paths.
bool same_file(const std::filesystem::path& a, const std::optional<FileIdentity>& a_identity,
               const std::filesystem::path& b) {
  if (a_identity)
    if (const auto b_identity = identity_of(b)) return *a_identity == *b_identity;
  return same_path(a, b);
}

}  // namespace

bool WindowsPlatform::is_chatgpt_process(std::uint32_t pid) {
  // Process id 0 is what a table shows when it knows no owner.
  if (pid == 0) return false;
  const auto image = image_path_of(pid);
  if (!image) return false;
  const auto image_identity = identity_of(*image);
  for (const auto& candidate : find_chatgpt_candidates())
    if (same_file(*image, image_identity, candidate.path)) return true;
  const auto store_location = appx_install_location();
  return store_location && same_file(*image, image_identity, *store_location);
}

}  // namespace qs::platform
