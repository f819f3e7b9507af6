// The real program, driven by a test: the application that `run` assembles,
// with the program's own set-up. Once set-up is done it reads one command a
// line from standard input and answers each with one line on standard output.
//   tray <left|right|middle> <down|up|double>   a click on the tray icon
//   tray <enter|move|leave>                      the pointer over the icon
//   menu <id>                                    a choice in the tray menu
//   close <label>                                a close request, as from the title bar
//   session-ending                               the desktop session begins to end
//   windows                                      nothing; only the answer
// Every answer is the windows line: "windows" and each window as
// "label:shown" or "label:hidden", in creation order. The first line comes
// when set-up is done. Started with --close-before-setup, the main window
// gets a close request before set-up runs, and the first line is the windows
// line after it, marked "before set-up".
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>

#include "app/assembly.hpp"
#include "app/quit.hpp"
#include "app/setup.hpp"
#include "app/tray.hpp"
#include "core/log.hpp"
#include "platform/session_end.hpp"

namespace {

using namespace qs;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string windows_line(const fw::AppHandle& app) {
  std::string line = "windows";
  for (const auto& window : app->windows())
    line += " " + window->label() + (window->is_visible().value_or(false) ? ":shown" : ":hidden");
  return line;
}

std::optional<fw::TrayIconEvent> tray_event(const std::string& first, const std::string& second) {
  using Kind = fw::TrayIconEvent::Kind;
  if (first == "enter") return fw::TrayIconEvent{Kind::Enter};
  if (first == "move") return fw::TrayIconEvent{Kind::Move};
  if (first == "leave") return fw::TrayIconEvent{Kind::Leave};
  fw::MouseButton button;
  if (first == "left") button = fw::MouseButton::Left;
  else if (first == "right") button = fw::MouseButton::Right;
  else if (first == "middle") button = fw::MouseButton::Middle;
  else return std::nullopt;
  if (second == "double") return fw::TrayIconEvent{Kind::DoubleClick, button, fw::ButtonState::Down};
  if (second == "down") return fw::TrayIconEvent{Kind::Click, button, fw::ButtonState::Down};
  if (second == "up") return fw::TrayIconEvent{Kind::Click, button, fw::ButtonState::Up};
  return std::nullopt;
}

void run_command(const fw::AppHandle& app, const std::string& line) {
  std::istringstream words(line);
  std::string command, first, second;
  words >> command >> first >> second;
  if (command == "tray") {
    auto tray = app->tray_icon(app::kTrayId);
    auto event = tray_event(first, second);
    if (!tray || !event) return say("unknown: " + line);
    tray->deliver_icon_event(*event);
  } else if (command == "menu") {
    auto tray = app->tray_icon(app::kTrayId);
    if (!tray) return say("unknown: " + line);
    tray->deliver_menu_event({first});
  } else if (command == "close") {
    if (auto window = app->get_window(first)) (void)window->close();
  } else if (command == "session-ending") {
    platform::SESSION_ENDING = true;
  } else if (command != "windows") {
    return say("unknown: " + line);
  }
  say(windows_line(app));
}

// Plain reads: a thread blocked in a stdio read holds the stream's lock, and
// the program's exit flushes every stream.
void read_commands(fw::AppHandle app) {
  std::string pending;
  char buffer[256];
  for (;;) {
    const auto got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(got));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      run_command(app, pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
}

bool has_argument(const std::string& wanted) {
  for (const auto& argument : fw::process_arguments())
    if (argument == wanted) return true;
  return false;
}

}  // namespace

int main() {
  log::init_from_environment();
  auto application = app::build_program([](const fw::AppHandle& app) -> Result<> {
    if (has_argument("--close-before-setup")) {
      if (auto main = app->get_window("main")) (void)main->close();
      say("before set-up: " + windows_line(app));
    }
    auto done = app::setup_app(app);
    if (!done) return done;
    say(windows_line(app));
    if (auto reader = fw::start_detached_thread([app] { read_commands(app); }); !reader) return reader;
    return ok();
  });
  if (!application) {
    say(application.error().message);
    return 101;
  }
  (*application)->run(app::on_run_event);
}
