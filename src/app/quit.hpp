#pragma once
// Every road out of the program: the quit command, the tray's "quit", a
// second launch with "--quit", the console quit signal and the exit events;
// on Linux also the terminate and hang-up signals and a lost display, which
// end the session as Windows' session end does, stopping the engine too.
#include <string>
#include <vector>

#include "app/flags.hpp"
#include "framework/builder.hpp"

namespace qs::app {

// Closes ChatGPT, stops the engine (when set-up has run), then asks the
// application to exit with code 0.
void quit_app(const fw::AppHandle& app);

// The supervisors' half of the quit sequence; safe to repeat.
void stop_supervised_programs(const fw::AppHandle& app);

void on_second_instance(const fw::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);
void quit_signal_task(fw::AppHandle app);
void on_run_event(const fw::AppHandle& app, fw::RunEvent& event);

}  // namespace qs::app
