/*
 * Adds a sink of its own to a logger for the capture's lifetime and keeps a copy of each message
 * that reaches it. The queries work on a snapshot of those records, so logging can go on while
 * they run. The logger is held by reference and must outlive the capture, whose end takes the sink
 * out and restores the level.
 */
#include "support/log_capture.hpp"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <mutex>

namespace qs::test {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogRecord> records() const {
    std::lock_guard lock(copy_mutex_);
    return records_;
  }
  void clear() {
    std::lock_guard lock(copy_mutex_);
    records_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    // The base class holds its own mutex here, but records() and clear() do not take that one, so
    // this second mutex guards the list.
    std::lock_guard lock(copy_mutex_);
    // The payload is only a view that ends with the log call, so its text is copied.
    records_.push_back({message.level, std::string(message.payload.data(), message.payload.size())});
  }
  void flush_() override {}

 private:
  mutable std::mutex copy_mutex_;
  std::vector<LogRecord> records_;
};

std::string record_line(spdlog::level::level_enum level, std::string_view text) {
  const auto name = spdlog::level::to_string_view(level);
  return std::string(name.data(), name.size()) + " " + std::string(text);
}

LogCapture::LogCapture(spdlog::logger& logger, spdlog::level::level_enum level)
    : logger_(logger), level_before_(logger.level()), sink_(std::make_shared<Sink>()) {
  // The logger's sink list has no lock of its own, so no other thread may log through it during
  // this change or the removal.
  logger_.sinks().push_back(sink_);
  logger_.set_level(level);
}

LogCapture::~LogCapture() {
  std::erase(logger_.sinks(), std::static_pointer_cast<spdlog::sinks::sink>(sink_));
  logger_.set_level(level_before_);
}

std::vector<LogRecord> LogCapture::records() const { return sink_->records(); }

std::vector<std::string> LogCapture::texts() const {
  std::vector<std::string> out;
  // Moving the text out is harmless, as records() returned a copy.
  for (auto& record : records()) out.push_back(std::move(record.text));
  return out;
}

std::vector<std::string> LogCapture::texts(spdlog::level::level_enum level) const {
  std::vector<std::string> out;
  for (auto& record : records())
    if (record.level == level) out.push_back(std::move(record.text));
  return out;
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  for (const auto& record : records()) out.push_back(record_line(record.level, record.text));
  return out;
}

std::string LogCapture::text() const {
  std::string out;
  for (const auto& line : lines()) out += line + "\n";
  // Windows line ends inside a record read the same as Linux ones.
  std::erase(out, '\r');
  return out;
}

bool LogCapture::has(spdlog::level::level_enum level, std::string_view text) const { return count(level, text) > 0; }

// This searches the joined lines, so a fragment may match a level name or run across records: an
// info record "a" reads "info a\n". The counts below compare a record's whole text instead.
bool LogCapture::contains(std::string_view fragment) const { return text().find(fragment) != std::string::npos; }

std::size_t LogCapture::count(std::string_view text) const {
  const auto all = records();
  return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& record) { return record.text == text; }));
}

std::size_t LogCapture::count(spdlog::level::level_enum level, std::string_view text) const {
  const auto all = records();
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [&](const auto& record) { return record.level == level && record.text == text; }));
}

void LogCapture::clear() { sink_->clear(); }

}  // namespace qs::test
