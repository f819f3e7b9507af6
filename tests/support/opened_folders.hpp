#pragma once
// Linux only: which of some folders were opened, as the kernel's watches on
// them tell. A look-up that should read one link instead of a whole folder
// is caught opening the folder.
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "core/unique_fd.hpp"

namespace qs::test {

class OpenedFolders {
 public:
  explicit OpenedFolders(const std::vector<std::filesystem::path>& folders)
      : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const auto& folder : folders) ::inotify_add_watch(inotify_.get(), folder.c_str(), IN_OPEN);
  }
  // How many were opened since the last call.
  std::size_t opened() {
    std::set<int> watches;
    alignas(inotify_event) char buffer[65536];
    ssize_t got = 0;
    while ((got = ::read(inotify_.get(), buffer, sizeof buffer)) > 0)
      for (ssize_t at = 0; at < got;) {
        inotify_event event;
        std::memcpy(&event, buffer + at, sizeof event);
        watches.insert(event.wd);
        at += static_cast<ssize_t>(sizeof event + event.len);
      }
    return watches.size();
  }

 private:
  UniqueFd inotify_;
};

}  // namespace qs::test
