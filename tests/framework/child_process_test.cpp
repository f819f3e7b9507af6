// The tests' child process: what it started is ended with it, also a process
// that made a session of its own (as the program's engine does) and lost its
// parent.
#include "framework/child_process.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/waiting.hpp"

namespace qs::fw::test {
namespace {

using namespace std::chrono_literals;

bool running(pid_t pid) {
  const auto stat = qs::test::read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(TestChildProcess, EndsWhatTheChildLeftInASessionOfItsOwn) {
  pid_t left = 0;
  {
    ChildProcess child("/bin/sh", {"-c", "setsid sleep 300 >/dev/null 2>&1 & echo $!; exec sleep 300"});
    const auto line = child.read_line(20s);
    ASSERT_TRUE(line);
    left = std::stoi(*line);
    ASSERT_TRUE(qs::test::eventually([&] { return ::getsid(left) == left; })) << "in a session of its own";
  }
  EXPECT_TRUE(qs::test::eventually([&] { return !running(left); })) << "the child's leftover runs on";
  if (running(left)) ::kill(left, SIGKILL);
}

}  // namespace
}  // namespace qs::fw::test
