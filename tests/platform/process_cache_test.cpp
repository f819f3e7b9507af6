// The remembered process table, on a /proc of the test's own making: which
// processes are read again on a later look, and which answers that gives.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/linux/process_cache.hpp"
#include "support/files.hpp"

namespace qs::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::TempFolder;
using test::write_text;

// The kernel's files for a few processes; the machine has been up 1000 s.
class FakeProc {
 public:
  FakeProc() { uptime(1000s); }

  const fs::path& root() const { return folder_.path(); }

  void uptime(std::chrono::seconds since_boot) {
    uptime_ = since_boot;
    write_text(root() / "uptime", fmt::format("{}.00 4000.00\n", since_boot.count()));
  }
  void newest_id(pid_t pid) { write_text(root() / "sys/kernel/ns_last_pid", fmt::format("{}\n", pid)); }

  // A process that started `age` ago, running `executable`.
  void process(pid_t pid, std::string_view name, std::chrono::milliseconds age, const fs::path& executable = "/usr/bin/true",
               char state = 'S') {
    const auto folder = root() / std::to_string(pid);
    fs::create_directories(folder);
    const auto started_ticks = (uptime_ - age).count() * ::sysconf(_SC_CLK_TCK) / 1000;
    write_text(folder / "stat", fmt::format("{} ({}) {} 1 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 {} 1000 10 18446744073709551615\n",
                                            pid, name, state, started_ticks));
    fs::remove(folder / "exe");
    fs::create_symlink(executable, folder / "exe");
  }
  void ended(pid_t pid) { fs::remove_all(root() / std::to_string(pid)); }

 private:
  TempFolder folder_{"qs-proc"};
  std::chrono::milliseconds uptime_{};
};

class ProcessCacheTest : public testing::Test {
 protected:
  // Whether a process of that name runs, confirmed from the files as they are now.
  bool runs(std::string_view name) {
    return cache_.any([&](const CachedProcess& process) { return process.name == name; },
                      [&](pid_t pid) { return test::read_text(proc_.root() / std::to_string(pid) / "stat").find(name) != std::string::npos; });
  }

  FakeProc proc_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  ProcessCache cache_{{.proc_root = proc_.root(), .clock = clock_}};
};

TEST_F(ProcessCacheTest, ProcessesStartedSinceTheLastLookAreReadAndRecycledIdsAfresh) {
  proc_.process(100, "bash", 900s);
  proc_.newest_id(100);
  EXPECT_TRUE(runs("bash"));
  EXPECT_FALSE(runs("chatgpt-setup"));

  proc_.process(105, "chatgpt-setup", 900s);
  proc_.newest_id(105);
  EXPECT_TRUE(runs("chatgpt-setup")) << "a process that started since is read";

  proc_.ended(105);
  EXPECT_FALSE(runs("chatgpt-setup")) << "a match is confirmed afresh";

  // The ids went round: 100 was handed out again, to another program.
  proc_.process(100, "chatgpt-update", 900s);
  proc_.newest_id(101);
  EXPECT_TRUE(runs("chatgpt-update"));
  EXPECT_FALSE(runs("bash"));
}

TEST_F(ProcessCacheTest, AnOldProcessIsReadAgainOnlyOnceAMinute) {
  proc_.process(100, "bash", 900s);
  proc_.newest_id(100);
  EXPECT_FALSE(runs("chatgpt-setup"));

  // It starts another program late, and no process starts meanwhile.
  proc_.process(100, "chatgpt-setup", 900s);
  EXPECT_FALSE(runs("chatgpt-setup")) << "nothing started, so nothing is read";
  clock_->advance(60s - 1ns);
  EXPECT_FALSE(runs("chatgpt-setup"));
  clock_->advance(1ns);
  EXPECT_TRUE(runs("chatgpt-setup"));
}

TEST_F(ProcessCacheTest, EveryProcessIsReadAgainOnTheLookAfterItIsAskedFor) {
  proc_.process(100, "bash", 900s);
  proc_.newest_id(100);
  EXPECT_FALSE(runs("chatgpt-setup"));

  proc_.process(100, "chatgpt-setup", 900s);
  EXPECT_FALSE(runs("chatgpt-setup"));
  cache_.read_all_on_next_look();
  EXPECT_TRUE(runs("chatgpt-setup"));
  proc_.process(100, "chatgpt-update", 900s);
  EXPECT_FALSE(runs("chatgpt-update")) << "once: the look after reads only what is new";
}

