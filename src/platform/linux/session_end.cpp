// The desktop session's end on Linux: no window hook exists here, so the flag
// stays false; the exit road still ends ChatGPT's process tree.
#include <signal.h>
#include <unistd.h>

#include "platform/linux/linux_platform.hpp"
#include "platform/session_end.hpp"

namespace qs::platform {

void kill_chatgpt_and_exit() {
  signal_chatgpt_trees(SIGKILL);
  _exit(0);
}

bool install_session_end_hook(void* /*native_window*/) { return false; }

}  // namespace qs::platform
