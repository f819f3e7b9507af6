#include "app/quit.hpp"

#include <mutex>

#include "app/main_window.hpp"
#include "app/supervision.hpp"
#include "core/log.hpp"
#include "state/backend.hpp"

namespace qs::app {
namespace {

// The session is ending under the program (a terminate or hang-up signal) or
// its display is gone: the window layer may be unusable, so nothing goes
// through it. ChatGPT is closed, the engine stopped, and the process ends at
// once with code 0.
[[noreturn]] void end_session(const fw::AppHandle& app, std::string_view why) {
  // Taken once and never given back: a second road waits here while the first ends the process.
  static std::mutex one_road;
  one_road.lock();
  log::app().info("{} - closing ChatGPT and stopping the engine", why);
  stop_supervised_programs(app);
  end_session_now();
}

}  // namespace

void stop_supervised_programs(const fw::AppHandle& app) {
  // ChatGPT goes first, so it never runs without the engine behind it.
  if (auto backend = state::backend_state(*app)) close_chatgpt_then_stop_engine(*backend);
}

void quit_app(const fw::AppHandle& app) {
  stop_supervised_programs(app);
  app->exit(0);
}

void on_second_instance(const fw::AppHandle& app, const std::vector<std::string>& args, const std::string&) {
  if (has_flag(args, kQuitFlag)) {
    log::app().info("{} from a second launch - quitting", kQuitFlag);
    quit_app(app);
    return;
  }
  show_main_window(app);
}

namespace {

void take_signal_road(const fw::AppHandle& app, const fw::QuitSignal& signal) {
  if (signal.kind == fw::QuitSignal::Kind::SessionEnd) end_session(app, std::string(signal.name) + " received");
  log::app().info("quit signal received - closing ChatGPT with Quillshade");
  quit_app(app);
}

}  // namespace

void quit_signal_task(fw::AppHandle app) {
  if (!fw::register_quit_signal()) return;
  bool road_taken = false;
  for (;;) {
    const auto signal = fw::wait_for_quit_signal();
    auto backend = state::backend_state(*app);
    // A signal during a quit (this road's or another's) is the user insisting:
    // the quit stops waiting for a ChatGPT launch and goes on at once.
    if (road_taken || (backend && quit_under_way(*backend))) {
      log::app().info("{} received during the quit - going on without waiting", signal.name);
      if (backend) stop_waiting_on_quit(*backend);
      continue;
    }
    road_taken = true;
    // The road blocks while it quits; this task goes on listening meanwhile.
    app->runtime().spawn([app, signal] { take_signal_road(app, signal); });
  }
}

void on_run_event(const fw::AppHandle& app, fw::RunEvent& event) {
  if (event.kind == fw::RunEvent::Kind::DisplayLost) end_session(app, "the display connection was lost");
  if (event.kind != fw::RunEvent::Kind::ExitRequested && event.kind != fw::RunEvent::Kind::Exit) return;
  if (session_ending()) end_session_now();
  stop_supervised_programs(app);
}

}  // namespace qs::app
