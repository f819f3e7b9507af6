#include "platform/linux/executable_watch.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <cstring>

namespace qs::platform {

ExecutableWatch::ExecutableWatch() : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

bool ExecutableWatch::opened_since_last_look(const std::filesystem::path& file) {
  if (!inotify_) return false;
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return false;
  const Identity now{status.st_dev, status.st_ino};
  if (watched_ == now) return drain_events();

  // Another file, or the same path replaced (an update writes a new file):
  // the watch follows the file the path now names.
  if (watch_ >= 0) ::inotify_rm_watch(inotify_.get(), watch_);
  watched_.reset();
  watch_ = ::inotify_add_watch(inotify_.get(), file.c_str(), IN_OPEN);
  drain_events();
  if (watch_ < 0) return false;
  watched_ = now;
  return true;
}

bool ExecutableWatch::drain_events() {
  bool opened = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const auto got = ::read(inotify_.get(), buffer, sizeof buffer);
    if (got <= 0) return opened;
    for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      // A queue that overflowed has lost events: one of them may have been an exec.
      if ((event.wd == watch_ && (event.mask & IN_OPEN)) || (event.mask & IN_Q_OVERFLOW)) opened = true;
      at += sizeof(inotify_event) + event.len;
    }
  }
}

}  // namespace qs::platform
