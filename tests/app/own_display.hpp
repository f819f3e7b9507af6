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
  explicit OwnDisplay(const std::filesystem::path& folder) {
    const auto number_file = folder / "display-number";
    platform::SpawnOptions xvfb;
    xvfb.program = "/bin/sh";
    xvfb.args = {"-c", "exec Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>\"$0\"", number_file.string()};
    if (auto started = platform::spawn(xvfb)) server_ = std::move(*started);
    std::string number;
    test::eventually([&] {
      number = test::read_text(number_file);
      return number.ends_with("\n");
    }, std::chrono::seconds(30));
    if (number.ends_with("\n")) name_ = ":" + number.substr(0, number.size() - 1);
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
  std::unique_ptr<platform::ChildProcess> server_;
  std::string name_;
};

}  // namespace qs::app::testing
