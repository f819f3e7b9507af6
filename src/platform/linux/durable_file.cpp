#include "platform/linux/durable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/unique_fd.hpp"

namespace qs::platform {
namespace {

std::unexpected<Error> system_error(int code) { return fail(std::strerror(code)); }


}  // namespace

Result<> replace_file_durably(const std::filesystem::path& target, std::string_view temporary_prefix,
                              std::string_view bytes, mode_t mode) {
  const auto folder = target.parent_path();
  const auto temporary =
      folder / (std::string(temporary_prefix) + "." + std::to_string(getpid()) + ".tmp");
  UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (file.get() < 0) return system_error(errno);
  // A left-over temporary file keeps its old mode through O_CREAT.
  if (fchmod(file.get(), mode) != 0) return system_error(errno);
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t chunk = ::write(file.get(), bytes.data() + written, bytes.size() - written);
    if (chunk < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    written += static_cast<std::size_t>(chunk);
  }
  if (fsync(file.get()) != 0) return system_error(errno);
  if (file.close() != 0) return system_error(errno);
  if (std::rename(temporary.c_str(), target.c_str()) != 0) return system_error(errno);
  // The rename itself lives in the folder's entry; flushing it is best effort.
  if (const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  return ok();
}

}  // namespace qs::platform
