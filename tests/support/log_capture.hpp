#pragma once
// Records what one logger writes while a test runs.
#include <spdlog/logger.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qs::test {

struct LogRecord {
  spdlog::level::level_enum level;
  std::string text;
};

// "<level> <text>", the level as spdlog names it ("warning", "error").
std::string record_line(spdlog::level::level_enum level, std::string_view text);

class LogCapture {
 public:
  // Records what `logger` writes at `level` and above; its own level is put back afterwards.
  explicit LogCapture(spdlog::logger& logger, spdlog::level::level_enum level = spdlog::level::trace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  std::vector<std::string> texts() const;
  // The texts of the records of exactly this level.
  std::vector<std::string> texts(spdlog::level::level_enum level) const;
  // Each record as record_line() writes it.
  std::vector<std::string> lines() const;
  // Every line, each ending in a line feed.
  std::string text() const;

  // A record of this level with exactly this text.
  bool has(spdlog::level::level_enum level, std::string_view text) const;
  // Anywhere in text(), across records too.
  bool contains(std::string_view fragment) const;
  // Records with exactly this text, of any level or of one.
  std::size_t count(std::string_view text) const;
  std::size_t count(spdlog::level::level_enum level, std::string_view text) const;

  void clear();

 private:
  class Sink;
  spdlog::logger& logger_;
  spdlog::level::level_enum level_before_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace qs::test
