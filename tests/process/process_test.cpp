// The process layer against a real child: the probe program records what it
// received. The same tests run natively and, cross-built, under Wine.
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "process/probe_record.hpp"
#include "support/files.hpp"
#include "support/waiting.hpp"

#ifndef _WIN32
#include <signal.h>
#endif

namespace qs::platform {
namespace {

using namespace std::chrono_literals;
using qs::testing::ProbeRecord;
using qs::testing::wait_for_probe_record;
using test::TempFolder;
using test::utf8;

std::filesystem::path probe() { return qs::testing::host_path(QS_PROBE_PATH); }

// Input and output modes stay at their defaults, and the null input and null output tests rely on
// that.
SpawnOptions probe_running(std::vector<std::string> args) {
  SpawnOptions options;
  options.program = probe();
  options.args = std::move(args);
  return options;
}

// The kill result is dropped because the child may already have ended. The wait then collects it.
void end(ChildProcess& child) {
  (void)child.kill();
  (void)child.wait();
}

// Ends the child when the test leaves, so a failed test leaves no process behind.
struct EndChild {
  // unique_ptr calls its deleter only for a non-null pointer, so the dereference needs no check.
  void operator()(ChildProcess* child) const {
    end(*child);
    delete child;
  }
};
using OwnedChild = std::unique_ptr<ChildProcess, EndChild>;

// A failed start is recorded without leaving the test, since a gtest ASSERT cannot be used in a
// function that returns a value. The caller gets null and has to check it before using the child.
OwnedChild must_spawn(const SpawnOptions& options) {
  auto child = spawn(options);
  if (!child) ADD_FAILURE() << "spawn failed: " << child.error().message;
  // Ownership moves from the pointer spawn returned to one whose deleter ends the process first.
  return OwnedChild(child ? child->release() : nullptr);
}

#ifdef _WIN32
constexpr int kKilledExitCode = 1;  // TerminateProcess's code
constexpr bool kNamesIgnoreCase = true;
#else
// The shell convention for death by signal: SIGKILL is 9, so 137.
constexpr int kKilledExitCode = 128 + SIGKILL;
constexpr bool kNamesIgnoreCase = false;
#endif

TEST(ProcessInput, PipedInputArrivesWholeAndThenEnds) {
  TempFolder folder;
  const auto file = folder.path() / "piped.record";
  auto options = probe_running({"record", utf8(file)});
  options.stdin_mode = StdinMode::Piped;
  auto child = must_spawn(options);
  ASSERT_TRUE(child);

  const std::string line = std::string(64, 'c') + "\n";
  ASSERT_TRUE(child->write_stdin(line));
  // Without this the probe keeps reading, writes no record, and the wait below runs out its 20
  // seconds.
  child->close_stdin();
  // The probe writes its record only after reading to the end of its input.
  const auto record = wait_for_probe_record(file);
  ASSERT_TRUE(record) << "the child never saw the end of its input";
  EXPECT_EQ(record->stdin_bytes, line);
  EXPECT_EQ(child->wait(), 0);
}

TEST(ProcessInput, NullInputIsEmptyAtOnce) {
  TempFolder folder;
  const auto file = folder.path() / "null.record";
  auto child = must_spawn(probe_running({"record", utf8(file)}));
  ASSERT_TRUE(child);
  const auto record = wait_for_probe_record(file);
  ASSERT_TRUE(record);
  // The record holds an empty "stdin=" line, which reads back as an empty string. A nullopt would
  // mean the probe had not read its input at all.
  EXPECT_EQ(record->stdin_bytes, "");
  EXPECT_FALSE(child->write_stdin("x")) << "a null input is no pipe";
  EXPECT_EQ(child->wait(), 0);
}

TEST(ProcessInput, WritingToAChildThatEndedFailsWithoutHarmingThisProgram) {
  auto options = probe_running({"exit", "0"});
  options.stdin_mode = StdinMode::Piped;
  auto child = must_spawn(options);
  ASSERT_TRUE(child);
  // Waiting first makes sure the reading end is gone before the write starts.
  ASSERT_EQ(child->wait(), 0);
  // More than a pipe holds, so the write cannot just vanish into the buffer.
  EXPECT_FALSE(child->write_stdin(std::string(1 << 20, 'k')));
  child->close_stdin();
}

TEST(ProcessEnvironment, AddsVariablesAndReplacesInheritedOnes) {
  TempFolder folder;
  const auto file = folder.path() / "env.record";
  auto options = probe_running({"record", utf8(file)});
  // On Windows names are matched without regard to case: "Path" replaces "PATH".
  options.env = {{"QS_PROBE_PLAIN", "1"},
                 {"QS_PROBE_TEXT", "C:\\Users\\R\xC3\xA9my O'Neil\\settings.json"},
                 {"QS_PROBE_EMPTY", ""},
                 {kNamesIgnoreCase ? "Path" : "PATH", "replaced"}};
  auto child = must_spawn(options);
  ASSERT_TRUE(child);
  const auto record = wait_for_probe_record(file);
  ASSERT_TRUE(record);
  // Comparing with a one-element list also catches an inherited entry left beside the new one,
  // because values_of returns one value per matching entry.
  for (const auto& [name, value] : options.env) {
    EXPECT_EQ(record->values_of(name, kNamesIgnoreCase), std::vector<std::string>{value}) << name;
  }
  EXPECT_TRUE(record->values_of("QS_PROBE_MISSING").empty());
  EXPECT_EQ(child->wait(), 0);
}

TEST(ProcessEnvironment, RejectsANameThatCannotBeWritten) {
  auto options = probe_running({"exit", "0"});
  // Written out, this would be "BROKEN=NAME=x", which reads back as BROKEN with the value
  // "NAME=x".
  options.env = {{"BROKEN=NAME", "x"}};
  EXPECT_FALSE(spawn(options));
}

TEST(ProcessArguments, ArriveUnchangedInTheWorkingFolder) {
  TempFolder folder;
  const auto file = folder.path() / "args.record";
  // Windows hands a process a single command line, so these must survive being quoted and split
  // again. In "dir with space\" the last backslash would escape the closing quote unless it is
  // doubled.
  const std::vector<std::string> tricky = {
      "plain",
      "with space",
      "",
      "quote\"inside",
      "trailing\\",
      "dir with space\\",
      "back\\\\slashes\\\"quote",
      "tab\there",
      "R\xC3\xA9my \xE2\x80\x99quoted\xE2\x80\x99",
      "\\\\server\\share\\server.mjs",
  };
  std::vector<std::string> args = {"record", utf8(file)};
  // The first of these lands where the probe looks for "wait". As it is "plain", the probe exits
  // after recording.
  args.insert(args.end(), tricky.begin(), tricky.end());
  auto options = probe_running(args);
  options.working_dir = folder.path();
  auto child = must_spawn(options);
  ASSERT_TRUE(child);
  const auto record = wait_for_probe_record(file);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->args, args);
  // The same folder can be spelled in more than one way, so the folders are compared and not their
  // texts.
  EXPECT_TRUE(std::filesystem::equivalent(test::path_from_utf8(record->cwd), folder.path())) << record->cwd;
  EXPECT_EQ(record->pid, child->pid());
  EXPECT_EQ(child->wait(), 0);
}

TEST(ProcessLifetime, ReportsExitCodes) {
  struct Case {
    const char* code;
    int expected;
  };
  for (const auto& c : {Case{"0", 0}, Case{"3", 3}, Case{"255", 255}}) {
    auto child = must_spawn(probe_running({"exit", c.code}));
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(), c.expected) << c.code;
    // The system gives up an exit status once on Linux, so a later question has to be answered
    // from a stored code. The outer result tells whether asking worked, the inner optional whether
    // the child has ended.
    const auto again = child->try_wait();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, std::optional<int>(c.expected)) << "asked again after the end";
  }
}

