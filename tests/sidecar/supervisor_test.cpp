// The engine supervisor against real node processes running the fake engine.
#include "sidecar/supervisor.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "net/http_client.hpp"
#include "sidecar/engine_rig.hpp"

namespace qs::sidecar {
namespace {

using namespace testing;
using spdlog::level::info;
constexpr auto error = spdlog::level::err;
using spdlog::level::warn;

// 64 characters. The engine receives them with a newline added, which makes the 65 bytes expected
// further down.
const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string hex_of(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned because a negative char would index before the start of
  // digits. A newline, 0x0A, becomes "0a".
  for (const unsigned char byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

// Whether the process has ended or is being ended: gone, a zombie, exiting,
// or with a kill pending. The kernel marks a kill as pending before kill()
// returns, so a sweep that killed the process shows here the moment it
// returns, however long a busy machine takes to run the process's end.
bool ended_or_ending(std::uint32_t pid) {
  // Reads until the end instead of asking for the size, since files under /proc report a size of
  // zero. A file that cannot be opened gives empty text, which for stat means the process is gone.
  const auto read = [](const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
  };
  const auto folder = "/proc/" + std::to_string(pid);
  const auto stat = read(folder + "/stat");
  // The second field of stat is the program's name in parentheses, and the name may itself contain
  // blanks and parentheses. Only the last ")" surely ends it, and the state letter stands two
  // characters later.
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  // Z is a zombie, ended but not yet waited for, and X is a dead process.
  if (stat[close + 2] == 'Z' || stat[close + 2] == 'X') return true;
  // The ninth field, the flags: PF_EXITING (0x4) once the process has begun to end.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long flags = 0;
  // The text was cut at the state letter, which is field 3, so the count starts there. In "S 1 10
  // 10 0 -1 4194560" the ninth field is 4194560, whose bit 0x4 is clear; 4194564 would have it
  // set.
  for (int i = 3; i <= 9 && fields >> field; ++i)
    if (i == 9) flags = std::stoul(field);
  if (flags & 0x4) return true;
  const auto status = read(folder + "/status");
  // SigPnd lists signals pending for the thread, ShdPnd those pending for the process as a whole,
  // which is where kill() puts them.
  for (const std::string name : {"SigPnd:", "ShdPnd:"}) {
    const auto at = status.find(name);
    if (at == std::string::npos) continue;
    const auto pending = std::stoull(status.substr(at + name.size()), nullptr, 16);
    // The mask is hexadecimal, and signal n has bit n - 1. SIGKILL is 9, so its bit is 0x100.
    if (pending & (1ULL << (SIGKILL - 1))) return true;
  }
  return false;
}

class SupervisorTest : public ::testing::Test {
 protected:
  // Supervisors made in one test share the fixture's folder and port, so a second one can come
  // across processes the first or the test itself started.
  std::shared_ptr<SidecarSupervisor> make(std::optional<std::string> key = std::nullopt) {
    return std::make_shared<SidecarSupervisor>(options_for(folder, port, std::move(key)));
  }

  // Starts an engine and returns its pid, or 0 if there is none. The checks are EXPECT because the
  // ASSERT macros return without a value and cannot be used in a function that has to return one.
  std::uint32_t started(SidecarSupervisor& supervisor) {
    const auto result = supervisor.start_sidecar();
    EXPECT_TRUE(result) << result.error().message;
    const auto pid = supervisor.sidecar_pid();
    EXPECT_TRUE(pid);
    return pid.value_or(0);
  }

  // Declared first, so it is built before the engine folder and destroyed after it.
  CapturedLog log;
  EngineFolder folder;
  // GoogleTest builds a new fixture for each test, so the port is chosen anew each time.
  std::uint16_t port = free_port();
};

TEST_F(SupervisorTest, HandsTheEngineItsEnvironmentAndTheKeyLine) {
  struct Case {
    std::optional<std::string> key;
    std::string stdin_bytes;
  };
  // Whatever this program's own environment says, the engine sees only what
  // the supervisor sets: a key-less engine is never told a key follows.
  test::ScopedEnvironment inherited;
  // Each value differs from what the supervisor should set, so a variable passed on by inheritance
  // would show up in the engine's report.
  inherited.set("QUILLSHADE_KEY_STDIN", "1");
  inherited.set("RERIZIV_HOST", "0.0.0.0");
  inherited.set("RERIZIV_PORT", "1");
  inherited.set("QUILLSHADE_SETTINGS", "/elsewhere/settings.json");
  // With a key the engine must read the key and a newline, 65 bytes. Without one it must read
  // nothing, yet still reach the end of its input, or the stdin event would not arrive.
  for (const auto& c : {Case{kKey, kKey + "\n"}, Case{std::nullopt, ""}}) {
    auto supervisor = make(c.key);
    const auto pid = started(*supervisor);
    EXPECT_EQ(supervisor->sidecar_status(), SidecarStatus::starting());

    const auto start = folder.event_of(pid, "started");
    ASSERT_TRUE(start);
    // The environment is compared as a whole object, so QUILLSHADE_KEY_STDIN appearing in a
    // key-less engine's report fails the test just as a wrong value would.
    Json expected_env = {{"RERIZIV_HOST", "127.0.0.1"},
                         {"RERIZIV_PORT", std::to_string(port)},
                         {"QUILLSHADE_SETTINGS", folder.settings_path().string()}};
    if (c.key) expected_env["QUILLSHADE_KEY_STDIN"] = "1";
    EXPECT_EQ((*start)["env"], expected_env);
    EXPECT_EQ((*start)["argv"][1], folder.script().string());

    // Reported only once the engine has read to the end of its input.
    const auto input = folder.event_of(pid, "stdin");
    ASSERT_TRUE(input) << "the engine never saw the end of its input";
    EXPECT_EQ((*input)["length"], c.stdin_bytes.size());
    EXPECT_EQ((*input)["hex"], hex_of(c.stdin_bytes));
    EXPECT_TRUE(log.has(info, "spawning sidecar: " + node_on_path()->string() + " " + folder.script().string()));
    // Both rounds use the same port, so this engine has to be gone before the next one starts.
    supervisor->stop_sidecar();
    EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  }
}

TEST_F(SupervisorTest, StartWhileAnEngineIsStoredLeavesItAlone) {
  auto supervisor = make();
  const auto pid = started(*supervisor);
  ASSERT_TRUE(folder.listening(pid));
  // The sweep would end the running engine: it runs the folder's script.
  ASSERT_TRUE(supervisor->start_sidecar());
  EXPECT_EQ(supervisor->sidecar_pid(), pid);
  EXPECT_TRUE(process_running(pid));
  // The count covers every engine that reported a start in this folder, so it also rules out one
  // that was started and ended in between.
  EXPECT_EQ(folder.started_pids().size(), 1u);
}

TEST_F(SupervisorTest, TwoStartsAtOnceGiveOneEngine) {
  auto supervisor = make();
  // The two starts race on separate threads. Both must report success, whichever of them creates
  // the process.
  std::thread other([&] { EXPECT_TRUE(supervisor->start_sidecar()); });
  EXPECT_TRUE(supervisor->start_sidecar());
  other.join();
  const auto pid = supervisor->sidecar_pid();
  ASSERT_TRUE(pid);
  ASSERT_TRUE(folder.listening(*pid));
  EXPECT_EQ(folder.started_pids(), std::vector<std::uint32_t>{*pid});
  EXPECT_TRUE(process_running(*pid));
}

TEST_F(SupervisorTest, StopEndsTheEngineForGoodAndCanBeRepeated) {
  auto supervisor = make();
  const auto pid = started(*supervisor);
  ASSERT_TRUE(folder.listening(pid));
  supervisor->stop_sidecar();
  EXPECT_FALSE(supervisor->sidecar_pid());
  EXPECT_TRUE(process_gone(pid)) << "ended and waited for, so not even a zombie remains";
  EXPECT_EQ(supervisor->sidecar_status(), SidecarStatus::stopped());

  // The status is moved away from stopped first, so the second stop has to set it again and the
  // check cannot pass on the old value.
  supervisor->set_sidecar_status(SidecarStatus::ready());
  supervisor->stop_sidecar();
  EXPECT_EQ(supervisor->sidecar_status(), SidecarStatus::stopped());

  EXPECT_TRUE(supervisor->start_sidecar()) << "a start after the stop is no failure";
  // Stopping is final for this supervisor: a later start reports success but creates no process.
  EXPECT_FALSE(supervisor->sidecar_pid());
  EXPECT_EQ(folder.started_pids().size(), 1u);
}

TEST_F(SupervisorTest, AQuitBetweenSpawnAndStoreEndsTheNewEngine) {
  auto options = options_for(folder, port);
  // Declared ahead of the hook, which captures it by reference, and filled only after the options
  // are complete. The hook runs no earlier than start_sidecar, when the pointer is set.
  std::shared_ptr<SidecarSupervisor> supervisor;
  std::uint32_t spawned = 0;
  // Creates the real process and then stops the supervisor from inside its own start, on the same
  // thread. If the start held a plain lock that the stop also needs, this test would hang.
  options.spawn_process = [&](const platform::SpawnOptions& process) {
    auto child = platform::spawn(process);
    if (child) spawned = (*child)->pid();
    supervisor->stop_sidecar();  // the quit begins while the process is being created
    return child;
  };
  supervisor = std::make_shared<SidecarSupervisor>(options);
  ASSERT_TRUE(supervisor->start_sidecar());
  // Zero would mean that the hook did not run or created nothing, and the checks on the pid below
  // would prove nothing.
  ASSERT_NE(spawned, 0u);
  EXPECT_TRUE(log.has(info, "sidecar spawned during quit - closing it"));
  EXPECT_FALSE(supervisor->sidecar_pid());
  EXPECT_TRUE(process_gone(spawned));
  EXPECT_EQ(supervisor->sidecar_status(), SidecarStatus::stopped()) << "the status is left as the quit set it";
}

// Failures around a process that ended (or was reaped elsewhere) at once:
// each is logged, and the engine is kept as far as the supervisor knows it.
TEST_F(SupervisorTest, TroubleWithANewProcessIsLoggedAndSurvived) {
  struct Case {
    const char* name;
    std::function<void(pid_t)> meanwhile;  // right after the process is created
    std::string logged;
    spdlog::level::level_enum level;
  };
  // In the first row the process has ended, so nobody reads its input and writing the key fails
  // with a broken pipe. In the second the test itself collects the exit status with waitpid, so
  // the supervisor's own wait finds no child left.
  const std::vector<Case> cases = {
      {"ended before reading its key",
       [](pid_t pid) {
         ::kill(pid, SIGKILL);
         // kill() can return before the process has closed its end of the pipe. Without this wait
         // the key might still be written successfully and no error logged.
         eventually([&] { return child_ended(static_cast<std::uint32_t>(pid)); });
       },
       "could not hand the storage key to the sidecar: Broken pipe", error},
      {"reaped by someone else",
       [](pid_t pid) {
         ::kill(pid, SIGKILL);
         int status = 0;
         ::waitpid(pid, &status, 0);
       },
       "sidecar wait failed: No child processes", warn},
  };
  for (const auto& c : cases) {
    auto options = options_for(folder, port, kKey);
    options.spawn_process = [&](const platform::SpawnOptions& process) {
      auto child = platform::spawn(process);
      if (child) c.meanwhile(static_cast<pid_t>((*child)->pid()));
      return child;
    };
    SidecarSupervisor supervisor(options);
    ASSERT_TRUE(supervisor.start_sidecar()) << c.name;
    // Looks for the end of the process. In the second row this is a wait for a child that was
    // already collected.
    supervisor.reap_sidecar();
    EXPECT_TRUE(log.has(c.level, c.logged)) << c.name;
  }
}

TEST_F(SupervisorTest, AFailedRestartWithTheKeyIsLogged) {
  auto options = options_for(folder, port);
  // No node anywhere: the lookup finds none and the test folder has no runtime folder, so the
  // start that the key brings about must fail. The test sees that failure through the log.
  options.node_executable = [] { return std::optional<std::filesystem::path>(); };
  SidecarSupervisor supervisor(options);
  supervisor.set_storage_key(kKey);
  EXPECT_TRUE(log.has(spdlog::level::err,
                      "sidecar restart with the storage key failed: could not find a `node` executable"));
  EXPECT_FALSE(supervisor.sidecar_pid());
}

TEST_F(SupervisorTest, ReapForgetsAnExitedEngineAndLogsItsStatus) {
  struct Case {
    int code;
    std::string logged;
  };
  // An exit with code 0 is logged as a warning too.
  for (const auto& c : {Case{1, "sidecar exited (exit code: 1)"}, Case{0, "sidecar exited (exit code: 0)"}}) {
    auto supervisor = make();
    const auto pid = started(*supervisor);
    ASSERT_TRUE(folder.listening(pid));
    supervisor->set_sidecar_status(SidecarStatus::ready());
    // Asks the fake engine to exit by itself with the given code, so the logged status comes from
    // the program and not from a signal.
    net::Request exit;
    exit.method = "POST";
    exit.port = port;
    exit.path = "/fake/exit";
    exit.json_body = Json{{"code", c.code}}.dump();
    ASSERT_TRUE(net::send(exit));
    // The reply can arrive before the process has ended, and reaping forgets only an engine that
    // has ended, so it is repeated until the pid is gone.
    ASSERT_TRUE(eventually([&] {
      supervisor->reap_sidecar();
      return !supervisor->sidecar_pid();
    }));
    EXPECT_TRUE(log.has(warn, c.logged));
    EXPECT_EQ(supervisor->sidecar_status(), SidecarStatus::ready()) << "reaping leaves the status alone";
    EXPECT_TRUE(process_gone(pid));
  }
}

TEST(ExitStatusText, WritesCodesWithTheTopBitInHexadecimal) {
  struct Case {
    int code;
    const char* text;
  };
  // Codes are held as int, so 0xC0000005 is the negative number -1073741819 and is written by its
  // bit pattern instead. 137 has the top bit clear and stays decimal.
  for (const auto& c : {Case{1, "exit code: 1"}, Case{137, "exit code: 137"},
                        Case{static_cast<int>(0xC0000005u), "exit code: 0xc0000005"},
                        Case{static_cast<int>(0x80000000u), "exit code: 0x80000000"}}) {
    EXPECT_EQ(exit_status_text(c.code), c.text);
  }
}

TEST_F(SupervisorTest, ChoosesNodeFromTheRuntimeFoldersFirst) {
  const auto node = node_on_path();
  ASSERT_TRUE(node);
  const auto runtime = folder.sidecar_dir() / "runtime";
  const auto platform_node = runtime / "linux-x64" / "node";
  const auto runtime_node = runtime / "node";
  const auto elsewhere = folder.root() / "elsewhere" / "node";
  std::filesystem::create_directories(elsewhere.parent_path());
  // The candidates are links to the same real node, so each of them can run, and only the path in
  // the log tells which one was chosen.
  std::filesystem::create_symlink(*node, elsewhere);

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::filesystem::path expected;
  };
  // The rows build on each other and must keep their order. The first sets up both runtime files,
  // the second turns the platform's own into a folder, so the choice falls to runtime/node, and
  // the third removes that, which leaves the configured lookup.
  const std::vector<Case> cases = {
      {"both runtime files", [&] {
         std::filesystem::create_directories(platform_node.parent_path());
         std::filesystem::create_symlink(*node, platform_node);
         std::filesystem::create_symlink(*node, runtime_node);
       }, platform_node},
      {"a folder named node does not count", [&] {
         std::filesystem::remove(platform_node);
         std::filesystem::create_directories(platform_node);
       }, runtime_node},
      {"the platform's node last", [&] {
         std::filesystem::remove(runtime_node);
       }, elsewhere},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto options = options_for(folder, port);
    options.node_executable = [&] { return std::optional(elsewhere); };
    SidecarSupervisor supervisor(options);
    ASSERT_TRUE(supervisor.start_sidecar()) << c.name;
    // The log is shared by all rows, but each expects a different path, so a line from an earlier
    // row cannot satisfy a later one.
    EXPECT_TRUE(log.has(info, "spawning sidecar: " + c.expected.string() + " " + folder.script().string())) << c.name;
    supervisor.stop_sidecar();
  }
}

// Without node or without the engine's script nothing can start, so nothing
// is swept: a failing start is retried every second, and each sweep reads
// every process. An engine of this folder left from an earlier run lives on
// until a start can follow its sweep.
TEST_F(SupervisorTest, AMissingEngineIsFoundBeforeAnySweep) {
  platform::SpawnOptions stale;
  stale.program = *node_on_path();
  stale.args = {folder.script().string()};
  stale.working_dir = folder.sidecar_dir();
  // The leftover listens on a port of its own, so the sweep can only know it by the script it
  // runs.
  stale.env = {{"RERIZIV_HOST", "127.0.0.1"}, {"RERIZIV_PORT", std::to_string(free_port())}};
  auto leftover = platform::spawn(stale);
  ASSERT_TRUE(leftover);
  const auto leftover_pid = (*leftover)->pid();
  // Waits until node is really running the script, since a process still being created may not
  // show its final arguments yet.
  ASSERT_TRUE(folder.event_of(leftover_pid, "started"));

  struct Case {
    const char* name;
    bool node_found;
    bool script_found;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no node", false, true, "could not find a `node` executable"},
      {"no script", true, false, "sidecar entry not found at " + folder.script().string()},
  };
  const auto away = folder.root() / "server.mjs.away";
  for (const auto& c : cases) {
    // Moving the script away does not disturb the leftover: it has already loaded it, and its
    // command line still names the old path.
    if (!c.script_found) std::filesystem::rename(folder.script(), away);
    auto options = options_for(folder, port);
    const bool node_found = c.node_found;
    options.node_executable = [node_found] { return node_found ? node_on_path() : std::nullopt; };
    SidecarSupervisor supervisor(options);
    supervisor.set_sidecar_status(SidecarStatus::ready());
    const auto result = supervisor.start_sidecar();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
    // Two layers: the outer one says whether the wait itself worked, the inner one holds the exit
    // status and is empty while the process runs.
    const auto running = (*leftover)->try_wait();
    ASSERT_TRUE(running) << c.name;
    EXPECT_FALSE(*running) << c.name << ": swept although nothing could start";
    EXPECT_EQ(supervisor.sidecar_status(), SidecarStatus::ready()) << c.name;
    EXPECT_FALSE(supervisor.sidecar_pid()) << c.name;
    // Put back for the start at the end, which needs the script in its place.
    if (!c.script_found) std::filesystem::rename(away, folder.script());
  }

  auto supervisor = make();
  ASSERT_TRUE(supervisor->start_sidecar());
  // A process killed by a signal reports 128 plus the signal's number, here 128 + 9 = 137.
  EXPECT_EQ((*leftover)->wait(), 128 + SIGKILL) << "a start that can follow sweeps first";
  supervisor->stop_sidecar();
}

TEST_F(SupervisorTest, StartFailuresLeaveStatusAndSlotAsTheyWere) {
  struct Case {
    const char* name;
    std::function<void(SidecarOptions&)> arrange;
    std::function<std::string()> message;
  };
  // A plain text file without permission to execute. It exists, so the lookup can offer it, and
  // the failure comes only when the process is created.
  const auto not_executable = folder.root() / "node";
  test::write_text(not_executable, "not a program");
  // The first row deletes the fixture's script for good. The second therefore uses a folder with a
  // script of its own, or it would stop at the missing script and not reach node.
  const std::vector<Case> cases = {
      {"no script", [&](SidecarOptions&) { std::filesystem::remove(folder.script()); },
       [&] { return "sidecar entry not found at " + folder.script().string(); }},
      {"node cannot run",
       [&](SidecarOptions& options) {
         options.sidecar_dir = folder.root() / "other";
         std::filesystem::create_directories(options.sidecar_dir);
         test::write_text(options.sidecar_dir / "server.mjs", "");
         options.node_executable = [&] { return std::optional(not_executable); };
       },
       [] { return std::string("Permission denied"); }},
  };
  for (const auto& c : cases) {
    auto options = options_for(folder, port);
    c.arrange(options);
    SidecarSupervisor supervisor(options);
    // A status that neither a start nor a stop sets, so any change made by the failing start would
    // show.
    supervisor.set_sidecar_status(SidecarStatus::loading_model());
    const auto result = supervisor.start_sidecar();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.message()) << c.name;
    EXPECT_EQ(supervisor.sidecar_status(), SidecarStatus::loading_model()) << c.name;
    EXPECT_FALSE(supervisor.sidecar_pid()) << c.name;
  }
}

TEST_F(SupervisorTest, TheFirstKeyRestartsTheEngineWithIt) {
  auto supervisor = make();
  const auto first = started(*supervisor);
  ASSERT_TRUE(folder.listening(first));

  // The restart is complete when this call returns: the new pid can be read at once, and the first
  // engine is already gone.
  supervisor->set_storage_key(kKey);
  EXPECT_TRUE(log.has(info, "storage key is ready; restarting the sidecar so remember can load"));
  const auto second = supervisor->sidecar_pid();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, first);
  EXPECT_TRUE(process_gone(first));
  const auto start = folder.event_of(*second, "started");
  ASSERT_TRUE(start);
  EXPECT_EQ((*start)["env"]["QUILLSHADE_KEY_STDIN"], "1");
  const auto input = folder.event_of(*second, "stdin");
  ASSERT_TRUE(input);
  EXPECT_EQ((*input)["hex"], hex_of(kKey + "\n"));

