#include "app/quit.hpp"

#include "app/main_window.hpp"
#include "app/supervision.hpp"
#include "core/log.hpp"
#include "state/backend.hpp"

namespace qs::app {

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

void quit_signal_task(fw::AppHandle app) {
  if (!fw::register_quit_signal()) return;
  fw::wait_for_quit_signal();
  log::app().info("quit signal received - closing ChatGPT with Quillshade");
  quit_app(app);
}

void on_run_event(const fw::AppHandle& app, fw::RunEvent& event) {
  if (event.kind != fw::RunEvent::Kind::ExitRequested && event.kind != fw::RunEvent::Kind::Exit) return;
  if (session_ending()) end_session_now();
  stop_supervised_programs(app);
}

}  // namespace qs::app
