#pragma once
// What the supervisor and monitor tests share: an engine folder whose
// server.mjs runs the fake engine (tests/fakes/fake_engine.mjs), its journal
// and its answers, a free loopback port, and a capture of the sidecar log.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "process/probe_record.hpp"
#include "sidecar/supervisor.hpp"

namespace qs::sidecar::testing {

using namespace std::chrono_literals;
using qs::testing::TempFolder;
using Json = nlohmann::json;

inline std::filesystem::path fake_engine_script() {
  return std::filesystem::path(QS_TESTS_DIR) / "fakes" / "fake_engine.mjs";
}

// The node on PATH, as the platform's own lookup would find it.
inline std::optional<std::filesystem::path> node_on_path() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const auto candidate = std::filesystem::path(folder) / "node";
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// A loopback port that was free a moment ago.
inline std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Alive and not a zombie.
inline bool process_running(std::uint32_t pid) {
  // Plain reads: the streams library throws when the process ends meanwhile.
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (got <= 0) return false;
  const std::string text(buffer, static_cast<std::size_t>(got));
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// A child of this process that has ended and waits to be reaped (not reaped here).
// Its /proc entry may show it as a zombie before the whole process has ended.
inline bool child_ended(std::uint32_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == static_cast<pid_t>(pid);
}

// Gone altogether: neither running nor left as a zombie.
inline bool process_gone(std::uint32_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// An engine folder (server.mjs importing the fake engine) beside a data folder.
class EngineFolder {
 public:
  explicit EngineFolder(const std::string& folder_name = "sidecar") : root_("qs-sidecar") {
    sidecar_dir_ = root_.path() / folder_name;
    std::filesystem::create_directories(sidecar_dir_);
    std::filesystem::create_directories(data_dir());
    std::ofstream(script()) << "import " << Json("file://" + fake_engine_script().string()).dump() << ";\n";
  }

  const std::filesystem::path& root() const { return root_.path(); }
  const std::filesystem::path& sidecar_dir() const { return sidecar_dir_; }
  std::filesystem::path script() const { return sidecar_dir_ / "server.mjs"; }
  std::filesystem::path data_dir() const { return root_.path() / "data"; }
  std::filesystem::path settings_path() const { return data_dir() / "settings.json"; }

  // The fake engine's answers from now on, for running and later engines.
  void answer_with(const Json& control) const {
    const auto temporary = sidecar_dir_ / "fake-engine.json.tmp";
    std::ofstream(temporary) << control.dump();
    std::filesystem::rename(temporary, sidecar_dir_ / "fake-engine.json");
  }

  std::vector<Json> journal() const {
    std::ifstream in(sidecar_dir_ / "fake-engine.jsonl");
    std::vector<Json> entries;
    std::string line;
    while (std::getline(in, line)) {
      auto entry = Json::parse(line, nullptr, false);
      if (!entry.is_discarded()) entries.push_back(std::move(entry));
    }
    return entries;
  }

  std::vector<Json> events(const std::string& event) const {
    std::vector<Json> found;
    for (auto& entry : journal())
      if (entry.value("event", "") == event) found.push_back(std::move(entry));
    return found;
  }

  std::vector<Json> requests(const std::string& path) const {
    std::vector<Json> found;
    for (auto& entry : events("request"))
      if (entry.value("path", "") == path) found.push_back(std::move(entry));
    return found;
  }

  std::vector<std::uint32_t> started_pids() const {
    std::vector<std::uint32_t> pids;
    for (const auto& entry : events("started")) pids.push_back(entry["pid"].get<std::uint32_t>());
    return pids;
  }

  // The journal entry of one process, once it is there.
  std::optional<Json> event_of(std::uint32_t pid, const std::string& event, std::chrono::milliseconds limit = 20s) const {
    std::optional<Json> found;
    eventually(
        [&] {
          for (auto& entry : events(event))
            if (entry["pid"] == pid) found = std::move(entry);
          return found.has_value();
        },
        limit);
    return found;
  }

  bool listening(std::uint32_t pid, std::chrono::milliseconds limit = 20s) const {
    return event_of(pid, "listening", limit).has_value();
  }

 private:
  TempFolder root_;
  std::filesystem::path sidecar_dir_;
};

inline SidecarOptions options_for(const EngineFolder& folder, std::uint16_t port,
                                  std::optional<std::string> key = std::nullopt) {
  SidecarOptions options;
  options.sidecar_dir = folder.sidecar_dir();
  options.settings_path = folder.settings_path();
  options.node_executable = node_on_path;
  options.storage_key = std::move(key);
  options.port = port;
  options.sweep_pause = 20ms;
  return options;
}

// Records what the sidecar target logs at info level and above while alive.
class CapturedLog {
 public:
  CapturedLog() : sink_(std::make_shared<Sink>()) {
    log::init(std::string(log::kSidecar) + "=info");
    log::sidecar().sinks().push_back(sink_);
  }
  ~CapturedLog() {
    std::erase(log::sidecar().sinks(), sink_);
    log::init(std::nullopt);
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  struct Record {
    spdlog::level::level_enum level;
    std::string text;
  };

  std::vector<Record> records() const { return sink_->records(); }
  std::size_t count(spdlog::level::level_enum level, const std::string& text) const {
    std::size_t n = 0;
    for (const auto& record : records()) n += record.level == level && record.text == text;
    return n;
  }
  bool has(spdlog::level::level_enum level, const std::string& text) const { return count(level, text) > 0; }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<Record> records() const {
      std::lock_guard lock(copy_mutex_);
      return records_;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
      std::lock_guard lock(copy_mutex_);
      records_.push_back({message.level, std::string(message.payload.begin(), message.payload.end())});
    }
    void flush_() override {}

   private:
    mutable std::mutex copy_mutex_;
    std::vector<Record> records_;
  };

  std::shared_ptr<Sink> sink_;
};

}  // namespace qs::sidecar::testing
