#pragma once
// What the supervisor and monitor tests share: an engine folder whose
// server.mjs runs the fake engine (tests/fakes/fake_engine.mjs), its journal
// and its answers, the state of engine processes, and a capture of the
// sidecar log. The shared helpers they use are here under their own names.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "sidecar/supervisor.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/json_lines.hpp"
#include "support/log_capture.hpp"
#include "support/ports.hpp"
#include "support/waiting.hpp"

namespace qs::sidecar::testing {

using namespace std::chrono_literals;
using test::free_port;
using test::TempFolder;
using Json = nlohmann::json;

inline std::filesystem::path fake_engine_script() {
  return std::filesystem::path(QS_TESTS_DIR) / "fakes" / "fake_engine.mjs";
}

// The node on PATH, as the platform's own lookup would find it.
inline std::optional<std::filesystem::path> node_on_path() { return test::find_on_path("node"); }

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

// Engines start and end quickly: polled closely.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  return test::eventually(condition, limit, 10ms);
}

// An engine folder (server.mjs importing the fake engine) beside a data folder.
class EngineFolder {
 public:
  explicit EngineFolder(const std::string& folder_name = "sidecar") : root_("qs-sidecar") {
    sidecar_dir_ = root_.path() / folder_name;
    std::filesystem::create_directories(sidecar_dir_);
    std::filesystem::create_directories(data_dir());
    test::write_text(script(), "import " + Json("file://" + fake_engine_script().string()).dump() + ";\n");
  }

  const std::filesystem::path& root() const { return root_.path(); }
  const std::filesystem::path& sidecar_dir() const { return sidecar_dir_; }
  std::filesystem::path script() const { return sidecar_dir_ / "server.mjs"; }
  std::filesystem::path data_dir() const { return root_.path() / "data"; }
  std::filesystem::path settings_path() const { return data_dir() / "settings.json"; }

  // The fake engine's answers from now on, for running and later engines.
  void answer_with(const Json& control) const {
    const auto temporary = sidecar_dir_ / "fake-engine.json.tmp";
    test::write_text(temporary, control.dump());
    std::filesystem::rename(temporary, sidecar_dir_ / "fake-engine.json");
  }

  std::vector<Json> journal() const { return test::read_json_lines(sidecar_dir_ / "fake-engine.jsonl"); }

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
class CapturedLog : public test::LogCapture {
 public:
  CapturedLog() : LogCapture(log::sidecar(), spdlog::level::info) {}
};

}  // namespace qs::sidecar::testing
