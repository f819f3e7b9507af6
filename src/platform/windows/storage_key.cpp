// The storage key: 32 random bytes kept in storage.key, protected with DPAPI
// for the current user. An existing file is never rewritten or repaired.
#include <windows.h>
#include <wincrypt.h>
#include <dpapi.h>

#include <string>
#include <vector>

#include "platform/windows/win32.hpp"
#include "platform/windows/windows_platform.hpp"

namespace qs::platform {
namespace {

constexpr std::string_view kKeyFileName = "storage.key";
// Optional entropy: binds the protected blob to this program's files.
constexpr std::string_view kEntropy = "Quillshade Desktop storage key entropy v1.00";
static_assert(kEntropy.size() == 44);

// NotFound is kept apart from Failed because it alone lets storage_key make a new key. A file that
// exists but cannot be read must end in an error, or a key still in use would be replaced.
enum class ReadOutcome { Read, NotFound, Failed };

struct FileRead {
  ReadOutcome outcome = ReadOutcome::Failed;
  std::vector<std::uint8_t> bytes;
  DWORD error = ERROR_SUCCESS;
};

FileRead read_whole_file(const std::filesystem::path& path) {
  FileRead read;
  // A failed CreateFileW gives INVALID_HANDLE_VALUE, which is not null, so the handle has to be
  // compared with it; testing the pointer would take the failure for an open file.
  const win32::UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    read.error = GetLastError();
    const bool missing = read.error == ERROR_FILE_NOT_FOUND || read.error == ERROR_PATH_NOT_FOUND;
    read.outcome = missing ? ReadOutcome::NotFound : ReadOutcome::Failed;
    return read;
  }
  std::uint8_t buffer[4096];
  while (true) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      read.error = GetLastError();
      read.outcome = ReadOutcome::Failed;
      return read;
    }
    // A successful read of zero bytes is the end of the file. An empty file therefore counts as
    // Read with no bytes, not as NotFound.
    if (got == 0) break;
    read.bytes.insert(read.bytes.end(), buffer, buffer + got);
  }
  read.outcome = ReadOutcome::Read;
  return read;
}

// Creates the folder and every missing parent; the system's error code on failure.
DWORD create_folder_tree(const std::filesystem::path& folder) {
  if (CreateDirectoryW(folder.c_str(), nullptr)) return ERROR_SUCCESS;
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    // A plain file of that name gives ERROR_ALREADY_EXISTS too, so only a directory counts as
    // success.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_SUCCESS : error;
  }
  if (error != ERROR_PATH_NOT_FOUND || folder.parent_path() == folder || !folder.has_relative_path()) return error;
  if (const DWORD parent = create_folder_tree(folder.parent_path()); parent != ERROR_SUCCESS) return parent;
  if (CreateDirectoryW(folder.c_str(), nullptr)) return ERROR_SUCCESS;
  // Another process may have created the folder since the first attempt, which serves just as
  // well.
  error = GetLastError();
  return error == ERROR_ALREADY_EXISTS ? ERROR_SUCCESS : error;
}

// Writes the whole file and flushes it to the disk, so that a power cut
// after the rename cannot leave an empty key file behind.
DWORD write_flushed_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // Share mode 0 keeps others from opening the file while it is half written, and CREATE_ALWAYS
  // empties a leftover of the same name.
  const win32::UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return GetLastError();
  std::size_t written = 0;
  while (written < bytes.size()) {
    DWORD chunk = 0;
    if (!WriteFile(file.get(), bytes.data() + written, static_cast<DWORD>(bytes.size() - written), &chunk, nullptr))
      return GetLastError();
    // WriteFile may take fewer bytes than offered, so the next round goes on from where this one
    // stopped.
    written += chunk;
  }
  if (!FlushFileBuffers(file.get())) return GetLastError();
  return ERROR_SUCCESS;
}

}  // namespace

// Both directions must pass the same entropy, or unprotecting fails; changing kEntropy would make
// existing key files unreadable. With CRYPTPROTECT_UI_FORBIDDEN the call fails instead of showing
// a prompt. The output buffer is allocated by the system, so it is copied into the vector and
// released with LocalFree.
Result<std::vector<std::uint8_t>> dpapi_protect(std::span<const std::uint8_t> input, bool protect) {
  DATA_BLOB in{static_cast<DWORD>(input.size()), const_cast<BYTE*>(input.data())};
  DATA_BLOB entropy{static_cast<DWORD>(kEntropy.size()), reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy.data()))};
  DATA_BLOB out{};
  const BOOL done = protect
                        ? CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                        : CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  // Read at once, before LocalFree or building the message can overwrite it.
  const DWORD error = GetLastError();
  if (done && out.pbData) {
    std::vector<std::uint8_t> bytes(out.pbData, out.pbData + out.cbData);
    // When unprotecting, this buffer holds the plain key, so it is wiped before its memory goes
    // back to the heap.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return bytes;
  }
  if (out.pbData) LocalFree(out.pbData);
  return fail(std::string(protect ? "CryptProtectData" : "CryptUnprotectData") + " failed: " +
              win32::system_error_text(error));
}

// Returns the stored key, or creates one only when the file does not exist. A new key is handed
// out only after its protected form has reached its final name, so a caller never encrypts with a
// key that would be lost at the next start.
Result<StorageKey> WindowsPlatform::storage_key(const std::filesystem::path& data_folder) {
  const auto key_path = data_folder / win32::to_wide(kKeyFileName);
  const auto read = read_whole_file(key_path);

  if (read.outcome == ReadOutcome::Read) {
    auto opened = dpapi_protect(read.bytes, false);
    if (!opened) return fail(opened.error());
    StorageKey key{};
    // The size is checked before copying because the key has a fixed size and a longer content
    // would run past its end.
    const bool fits = opened->size() == key.size();
    if (fits) std::copy(opened->begin(), opened->end(), key.begin());
    // Wiping clears the bytes but keeps the vector's size, which the message below still reports.
    SecureZeroMemory(opened->data(), opened->size());
    if (!fits)
      return fail(std::string(kKeyFileName) + " holds " + std::to_string(opened->size()) + " bytes, expected 32");
    return key;
  }
  if (read.outcome == ReadOutcome::Failed)
    return fail(std::string(kKeyFileName) + " unreadable: " + win32::system_error_text(read.error));

  StorageKey key{};
  // Nothing of a key that could not be stored stays in memory.
  const auto discard = [&key](Error error) {
    SecureZeroMemory(key.data(), key.size());
    return std::unexpected(std::move(error));
  };
  if (auto filled = random_(key); !filled) return discard(filled.error());
  const auto sealed = dpapi_protect(key, true);
  if (!sealed) return discard(sealed.error());

  if (const DWORD error = create_folder_tree(key_path.parent_path()); error != ERROR_SUCCESS)
    return discard(Error(win32::system_error_text(error)));
  // The temporary file lies in the key's own folder, so the move is a rename on one volume and
  // storage.key appears only with its full content. The process id keeps two running instances
  // from writing to the same temporary file.
  const auto temporary = key_path.parent_path() / (L"key." + std::to_wstring(GetCurrentProcessId()) + L".tmp");
  if (const DWORD error = write_flushed_file(temporary, *sealed); error != ERROR_SUCCESS)
    return discard(Error(win32::system_error_text(error)));
  if (!MoveFileExW(temporary.c_str(), key_path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return discard(Error(win32::last_error_text()));
  return key;
}

}  // namespace qs::platform
