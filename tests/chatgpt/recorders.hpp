#pragma once
// What the supervisor tells the world, caught for the tests: its log records
// (under the chatgpt target, debug and up) and the notices it raises.
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "chatgpt/supervisor.hpp"
#include "core/log.hpp"

namespace qs::chatgpt::testing {

struct LogRecord {
  spdlog::level::level_enum level;
  std::string text;
};

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) {
    log::init(std::string(log::kChatGpt) + "=debug");
    log::chatgpt().sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = log::chatgpt().sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    log::init(std::nullopt);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const {
    std::lock_guard lock(sink_->records_mutex);
    return sink_->records;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& record : records()) out.push_back(record.text);
    return out;
  }
  // "<level>: <text>" for each record, as debug(), info() and warn() below write them.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& record : records())
      out.push_back(std::string(spdlog::level::to_string_view(record.level).data(),
                                spdlog::level::to_string_view(record.level).size()) +
                    ": " + record.text);
    return out;
  }
  int count(std::string_view text) const {
    int n = 0;
    for (const auto& record : records()) n += record.text == text;
    return n;
  }
  bool has(spdlog::level::level_enum level, std::string_view text) const {
    for (const auto& record : records())
      if (record.level == level && record.text == text) return true;
    return false;
  }
  void clear() {
    std::lock_guard lock(sink_->records_mutex);
    sink_->records.clear();
  }

 private:
  struct Sink final : spdlog::sinks::base_sink<std::mutex> {
    std::mutex records_mutex;
    std::vector<LogRecord> records;
    void sink_it_(const spdlog::details::log_msg& message) override {
      std::lock_guard lock(records_mutex);
      records.push_back({message.level, std::string(message.payload.data(), message.payload.size())});
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

inline std::string debug(std::string_view text) { return "debug: " + std::string(text); }
inline std::string info(std::string_view text) { return "info: " + std::string(text); }
inline std::string warn(std::string_view text) { return "warning: " + std::string(text); }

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
