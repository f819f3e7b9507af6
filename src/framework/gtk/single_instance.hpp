#pragma once
// Single-instance forwarding over a per-user local socket. The first process
// for an identifier holds an advisory lock for its whole life and listens on
// the socket beside it; a later process finds the lock taken and hands its
// launch to that socket. The kernel drops the lock of a crashed instance, so
// its leftover socket is known to be stale and is replaced.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace qs::fw::gtk {

struct Launch {
  std::vector<std::string> args;  // the program path first
  std::string cwd;
};

// Encoding of a launch on the socket (exact bytes, no text conversion).
std::string encode_launch(const Launch& launch);
Result<Launch> decode_launch(std::string_view bytes);

// $XDG_RUNTIME_DIR when it is a private folder of this user, else a private
// folder of this user in the temporary folder (created when missing).
Result<std::filesystem::path> single_instance_folder();

class SingleInstance {
 public:
  struct Timing {
    std::chrono::milliseconds connect_patience{5000};  // the first instance may still be binding
    std::chrono::milliseconds answer_patience{5000};
    std::chrono::milliseconds read_patience{2000};
  };

  // Claims `identifier` for this process, or finds the process that holds it.
  static Result<std::unique_ptr<SingleInstance>> claim(std::string_view identifier, const std::filesystem::path& folder,
                                                       Timing timing);
  static Result<std::unique_ptr<SingleInstance>> claim(std::string_view identifier, const std::filesystem::path& folder) {
    return claim(identifier, folder, Timing{});
  }
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  bool is_primary() const { return static_cast<bool>(listen_fd_); }
  const std::filesystem::path& socket_path() const { return socket_path_; }

  // Later instance: hands the launch to the running one and waits for its receipt.
  Result<> forward(const Launch& launch) const;

  // First instance: accepts launches on a thread of its own; on_launch runs there.
  void listen(std::function<void(Launch)> on_launch);

 private:
  SingleInstance(std::filesystem::path socket_path, UniqueFd lock, UniqueFd listen_fd, Timing timing);
  void serve(const std::function<void(Launch)>& on_launch);
  void receive_one(int connection, const std::function<void(Launch)>& on_launch) const;

  std::filesystem::path socket_path_;
  UniqueFd lock_;
  UniqueFd listen_fd_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  Timing timing_;
  std::thread listener_;
};

}  // namespace qs::fw::gtk