TEST(ProcessLifetime, KillEndsARunningChild) {
  auto child = must_spawn(probe_running({"sleep"}));
  ASSERT_TRUE(child);
  const auto running = child->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(*running);
  ASSERT_TRUE(child->kill());
  EXPECT_EQ(child->wait(), kKilledExitCode);
  EXPECT_TRUE(child->kill()) << "ending an ended child is no failure";
}

TEST(ProcessOutput, CapturesLargeOutputOnBothStreams) {
  // The probe writes all of standard output before standard error, and both amounts exceed a
  // default Linux pipe of 65536 bytes. Reading one stream to its end before the other could block
  // both sides.
  const auto completed = run_to_completion(probe_running({"print", "1048576", "300000"}));
  ASSERT_TRUE(completed) << completed.error().message;
  EXPECT_EQ(completed->exit_code, 0);
  EXPECT_EQ(completed->stdout_text, std::string(1048576, 'o'));
  EXPECT_EQ(completed->stderr_text, std::string(300000, 'e'));
}

TEST(ProcessOutput, NullOutputDiscardsWithoutBlocking) {
  // With a pipe that nobody reads, a mebibyte would fill it and the wait would never return.
  auto child = must_spawn(probe_running({"print", "1048576", "1048576"}));
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(child->take_stdout(), "");
}

