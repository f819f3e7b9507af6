#pragma once
// What the supervisor tells the world, caught for the tests: its log records
// (under the chatgpt target, debug and up) and the notices it raises.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "chatgpt/supervisor.hpp"
#include "core/log.hpp"
#include "support/log_capture.hpp"

namespace qs::chatgpt::testing {

// What the chatgpt target logs at debug level and above while alive.
class ChatGptLog : public test::LogCapture {
 public:
  ChatGptLog() : LogCapture(log::chatgpt(), spdlog::level::debug) {}
};

// The lines ChatGptLog::lines() holds for a record.
inline std::string debug(std::string_view text) { return test::record_line(spdlog::level::debug, text); }
inline std::string info(std::string_view text) { return test::record_line(spdlog::level::info, text); }
inline std::string warn(std::string_view text) { return test::record_line(spdlog::level::warn, text); }

class NoticeRecorder {
 public:
  Notifier notifier() {
    return [this](NoticeKind kind) {
      std::lock_guard lock(mutex_);
      kinds_.push_back(kind);
      changed_.notify_all();
    };
  }
  std::vector<NoticeKind> kinds() const {
    std::lock_guard lock(mutex_);
    return kinds_;
  }
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return kinds_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<NoticeKind> kinds_;
};

}  // namespace qs::chatgpt::testing
