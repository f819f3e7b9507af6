#pragma once
// Small helpers shared by the settings tests: a scratch folder, whole-file
// reads and writes, and a capture of the settings logger's records.
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/log.hpp"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace qs::settings::testing {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = std::filesystem::temp_directory_path() /
            ("qs-settings-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Sets a path's modification time on the wall clock.
inline void set_modified(const std::filesystem::path& path, std::chrono::system_clock::time_point when) {
#ifdef _WIN32
  // mingw's last_write_time cannot open a directory; SetFileTime can.
  constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000LL;
  const std::int64_t ticks =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count() / 100 + kTicksFrom1601To1970;
  FILETIME time{static_cast<DWORD>(ticks & 0xffffffff), static_cast<DWORD>(ticks >> 32)};
  HANDLE handle = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  const bool set = SetFileTime(handle, nullptr, nullptr, &time) != 0;
  CloseHandle(handle);
  if (!set) throw std::runtime_error("cannot set the time of " + path.string());
#else
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(when));
#endif
}

// Records what the settings target logs at warn level and above while alive.
class CapturedLog {
 public:
  CapturedLog() : sink_(std::make_shared<Sink>()) {
    log::init(std::string(log::kSettings) + "=warn");
    log::settings().sinks().push_back(sink_);
  }
  ~CapturedLog() {
    auto& sinks = log::settings().sinks();
    std::erase(sinks, sink_);
    log::init(std::nullopt);
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<std::string> warnings() const { return sink_->warnings(); }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<std::string> warnings() const {
      std::lock_guard lock(copy_mutex_);
      return warnings_;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
      if (message.level != spdlog::level::warn) return;
      std::lock_guard lock(copy_mutex_);
      warnings_.emplace_back(message.payload.begin(), message.payload.end());
    }
    void flush_() override {}

   private:
    mutable std::mutex copy_mutex_;
    std::vector<std::string> warnings_;
  };

  std::shared_ptr<Sink> sink_;
};

}  // namespace qs::settings::testing