// An old process execs ChatGPT: the exec opens the file (the watch tells
// it) before the process shows the new program, and a look may fall in
// between. Every look rereads all until the first one a young age (2 s)
// after, however soon or late it comes; then only what is new again.
TEST_F(ProcessCacheTest, AStartThatMayBeUnderwayIsReadUntilItHasSettled) {
  for (const auto next_look : {100ms, 1999ms, 2000ms, 3000ms}) {
    SCOPED_TRACE(testing::Message() << "next look after " << next_look.count() << " ms");
    FakeProc proc;
    auto clock = std::make_shared<ManualClock>();
    ProcessCache cache({.proc_root = proc.root(), .clock = clock});
    const auto runs = [&](std::string_view name) {
      return cache.any([&](const CachedProcess& process) { return process.name == name; }, [](pid_t) { return true; });
    };
    proc.process(100, "sh", 900s);
    proc.newest_id(100);
    EXPECT_FALSE(runs("ChatGPT"));

    cache.read_all_while_a_start_settles();
    EXPECT_FALSE(runs("ChatGPT")) << "a look in the middle of the exec";
    proc.process(100, "ChatGPT", 900s);
    clock->advance(next_look);
    EXPECT_TRUE(runs("ChatGPT")) << "the look after the exec";

    clock->advance(2s);
    EXPECT_TRUE(runs("ChatGPT"));
    proc.process(100, "chatgpt-setup", 900s);
    EXPECT_FALSE(runs("chatgpt-setup")) << "settled: a look reads only what is new again";
  }
}

// Between its start and the program it runs, a new process still shows its
// parent's name: it is read on every look until it is 2 seconds old.
TEST_F(ProcessCacheTest, AYoungProcessIsReadOnEveryLook) {
  proc_.process(100, "sh", 500ms);
  proc_.newest_id(100);
  EXPECT_TRUE(runs("sh"));

  proc_.process(100, "chatgpt-setup", 500ms);
  EXPECT_TRUE(runs("chatgpt-setup"));

  proc_.uptime(1002s);
  proc_.process(100, "chatgpt-setup", 2500ms);
  EXPECT_TRUE(runs("chatgpt-setup"));
  proc_.process(100, "sh", 2500ms);
  EXPECT_FALSE(runs("sh")) << "at 2.5 s old it is read no more";
}

// A launcher that starts ChatGPT or its installer is young while other
// processes start around it: each look still reads it again.
TEST_F(ProcessCacheTest, AYoungProcessIsReadOnEveryLookWhileOthersStart) {
  proc_.process(100, "sh", 500ms);
  proc_.newest_id(100);
  EXPECT_TRUE(runs("sh"));

  proc_.process(100, "chatgpt-setup", 500ms);
  proc_.process(101, "sleep", 100ms);
  proc_.newest_id(101);
  EXPECT_TRUE(runs("chatgpt-setup")) << "read again, not kept from the last look";
  EXPECT_FALSE(runs("sh"));
}

TEST_F(ProcessCacheTest, ZombiesAndUnreadableFoldersRunNothing) {
  proc_.process(100, "chatgpt-setup", 900s, "/usr/bin/true", 'Z');
  proc_.newest_id(100);
  int confirmed = 0;
  EXPECT_FALSE(cache_.any([](const CachedProcess&) { return true; }, [&](pid_t) { return ++confirmed > 0; }));
  EXPECT_EQ(confirmed, 0);

  ProcessCache nowhere({.proc_root = proc_.root() / "missing", .clock = clock_});
  EXPECT_FALSE(nowhere.any([](const CachedProcess&) { return true; }, [](pid_t) { return true; }));
}

TEST_F(ProcessCacheTest, KeepsTheExecutableWithoutTheReplacedFileMark) {
  proc_.process(100, "ChatGPT", 900s, "/opt/ChatGPT/ChatGPT (deleted)");
  proc_.process(101, "node", 900s, "/usr/bin/node");
  proc_.newest_id(101);
  std::vector<fs::path> seen;
  cache_.any(
      [&](const CachedProcess& process) {
        seen.push_back(process.executable.value_or("?"));
        return false;
      },
      [](pid_t) { return true; });
  EXPECT_EQ(seen, (std::vector<fs::path>{"/opt/ChatGPT/ChatGPT", "/usr/bin/node"}));
}

}  // namespace
}  // namespace qs::platform
