#pragma once
// Whether anything may have started a program file since the last look. A
// process that runs a launcher first and the program later (exec) keeps its
// id, so the process cache, which reads an old process again only once a
// minute, would not see it for that long. An exec opens the file it runs,
// and the kernel tells a watch on that file, so one look at the watch per
// pass stands in for reading every process.
#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "core/unique_fd.hpp"

namespace qs::platform {

class ExecutableWatch {
 public:
  ExecutableWatch();

  // True when the file was opened since the last call, or is watched only
  // from now on (a first look, another file, or the file replaced): what
  // happened before is unknown then. False when the file cannot be watched.
  bool opened_since_last_look(const std::filesystem::path& file);

 private:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
  };

  // Reads every waiting event; whether one of them was for the watched file.
  bool drain_events();

  UniqueFd inotify_;
  int watch_ = -1;
  std::optional<Identity> watched_;
};

}  // namespace qs::platform