TEST(ProcessStart, MissingProgramFailsWithTheSystemText) {
  TempFolder folder;
  for (const auto& program : {folder.path() / "missing" / "program", std::filesystem::path("qs-no-such-program")}) {
    SpawnOptions options;
    options.program = program;
    // The failure has to come from spawn itself, not from a child that starts and then exits with
    // an error.
    const auto child = spawn(options);
    ASSERT_FALSE(child) << program;
    EXPECT_FALSE(child.error().message.empty());
  }
}

// Children started on other threads while a child's input pipe is open must
// not hold its write end, or the child never sees the end of its input.
TEST(ProcessInput, WriteEndIsNotInheritedByChildrenStartedMeanwhile) {
  TempFolder folder;
#ifdef _WIN32
  constexpr int kRounds = 6;
#else
  constexpr int kRounds = 20;
#endif
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<OwnedChild> sleepers;
    auto churn = [&] {
      while (!stop.load()) {
        // The lock lasts only for this check, so both threads can spawn at the same time. The
        // limit is therefore loose: both may see 199 and leave 201.
        if (std::lock_guard lock(mutex); sleepers.size() >= 200) break;
        auto sleeper = spawn(probe_running({"sleep"}));
        if (!sleeper) continue;
        std::lock_guard lock(mutex);
        sleepers.push_back(OwnedChild(sleeper->release()));
      }
    };
    std::thread first(churn);
    std::thread second(churn);

    // A name for each round, so a record from an earlier round cannot be taken for this one.
    const auto file = folder.path() / ("round-" + std::to_string(round) + ".record");
    auto options = probe_running({"record", utf8(file)});
    options.stdin_mode = StdinMode::Piped;
    auto reader = must_spawn(options);
    std::optional<ProbeRecord> record;
    // No ASSERT may leave the test before the joins below, because destroying a joinable
    // std::thread ends the whole program. Results are kept and checked afterwards.
    if (reader) {
      std::this_thread::sleep_for(20ms);  // let the other threads start children meanwhile
      (void)reader->write_stdin("0123456789\n");
      reader->close_stdin();
      // Read while the sleepers still run. Ending them first would close any write end they had
      // inherited and hide the failure.
      record = wait_for_probe_record(file, 10s);
    }
    stop = true;
    first.join();
    second.join();
    // Both threads have been joined, so the list is read without the mutex.
    const auto started_meanwhile = sleepers.size();
    sleepers.clear();
    ASSERT_TRUE(reader);
    ASSERT_TRUE(record) << "round " << round << ": the end of input never reached the child (" << started_meanwhile
                        << " children started meanwhile)";
    EXPECT_EQ(record->stdin_bytes, "0123456789\n");
    EXPECT_EQ(reader->wait(), 0);
  }
}

#ifndef _WIN32
// A child let go of while it runs is still reaped when it ends.
TEST(ProcessLifetime, ChildLetGoOfLeavesNoZombie) {
  std::uint32_t pid = 0;
  {
    // Held by a plain pointer and not an OwnedChild, whose deleter would wait for the child and so
    // reap it itself.
    auto child = spawn(probe_running({"sleep"}));
    ASSERT_TRUE(child);
    pid = (*child)->pid();
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  // A zombie keeps its /proc entry until it is reaped, so the entry going away shows that the
  // reaping happened.
  test::eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }, 10s, 10ms);
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << "process " << pid << " left as a zombie";
}
#endif

}  // namespace
}  // namespace qs::platform
