#pragma once
// Records what one logger writes while a test runs.
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

namespace qs::testing {

class LogCapture {
 public:
  explicit LogCapture(spdlog::logger& logger)
      : logger_(logger), sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)), level_(logger.level()) {
    sink_->set_pattern("%l %v");
    logger_.sinks().push_back(sink_);
    logger_.set_level(spdlog::level::trace);
  }
  ~LogCapture() {
    auto& sinks = logger_.sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger_.set_level(level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Records as "level message", one a line ending in a line feed.
  std::string text() const {
    auto text = stream_.str();
    std::erase(text, '\r');
    return text;
  }
  bool has(const std::string& record) const { return text().find(record) != std::string::npos; }

 private:
  spdlog::logger& logger_;
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
  spdlog::level::level_enum level_;
};

}  // namespace qs::testing
