#pragma once
// Notice windows: small, undecorated, always on top, at the bottom-right of
// the primary monitor's work area; at most one on screen at a time.
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

#include "framework/app.hpp"
#include "framework/runtime.hpp"
#include "notice/notice_kind.hpp"
#include "notice/notice_text.hpp"

namespace qs::notice {

inline constexpr double kNoticeWidth = 384;
inline constexpr double kNoticeHeight = 150;
inline constexpr double kNoticeMargin = 8;

// Numbers the notice windows: "notice-0", "notice-1", ... never reused in a run.
extern std::atomic<unsigned> NOTICE_COUNTER;

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

// Bottom-right of the work area, 8 logical units in from its right and bottom edges.
LogicalPosition notice_position(const fw::Monitor& monitor);

// Whether a window label belongs to a notice ("notice-" and anything after it).
bool is_notice_label(std::string_view label);

fw::WindowSpec notice_window_spec(NoticeKind kind, unsigned number, const std::optional<fw::Monitor>& monitor);

// Called on the window's native handle once it exists (the session-end hook).
using NativeWindowHook = std::function<void(void* native_handle)>;

struct NoticeOptions {
  // How long a notice of each kind stays before it closes itself.
  std::function<std::chrono::milliseconds(NoticeKind)> dismiss_delay = [](NoticeKind kind) {
    return std::chrono::milliseconds(notice_lifetime(kind));
  };
  // Starts the launcher's thread and each notice's close timer.
  fw::ThreadStarter start_thread = fw::start_detached_thread;
  NativeWindowHook on_native_window;
};

// Closes the earlier notices, opens the new one and starts its close timer.
// A notice whose timer cannot be started is closed again: it would never go.
void show_notice(const fw::AppHandle& app, NoticeKind kind, const NoticeOptions& options = {});

// The notifier set-up installs into the ChatGPT supervisor: each call shows
// one notice on a thread of its own and returns at once. A notice whose
// thread cannot be started is skipped.
std::function<void(NoticeKind)> notice_launcher(fw::AppHandle app, NoticeOptions options);
std::function<void(NoticeKind)> notice_launcher(fw::AppHandle app, NativeWindowHook on_native_window = {});

}  // namespace qs::notice
