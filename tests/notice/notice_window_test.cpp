// Notices in the program's own application, with its compiled-in pages and
// permissions: windows "notice-0", "notice-1" ..., each new notice closes
// the earlier one, a notice closes itself after its time, and a notice whose
// threads cannot be started is skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "config/app_config.hpp"
#include "config/assets/embedded_assets.hpp"
#include "core/log.hpp"
#include "framework/test_support.hpp"
#include "notice/notice_window.hpp"
#include "support/log_capture.hpp"

namespace qs::notice {
namespace {

using namespace std::chrono_literals;
using fw::test::AppRun;
using fw::test::eventually;
using spdlog::level::level_enum;

// Every window's label with whether it is shown, in creation order.
std::vector<std::string> windows_of(const fw::AppHandle& app) {
  std::vector<std::string> found;
  for (const auto& window : app->windows())
    found.push_back(window->label() + (window->is_visible().value_or(false) ? " shown" : " hidden"));
  return found;
}

class NoticeWindows : public ::testing::Test {
 protected:
  NoticeWindows() {
    app.context = config::build_generated_context(config::make_embedded_assets());
    NOTICE_COUNTER = 0;  // as at the start of a run
  }

  bool windows_become(const fw::AppHandle& handle, const std::vector<std::string>& expected) {
    return eventually([&] { return windows_of(handle) == expected; }, fw::test::kPatience);
  }

  AppRun app;
  qs::test::LogCapture logs{qs::log::notice()};
};

TEST_F(NoticeWindows, LabelsCountUpAndEachNewNoticeClosesTheEarlierOnes) {
  NoticeOptions options;
  options.dismiss_delay = [](NoticeKind) { return std::chrono::milliseconds(1h); };
  std::atomic<int> hooked{0};
  options.on_native_window = [&](void* handle) { hooked += handle != nullptr; };

  bool first = false, second = false, third = false;
  app.run([&](const fw::AppHandle& handle) {
    auto launch = notice_launcher(handle, options);
    launch(NoticeKind::Opening);
    first = windows_become(handle, {"main hidden", "notice-0 shown"});
    // A window whose label only starts like a notice's is none.
    fw::WindowSpec lookalike = notice_window_spec(NoticeKind::Opening, 0, std::nullopt);
    lookalike.label = "notice";
    std::ignore = handle->build_window(lookalike);
    launch(NoticeKind::Connected);
    second = windows_become(handle, {"main hidden", "notice shown", "notice-1 shown"});
    launch(NoticeKind::StillRunning);
    third = windows_become(handle, {"main hidden", "notice shown", "notice-2 shown"});
    // The hook is called on the notice's own thread once its window is built,
    // which may be after the window shows.
    std::ignore = eventually([&] { return hooked == 3; }, fw::test::kPatience);
  });

  EXPECT_TRUE(first);
  EXPECT_TRUE(second) << "notice-1 replaces notice-0; the main window and \"notice\" stay";
  EXPECT_TRUE(third);
  EXPECT_EQ(hooked, 3) << "every notice window gets the session-end hook";
}

TEST_F(NoticeWindows, ANoticeClosesItselfAfterItsTime) {
  std::mutex mutex;
  std::vector<NoticeKind> asked;
  NoticeOptions options;
  options.dismiss_delay = [&](NoticeKind kind) {
    std::lock_guard lock(mutex);
    asked.push_back(kind);
    return std::chrono::milliseconds(kind == NoticeKind::Connected ? 1s : 1h);
  };

  bool shown = false, gone = false, other_stays = false;
  app.run([&](const fw::AppHandle& handle) {
    auto launch = notice_launcher(handle, options);
    launch(NoticeKind::Connected);
    shown = windows_become(handle, {"main hidden", "notice-0 shown"});
    gone = windows_become(handle, {"main hidden"});
    launch(NoticeKind::Opening);
    other_stays = windows_become(handle, {"main hidden", "notice-1 shown"}) &&
                  !eventually([&] { return windows_of(handle).size() == 1; }, 2s);
  });

  EXPECT_TRUE(shown);
  EXPECT_TRUE(gone) << "the notice did not close itself after a second";
  EXPECT_TRUE(other_stays) << "a notice with a long time stays";
  std::lock_guard lock(mutex);
  EXPECT_EQ(asked, (std::vector<NoticeKind>{NoticeKind::Connected, NoticeKind::Opening}));
}

TEST_F(NoticeWindows, ANoticeWhoseThreadsCannotStartIsSkipped) {
  // The launcher's thread and each close timer come from this starter; the
  // test decides which of its calls fail. The plan is shared with the
  // starter: a close timer may still be asked for after the test has ended.
  struct Plan {
    std::mutex mutex;
    std::vector<bool> starts;
    void set(std::vector<bool> next) {
      std::lock_guard lock(mutex);
      starts = std::move(next);
    }
  };
  auto plan = std::make_shared<Plan>();
  NoticeOptions options;
  options.dismiss_delay = [](NoticeKind) { return std::chrono::milliseconds(1h); };
  options.start_thread = [plan](std::function<void()> body) -> Result<> {
    bool starts = true;
    {
      std::lock_guard lock(plan->mutex);
      if (!plan->starts.empty()) {
        starts = plan->starts.front();
        plan->starts.erase(plan->starts.begin());
      }
    }
    if (!starts) return fail("no thread left");
    return fw::start_detached_thread(std::move(body));
  };

  bool no_window = false, closed_again = false, next_one = false;
  app.run([&](const fw::AppHandle& handle) {
    auto launch = notice_launcher(handle, options);
    plan->set({false});  // the launcher's own thread
    launch(NoticeKind::Opening);
    no_window = windows_of(handle) == std::vector<std::string>{"main hidden"};
    plan->set({true, false});  // the launcher's thread starts, the close timer does not
    launch(NoticeKind::Restarting);
    closed_again = eventually([&] { return logs.count(level_enum::warn, "could not show notice: no thread left") == 2; },
                              fw::test::kPatience) &&
                   windows_become(handle, {"main hidden"});
    launch(NoticeKind::Reopening);
    next_one = windows_become(handle, {"main hidden", "notice-1 shown"});
  });

  EXPECT_TRUE(no_window);
  EXPECT_TRUE(closed_again) << "a notice without its close timer would stay for good";
  EXPECT_TRUE(next_one) << "the skipped notice used notice-0";
  EXPECT_EQ(logs.count(level_enum::warn, "could not show notice: no thread left"), 2u) << logs.text();
}

}  // namespace
}  // namespace qs::notice