  // The same key again: nothing restarts, nothing is logged.
  const auto logged = log.records().size();
  supervisor->set_storage_key(kKey);
  EXPECT_EQ(supervisor->sidecar_pid(), second);
  EXPECT_EQ(log.records().size(), logged);

  // After the quit a key is dropped.
  supervisor->stop_sidecar();
  // A different key, so it cannot be ignored merely as a repeat of the first. It is dropped
  // because the supervisor has been stopped.
  supervisor->set_storage_key(std::string(64, 'f'));
  EXPECT_FALSE(supervisor->sidecar_pid());
  EXPECT_EQ(log.count(info, "storage key is ready; restarting the sidecar so remember can load"), 1u);
  // The start without a key and the restart with it; neither the repeated key nor the late one
  // created another engine.
  EXPECT_EQ(folder.started_pids().size(), 2u);
}

TEST_F(SupervisorTest, AKeyWithNoEngineRunningStartsOne) {
  auto supervisor = make();
  supervisor->set_storage_key(kKey);
  const auto pid = supervisor->sidecar_pid();
  ASSERT_TRUE(pid);
  const auto input = folder.event_of(*pid, "stdin");
  ASSERT_TRUE(input);
  EXPECT_EQ((*input)["length"], 65);
}

// Only node processes running this folder's server.mjs are ended; another
// folder's engine on the same port, and other programs naming the script, live on.
TEST_F(SupervisorTest, TheSweepEndsOnlyThisFoldersEngines) {
  EngineFolder other("sidecar");
  const auto node = *node_on_path();
  struct Process {
    const char* name;
    platform::SpawnOptions options;
    bool ended;
    std::unique_ptr<platform::ChildProcess> child;
  };
  // Only puts the options together; the processes are created in the loop below.
  auto engine = [&](const std::filesystem::path& program, std::vector<std::string> args,
                    const std::filesystem::path& cwd, std::uint16_t listen_on) {
    platform::SpawnOptions options;
    options.program = program;
    options.args = std::move(args);
    options.working_dir = cwd;
    options.env = {{"RERIZIV_HOST", "127.0.0.1"}, {"RERIZIV_PORT", std::to_string(listen_on)}};
    return options;
  };
  std::vector<Process> processes;
  // Both engines of this folder listen on other ports, so it is their script and not the port that
  // ends them. The second names it relative to its working folder.
  processes.push_back({"this folder's engine", engine(node, {folder.script().string()}, folder.sidecar_dir(), free_port()), true});
  processes.push_back({"this folder's engine, relative", engine(node, {"server.mjs"}, folder.sidecar_dir(), free_port()), true});
  processes.push_back({"another folder's engine listening on the port",
                       engine(node, {other.script().string()}, other.sidecar_dir(), port), false});
  // After -c and its command, sh takes the next argument as its own name, so the script is
  // mentioned on the command line but not run.
  processes.push_back({"not node", engine("/bin/sh", {"-c", "sleep 60", folder.script().string()}, folder.root(), port),
                       false});
  for (auto& process : processes) {
    auto child = platform::spawn(process.options);
    ASSERT_TRUE(child) << process.name;
    process.child = std::move(*child);
  }
  // The sweep reads running processes, so both of this folder's engines must have started and the
  // other folder's must hold the port before it begins.
  ASSERT_TRUE(eventually([&] { return folder.started_pids().size() == 2 && !other.events("listening").empty(); }));

  // A new supervisor that has no engine stored, so it can know these processes only by looking
  // through the system.
  make()->kill_stale_sidecars();
  for (auto& process : processes) {
    if (process.ended) {
      EXPECT_EQ(process.child->wait(), 128 + SIGKILL) << process.name;
    } else {
      const auto running = process.child->try_wait();
      ASSERT_TRUE(running);
      EXPECT_FALSE(*running) << process.name << " was ended";
      // A killed process may not have ended yet when try_wait looks, so a kill that is merely
      // pending is checked for as well.
      EXPECT_FALSE(ended_or_ending(process.child->pid())) << process.name << " was ended";
      (void)process.child->kill();
      (void)process.child->wait();
    }
  }
}

// What an earlier engine's tree left behind: a node running another script
// of this folder is ended while it listens on the engine port, and left alone
// while it does not.
TEST_F(SupervisorTest, TheSweepEndsWhatAnEngineTreeLeftOnThePort) {
  // A script that only imports the fake engine, so the process behaves like an engine while its
  // script is real.mjs and not server.mjs. Writing the address as JSON gives it valid quotes and
  // escapes for the import line.
  test::write_text(folder.sidecar_dir() / "real.mjs",
                   "import " + Json("file://" + fake_engine_script().string()).dump() + ";\n");
  auto leftover_on = [&](std::uint16_t listen_on) {
    platform::SpawnOptions options;
    options.program = *node_on_path();
    options.args = {(folder.sidecar_dir() / "real.mjs").string()};
    options.working_dir = folder.sidecar_dir();
    options.env = {{"RERIZIV_HOST", "127.0.0.1"}, {"RERIZIV_PORT", std::to_string(listen_on)}};
    auto child = platform::spawn(options);
    EXPECT_TRUE(child);
    return child ? std::move(*child) : nullptr;
  };
  // Both processes run the same script from the same folder, so the port they listen on is the
  // only difference that can decide.
  auto on_the_port = leftover_on(port);
  auto elsewhere = leftover_on(free_port());
  ASSERT_TRUE(on_the_port && elsewhere);
  // Both must be listening before the sweep, since a leftover that has not opened the port yet
  // would be passed over.
  ASSERT_TRUE(folder.listening(on_the_port->pid()));
  ASSERT_TRUE(folder.listening(elsewhere->pid()));

  make()->kill_stale_sidecars();
  std::optional<int> ended;
  // A failed wait is treated like a process that is still running, so polling goes on until an
  // exit status arrives or five seconds are over.
  ASSERT_TRUE(eventually([&] { return (ended = on_the_port->try_wait().value_or(std::nullopt)).has_value(); }, 5s))
      << "the leftover on the port lives on";
  EXPECT_EQ(ended, 128 + SIGKILL);
  const auto running = elsewhere->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(*running) << "a script of the folder that does not hold the port was ended";
  // Catches a kill that was sent but has not taken effect yet, which the check on the exit status
  // could miss.
  EXPECT_FALSE(ended_or_ending(elsewhere->pid())) << "a script of the folder that does not hold the port was ended";
  (void)elsewhere->kill();
  (void)elsewhere->wait();
}

}  // namespace
}  // namespace qs::sidecar
