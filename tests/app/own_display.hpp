#pragma once
// An X server of a test's own (Xvfb, which picks a free display number and
// tells it): the program's windows there are the only ones, and the test can
// take the display away.
#include <filesystem>
#include <memory>
#include <string>

#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/waiting.hpp"

namespace qs::app::testing {

class OwnDisplay {
 public:
  // A display counts once a client has been served on it: a busy machine's
  // Xvfb now and then gives its number and takes no connection, and is then
  // given two more tries. -noreset keeps the server from starting over when
  // its last client (that first one included) leaves, which turns away a
  // client that comes meanwhile.
  explicit OwnDisplay(const std::filesystem::path& folder) {
    for (int attempt = 0; attempt < 3 && name_.empty(); ++attempt) {
      const auto number_file = folder / "display-number";
      std::filesystem::remove(number_file);
      platform::SpawnOptions xvfb;
      xvfb.program = "/bin/sh";
      xvfb.args = {"-c", "exec Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x1024x24 3>\"$0\"",
                   number_file.string()};
      if (auto started = platform::spawn(xvfb)) server_ = std::move(*started);
      if (!server_) return;
      std::string number;
      test::eventually([&] {
        number = test::read_text(number_file);
        return number.ends_with("\n") || server_->try_wait().value_or(std::nullopt).has_value();
      }, std::chrono::seconds(30));
      if (number.ends_with("\n") && serves(":" + number.substr(0, number.size() - 1)))
        name_ = ":" + number.substr(0, number.size() - 1);
      else
        end();
    }
  }
  ~OwnDisplay() { end(); }
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;

  // Empty when the server did not start.
  const std::string& name() const { return name_; }

  // Ends the server, and with it every connection to it.
  void end() {
    if (server_ && !server_->try_wait().value_or(std::nullopt)) (void)server_->kill(), (void)server_->wait();
  }

 private:
  // Whether a client is served on the display, asked again while the server runs.
  bool serves(const std::string& display) {
    return test::eventually([&] {
      platform::SpawnOptions check;
      check.program = "/usr/bin/timeout";
      check.args = {"20", "xdpyinfo", "-display", display};
      const auto done = platform::run_to_completion(check);
      return (done && done->exit_code == 0) || server_->try_wait().value_or(std::nullopt).has_value();
    }, std::chrono::seconds(60), std::chrono::milliseconds(500)) && !server_->try_wait().value_or(std::nullopt).has_value();
  }

  std::unique_ptr<platform::ChildProcess> server_;
  std::string name_;
};

}  // namespace qs::app::testing
