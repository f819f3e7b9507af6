/*
 * Shows one small notice window at a time in the bottom right corner of the primary monitor and
 * closes it after a delay. A launcher starts a thread for each notice; that thread closes earlier
 * notices, builds the new window and starts a second thread that sleeps and then closes it.
 * Windows are found again by label, a common prefix plus a running number, so no thread has to
 * keep a window alive. Failures are logged and the notice is dropped.
 */
#include "notice/notice_window.hpp"

#include <string>
#include <thread>
#include <utility>

#include "core/log.hpp"
#include "notice/notice_text.hpp"

namespace qs::notice {

// Atomic because notices may be launched on several threads at once, and each needs a label of its
// own.
std::atomic<unsigned> NOTICE_COUNTER{0};

namespace {

constexpr std::string_view kLabelPrefix = "notice-";

// Looks the window up only after the sleep. As numbers are not reused while the counter runs, the
// timer for "notice-3" cannot close "notice-4".
void notice_dismiss_timer(const fw::AppHandle& app, const std::string& label, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  // The user or a newer notice may have closed it already.
  if (auto window = app->get_window(label)) (void)window->close();
}

void close_earlier_notices(const fw::AppHandle& app) {
  for (const auto& window : app->windows())
    if (is_notice_label(window->label())) (void)window->close();
}

void skip_notice(const Error& error) { log::notice().warn("could not show notice: {}", error.message); }

}  // namespace

bool is_notice_label(std::string_view label) { return label.starts_with(kLabelPrefix); }

// The work area is divided by the scale before the notice's logical size is taken off: with x 0,
// width 3840 and scale 2, the right edge is at 1920, and the notice's width and margin are
// subtracted from that.
LogicalPosition notice_position(const fw::Monitor& monitor) {
  const double scale = monitor.scale_factor;
  const auto& area = monitor.work_area;
  return {
      area.x / scale + area.width / scale - kNoticeWidth - kNoticeMargin,
      area.y / scale + area.height / scale - kNoticeHeight - kNoticeMargin,
  };
}

fw::WindowSpec notice_window_spec(NoticeKind kind, unsigned number, const std::optional<fw::Monitor>& monitor) {
  fw::WindowSpec blueprint;
  blueprint.label = std::string(kLabelPrefix) + std::to_string(number);
  blueprint.page = "notice.html";
  blueprint.title = "Quillshade";
  blueprint.init_script = notice_init_script(kind);
  blueprint.width = kNoticeWidth;
  blueprint.height = kNoticeHeight;
  // Without a monitor the position keeps the defaults of WindowSpec.
  if (monitor) {
    const auto position = notice_position(*monitor);
    blueprint.x = position.x;
    blueprint.y = position.y;
  }
  blueprint.decorations = false;
  blueprint.transparent = true;
  blueprint.always_on_top = true;
  blueprint.skip_taskbar = true;
  blueprint.focused = false;
  blueprint.focusable = false;
  blueprint.shadow = false;
  blueprint.visible_on_all_workspaces = true;
  return blueprint;
}

void show_notice(const fw::AppHandle& app, NoticeKind kind, const NoticeOptions& options) {
  // Has to run before the new window is built, which would otherwise match the prefix and be
  // closed as well.
  close_earlier_notices(app);
  const unsigned number = NOTICE_COUNTER.fetch_add(1);

  std::optional<fw::Monitor> monitor;
  if (auto primary = app->primary_monitor()) monitor = *primary;

  auto built = app->build_window(notice_window_spec(kind, number, monitor));
  if (!built) return skip_notice(built.error());
  const auto window = *built;
  if (options.on_native_window) {
    if (auto handle = window->native_handle()) options.on_native_window(*handle);
  }
  // The delay is worked out here, and app and label are captured by value because the timer
  // outlives this call.
  auto timer = options.start_thread(
      [app, label = window->label(), delay = options.dismiss_delay(kind)] { notice_dismiss_timer(app, label, delay); });
  // Without its timer nothing here would close the notice later, so it is closed at once.
  if (!timer) {
    skip_notice(timer.error());
    (void)window->close();
  }
}

// Each launch copies app and options into its thread, so a notice does not depend on the launcher
// still existing.
std::function<void(NoticeKind)> notice_launcher(fw::AppHandle app, NoticeOptions options) {
  return [app = std::move(app), options = std::move(options)](NoticeKind kind) {
    auto started = options.start_thread([app, options, kind] { show_notice(app, kind, options); });
    if (!started) skip_notice(started.error());
  };
}

std::function<void(NoticeKind)> notice_launcher(fw::AppHandle app, NativeWindowHook on_native_window) {
  NoticeOptions options;
  options.on_native_window = std::move(on_native_window);
  return notice_launcher(std::move(app), std::move(options));
}

}  // namespace qs::notice
