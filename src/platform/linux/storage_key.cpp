// The storage key on Linux: 32 random bytes in storage.key, readable only by
// the user (mode 0600). There is no system key store here, so the key is not
// encrypted at rest. An existing file is never rewritten or repaired.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/linux/durable_file.hpp"
#include "platform/linux/linux_platform.hpp"

namespace qs::platform {
namespace {

constexpr std::string_view kKeyFileName = "storage.key";

// Unlike a plain memset, explicit_bzero is not optimised away when the memory is not read again.
void wipe(void* data, std::size_t size) { explicit_bzero(data, size); }

}  // namespace

// Returns the stored key if the file can be opened, and makes and stores a new one only when there
// is none. A file that fails to read or has the wrong length is an error, never a reason to make a
// new key.
Result<StorageKey> LinuxPlatform::storage_key(const std::filesystem::path& data_folder) {
  const auto key_path = data_folder / kKeyFileName;
  const auto unreadable = [](int code) { return fail(std::string(kKeyFileName) + " unreadable: " + std::strerror(code)); };

  if (const int fd = ::open(key_path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    std::string bytes;
    char buffer[256];
    int error = 0;
    while (true) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      // A read interrupted by a signal is repeated; the end of the file and real errors both leave
      // the loop, told apart by error.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) error = errno;
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    wipe(buffer, sizeof buffer);
    if (error != 0) return unreadable(error);
    StorageKey key{};
    const bool fits = bytes.size() == key.size();
    if (fits) std::memcpy(key.data(), bytes.data(), key.size());
    const auto length = bytes.size();
    wipe(bytes.data(), bytes.size());
    if (!fits) return fail(std::string(kKeyFileName) + " holds " + std::to_string(length) + " bytes, expected 32");
    return key;
  } else if (errno != ENOENT && errno != ENOTDIR) {
    // Only a missing file or folder leads on to a new key; any other failure, such as denied
    // permission, stops here so that an existing key is not replaced.
    return unreadable(errno);
  }

  StorageKey key{};
  // Every failure from here on clears the unsaved key before the error is returned.
  const auto discard = [&key](Error error) {
    wipe(key.data(), key.size());
    return std::unexpected(std::move(error));
  };
  if (auto filled = random_(key); !filled) return discard(filled.error());
  std::error_code error;
  std::filesystem::create_directories(data_folder, error);
  if (error) return discard(Error(error.message()));
  const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
  // The key is handed out only after it was stored, so that nothing gets encrypted with a key the
  // next start could not find.
  if (auto stored = replace_file_durably(key_path, "key", bytes, 0600); !stored) return discard(stored.error());
  return key;
}

}  // namespace qs::platform
