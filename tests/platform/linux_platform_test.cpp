// The Linux stand-in: a fake "ChatGPT" on PATH started and ended for real,
// processes from /proc, the 0600 key file, the autostart entry and node.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <thread>

#include "core/log.hpp"
#include "core/unique_fd.hpp"
#include "platform/linux/chatgpt_executable.hpp"
#include "platform/linux/executable_watch.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/session_end.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/this_program.hpp"
#include "support/waiting.hpp"

extern char** environ;

namespace qs::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::read_text;
using test::ScopedEnvironment;
using test::TempFolder;
using test::write_text;

constexpr auto kExecutable = fs::perms::owner_all;
constexpr auto kPrivate = fs::perms::owner_read | fs::perms::owner_write;

// A child of the test; killed and reaped if it still runs at the end.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    std::vector<char*> raw;
    for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    if (posix_spawn(&pid_, raw[0], nullptr, nullptr, raw.data(), environ) != 0) pid_ = 0;
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The wait status once it ended within the time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    for (auto waited = 0ms; !status_ && waited <= timeout; waited += 20ms) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
      else std::this_thread::sleep_for(20ms);
    }
    return status_;
  }

 private:
  pid_t pid_ = 0;
  std::optional<int> status_;
};

// Gone, or a zombie nobody has reaped yet.
bool process_ended(pid_t pid) {
  const auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const auto state = stat.substr(stat.rfind(')') + 2, 1);
  return state == "Z" || state == "X";
}

fs::path probe_path() { return test::executable_folder() / "qs_platform_probe"; }

// "ChatGPT" on PATH: a shell script (so its name is the process name) that
// records its arguments and the process id of a child it waits for.
class FakeChatGpt : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(bin_.path() / "ChatGPT",
               "#!/bin/sh\n"
               "here=$(dirname \"$0\")\n"
               "printf '%s\\n' \"$@\" > \"$here/ChatGPT.args\"\n"
               "[ -e \"$here/exit-at-once\" ] && exit 1\n"
               "sleep 60 >/dev/null 2>&1 &\n"
               "echo $! > \"$here/ChatGPT.child\"\n"
               "wait\n",
               kExecutable);
  }
  // Whatever a failed test left running; only this test's own processes.
  void TearDown() override {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const auto command_line = read_text(entry.path() / "cmdline");
      if (command_line.find(bin_.path().string()) != std::string::npos)
        kill(std::atoi(entry.path().filename().c_str()), SIGKILL);
    }
  }

  std::unique_ptr<LinuxPlatform> make_platform() {
    return std::make_unique<LinuxPlatform>(LinuxPlatformOptions{.clock = clock_});
  }

  TempFolder bin_{"qs-fake-chatgpt"};
  ScopedEnvironment path_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  test::LogCapture log_{log::platform_linux()};
};

TEST_F(FakeChatGpt, IsLaunchedWithTheDebuggingPortAndClosedWithItsChildren) {
  auto platform = make_platform();
  EXPECT_TRUE(platform->chatgpt_installed());
  ASSERT_FALSE(platform->chatgpt_running());

  const auto launched = platform->launch_chatgpt(9222);
  ASSERT_TRUE(launched) << launched.error().message;
  EXPECT_TRUE(platform->chatgpt_running());
  // The script writes its child's id right after starting it.
  test::eventually([&] { return !read_text(bin_.path() / "ChatGPT.child").empty(); }, 5s);
  const pid_t child = std::atoi(read_text(bin_.path() / "ChatGPT.child").c_str());
  ASSERT_GT(child, 0);
  EXPECT_EQ(read_text(bin_.path() / "ChatGPT.args"), "--remote-debugging-port=9222\n");

  platform->close_chatgpt();
  EXPECT_TRUE(log_.contains("info closing ChatGPT"));
  EXPECT_FALSE(platform->chatgpt_running());
  // The child got its signal with its parent; under the manual clock the
  // close returns the moment the parent is gone, a moment before the child.
  EXPECT_TRUE(test::eventually([&] { return process_ended(child); }, 2s)) << "the child outlived ChatGPT";
}

// A program that merely carries ChatGPT's name, started from another folder,
// is neither seen running nor closed: only processes of the executable on
// PATH are ChatGPT.
TEST_F(FakeChatGpt, IsTheProcessOfThatExecutableNotOfThatName) {
  const auto elsewhere = bin_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::copy_file(bin_.path() / "ChatGPT", elsewhere / "ChatGPT");
  Child imitator({(elsewhere / "ChatGPT").string()});
  test::eventually([&] { return !read_text(elsewhere / "ChatGPT.child").empty(); }, 5s);
  ASSERT_EQ(read_text("/proc/" + std::to_string(imitator.pid()) + "/comm"), "ChatGPT\n") << "it carries the name";
  auto platform = make_platform();
  EXPECT_FALSE(platform->is_chatgpt_process(static_cast<std::uint32_t>(imitator.pid())));
  EXPECT_FALSE(platform->chatgpt_running());

  Child chatgpt({(bin_.path() / "ChatGPT").string()});
  test::eventually([&] { return !read_text(bin_.path() / "ChatGPT.child").empty(); }, 5s);
  EXPECT_TRUE(platform->is_chatgpt_process(static_cast<std::uint32_t>(chatgpt.pid())));
  EXPECT_TRUE(platform->chatgpt_running());

  platform->close_chatgpt();
  EXPECT_FALSE(platform->chatgpt_running());
  EXPECT_TRUE(chatgpt.wait(10s));
  EXPECT_FALSE(process_ended(imitator.pid())) << "the imitator is not closed";
  EXPECT_FALSE(platform->is_chatgpt_process(static_cast<std::uint32_t>(chatgpt.pid()))) << "gone";
}

TEST(ScriptInterpreter, IsTheProgramTheFirstLineNames) {
  TempFolder folder("qs-script");
  const auto sh = fs::canonical("/bin/sh");
  const struct {
    const char* first_line;
    std::optional<fs::path> interpreter;
  } cases[] = {
      {"#!/bin/sh\n", sh},
      {"#! /bin/sh -e\n", sh},
      {"#!/usr/bin/env sh\n", sh},
      {"#!/usr/bin/env -i sh\n", sh},
      {"#!/nonexistent/interpreter\n", std::nullopt},
      {"echo no interpreter\n", std::nullopt},
      {"", std::nullopt},
  };
  ScopedEnvironment path("PATH", "/usr/bin:/bin");
  for (const auto& c : cases) {
    write_text(folder.path() / "ChatGPT", c.first_line, kExecutable);
    EXPECT_EQ(script_interpreter(folder.path() / "ChatGPT"), c.interpreter) << c.first_line;
  }
}

// Its first line is kept for one version of the file only: a script written
// anew in place, or replaced by another file, is read again.
TEST_F(FakeChatGpt, ItsInterpreterIsReadAgainOnceTheScriptChanges) {
  const auto chatgpt = bin_.path() / "ChatGPT";
  const auto interpreter = [] {
    const auto found = installed_chatgpt();
    return found ? found->interpreter : std::nullopt;
  };
  // Written twice within one tick of the file clock, a file would keep its
  // times: each version is dated a second after the one before.
  const auto dated_after = [&](const timespec& before) {
    const timespec times[2] = {{0, UTIME_OMIT}, {before.tv_sec + 1, before.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, chatgpt.c_str(), times, 0), 0);
  };
  const auto modified = [&] {
    struct stat status {};
    ::stat(chatgpt.c_str(), &status);
    return status.st_mtim;
  };
  const auto sh = fs::canonical("/bin/sh");
  const auto bash = fs::canonical("/bin/bash");
  ASSERT_NE(sh, bash);
  EXPECT_EQ(interpreter(), sh);

  auto before = modified();
  write_text(chatgpt, "#!/bin/bash\nsleep 60\n", kExecutable);
  dated_after(before);
  EXPECT_EQ(interpreter(), bash) << "written anew in place";

  before = modified();
  const auto update = bin_.path() / "ChatGPT.new";
  write_text(update, "#!/bin/sh\nsleep 60\n", kExecutable);
  fs::rename(update, chatgpt);
  dated_after(before);
  EXPECT_EQ(interpreter(), sh) << "replaced by another file";
}

TEST_F(FakeChatGpt, ThatCannotStartIsReportedWithTheSystemText) {
  write_text(bin_.path() / "ChatGPT", "#!/nonexistent/interpreter\n", kExecutable);
  auto platform = make_platform();
  ASSERT_TRUE(platform->chatgpt_installed());

  const auto launched = platform->launch_chatgpt(9222);
  ASSERT_FALSE(launched);
  EXPECT_FALSE(launched.error().message.empty());
  const auto target = (bin_.path() / "ChatGPT").string();
  EXPECT_TRUE(log_.contains("warning launch " + target + " failed: " + launched.error().message)) << log_.text();

  fs::remove(bin_.path() / "ChatGPT");
  EXPECT_FALSE(platform->chatgpt_installed()) << "a failed launch forgets the installed answer";
}

TEST_F(FakeChatGpt, MissingFromPathIsNotInstalledAndCannotLaunch) {
  auto platform = make_platform();
  EXPECT_TRUE(platform->chatgpt_installed());
  fs::remove(bin_.path() / "ChatGPT");
  EXPECT_TRUE(platform->chatgpt_installed()) << "the answer is kept for 30 seconds";

  const auto launched = platform->launch_chatgpt(9222);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().message, "ChatGPT not found on PATH");
  EXPECT_FALSE(platform->chatgpt_installed()) << "a failed launch forgets the answer";

  write_text(bin_.path() / "ChatGPT", "#!/bin/sh\n", kExecutable);
  clock_->advance(30s - 1ns);
  EXPECT_FALSE(platform->chatgpt_installed());
  clock_->advance(1ns);
  EXPECT_TRUE(platform->chatgpt_installed());
}

TEST_F(FakeChatGpt, AnInstallerStopsBothLaunchAndClose) {
  fs::copy_file("/bin/sleep", bin_.path() / "chatgpt-updater");
  Child installer({(bin_.path() / "chatgpt-updater").string(), "60"});
  ASSERT_GT(installer.pid(), 0);
  auto platform = make_platform();
  test::eventually([&] { return platform->installer_running(); }, 5s);
  ASSERT_TRUE(platform->installer_running());

  const auto launched = platform->launch_chatgpt(9222);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().message, "a ChatGPT install is running");
  platform->close_chatgpt();
  EXPECT_TRUE(log_.contains("info ChatGPT installer is running - not closing ChatGPT"));
  EXPECT_FALSE(fs::exists(bin_.path() / "ChatGPT.args"));
}

// Asked before and while it starts: a shell that becomes the installer a
// moment later, in the same process, is seen once it has.
TEST_F(FakeChatGpt, AnInstallerAShellBecomesIsSeen) {
  fs::copy_file("/bin/sleep", bin_.path() / "chatgpt-updater");
  auto platform = make_platform();
  EXPECT_FALSE(platform->installer_running());
  const auto updater = (bin_.path() / "chatgpt-updater").string();
  Child shell({"/bin/sh", "-c", "sleep 0.5; exec '" + updater + "' 60"});
  ASSERT_GT(shell.pid(), 0);
  EXPECT_FALSE(platform->installer_running());
  EXPECT_TRUE(test::eventually([&] { return platform->installer_running(); }, 5s));
  kill(shell.pid(), SIGKILL);
  EXPECT_TRUE(shell.wait(5s).has_value());
  EXPECT_FALSE(platform->installer_running());
}

// A launcher that runs ChatGPT in its own process only once it is more than
// 2 s old, long after its program was read as a shell's. Its exec opens
// ChatGPT's file (the platform's watch tells it) before the process shows
// that it runs it: the looks made as soon as the file is opened fall in
// between. The first look once the exec is done sees ChatGPT, as does the
// quit's look, not a minute later.
TEST_F(FakeChatGpt, ALateExecIsSeenOnTheNextLook) {
  const auto chatgpt = bin_.path() / "ChatGPT";
  fs::remove(chatgpt);
  fs::copy_file("/bin/sleep", chatgpt);  // a program of its own, unlike the launcher's shell
  auto platform = make_platform();
  EXPECT_FALSE(platform->chatgpt_running());
  // The test's own watch on the file, set after the platform has read it.
  const UniqueFd opens(::inotify_init1(IN_CLOEXEC));
  ASSERT_TRUE(opens);
  ASSERT_GE(::inotify_add_watch(opens.get(), chatgpt.c_str(), IN_OPEN), 0);

  Child launcher({"/bin/sh", "-c", "sleep 2.5; exec '" + chatgpt.string() + "' 60"});
  ASSERT_GT(launcher.pid(), 0);
  EXPECT_FALSE(platform->chatgpt_running()) << "a young shell";
  pollfd exec_opens{.fd = opens.get(), .events = POLLIN, .revents = 0};
  ASSERT_EQ(::poll(&exec_opens, 1, 60'000), 1) << "the launcher's exec opens ChatGPT's file";

  const auto runs_chatgpt_now = [&] {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(launcher.pid()) + "/exe", error) == chatgpt;
  };
  // Looks at once, while the exec may still be under way, and on until it is done.
  while (!runs_chatgpt_now() && !process_ended(launcher.pid())) (void)platform->chatgpt_running();
  ASSERT_TRUE(runs_chatgpt_now());
  EXPECT_TRUE(platform->chatgpt_running()) << "the first look after the exec";
  EXPECT_TRUE(platform->chatgpt_running_now());
}

// The watch on ChatGPT's file tells a start of it, or a new file in its
// place, and never our own looks at it, which every pass makes.
TEST_F(FakeChatGpt, ItsWatchTellsStartsAndReplacementsNotOurOwnLooks) {
  const auto chatgpt = bin_.path() / "ChatGPT";
  // Its first line is read once for each version of the file.
  ASSERT_TRUE(installed_chatgpt());
  ExecutableWatch watch;
  EXPECT_TRUE(watch.opened_since_last_look(chatgpt)) << "what happened before the watch is unknown";
  EXPECT_FALSE(watch.opened_since_last_look(chatgpt));

  auto platform = make_platform();
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_FALSE(platform->chatgpt_running());
    EXPECT_FALSE(platform->is_chatgpt_process(static_cast<std::uint32_t>(getpid())));
    ASSERT_TRUE(installed_chatgpt());
    EXPECT_FALSE(watch.opened_since_last_look(chatgpt)) << "pass " << pass;
  }

  Child started({chatgpt.string()});
  ASSERT_GT(started.pid(), 0);
  EXPECT_TRUE(watch.opened_since_last_look(chatgpt)) << "started";

  const auto update = bin_.path() / "ChatGPT.new";
  fs::copy_file(chatgpt, update);
  fs::rename(update, chatgpt);
  EXPECT_TRUE(watch.opened_since_last_look(chatgpt)) << "replaced";
  EXPECT_FALSE(watch.opened_since_last_look(chatgpt));
}

TEST_F(FakeChatGpt, KillAndExitEndsChatGptAndTheProgramWithZero) {
  Child chatgpt({(bin_.path() / "ChatGPT").string()});
  // Running, with its child started.
  test::eventually([&] { return !read_text(bin_.path() / "ChatGPT.child").empty(); }, 5s);
  const pid_t child = std::atoi(read_text(bin_.path() / "ChatGPT.child").c_str());
  ASSERT_GT(child, 0);
  Child probe({probe_path().string(), "kill-chatgpt-and-exit"});
  const auto status = probe.wait(60s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  const auto ended = chatgpt.wait(30s);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFSIGNALED(*ended) && WTERMSIG(*ended) == SIGKILL);
  test::eventually([&] { return process_ended(child); }, 5s);
  EXPECT_TRUE(process_ended(child));
}

class LinuxStorageKey : public ::testing::Test {
 protected:
  fs::path key_file() const { return data_folder_ / "storage.key"; }

  TempFolder root_{"qs-storage-key"};
  fs::path data_folder_ = root_.path() / "config" / "com.halvorind.quillshade.desktop";
  LinuxPlatform platform_;
};

TEST_F(LinuxStorageKey, FirstCallCreatesAPrivateFileThatLaterCallsReadBack) {
  const auto created = platform_.storage_key(data_folder_);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(std::distance(fs::directory_iterator(data_folder_), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::status(key_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_text(key_file()), std::string(created->begin(), created->end()));
  EXPECT_NE(*created, StorageKey{});

  const auto again = platform_.storage_key_interactive(data_folder_);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *created);
}

TEST_F(LinuxStorageKey, NewKeysComeFromTheRandomSource) {
  LinuxPlatform counting({.random = [](std::span<std::uint8_t> bytes) -> Result<> {
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
    return ok();
  }});
  StorageKey expected{};
  std::iota(expected.begin(), expected.end(), std::uint8_t{1});
  EXPECT_EQ(counting.storage_key(data_folder_), expected);

  LinuxPlatform broken({.random = [](std::span<std::uint8_t>) -> Result<> { return fail("no randomness"); }});
  const auto failed = broken.storage_key(root_.path() / "other");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no randomness");
  EXPECT_FALSE(fs::exists(root_.path() / "other"));
}

TEST_F(LinuxStorageKey, BadFilesAreReportedAndLeftUntouched) {
  const struct {
    std::string content;
    std::string error;
  } cases[] = {
      {std::string(31, 'k'), "storage.key holds 31 bytes, expected 32"},
      {std::string(33, 'k'), "storage.key holds 33 bytes, expected 32"},
      {"", "storage.key holds 0 bytes, expected 32"},
  };
  for (const auto& c : cases) {
    write_text(key_file(), c.content, kPrivate);
    const auto key = platform_.storage_key(data_folder_);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message, c.error);
    EXPECT_EQ(read_text(key_file()), c.content);
  }
}

TEST_F(LinuxStorageKey, FolderProblemsGiveTheSystemText) {
  fs::create_directories(key_file());
  const auto unreadable = platform_.storage_key(data_folder_);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message, "storage.key unreadable: Is a directory");

  write_text(root_.path() / "blocker", "a file where a folder should be", kPrivate);
  const auto blocked = platform_.storage_key(root_.path() / "blocker" / "data");
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().message.empty());
  EXPECT_FALSE(blocked.error().message.starts_with("storage.key")) << blocked.error().message;
}

TEST(LinuxAutostart, EntryStartsTheQuotedExecutableInTheBackground) {
  TempFolder root("qs-autostart");
  const auto folder = root.path() / "Quill Shade $Probe 100%";
  fs::create_directories(folder);
  const auto probe = folder / "qs_platform_probe";
  fs::copy_file(probe_path(), probe);
  const auto autostart = root.path() / "autostart";

  for (int round = 0; round < 2; ++round) {
    Child on({probe.string(), "launch-at-login", "on", autostart.string()});
    const auto status = on.wait(60s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  }
  const auto entry = autostart / "quillshade-desktop.desktop";
  EXPECT_EQ(read_text(entry), "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Quillshade Desktop\n"
                              "Exec=\"" + folder.string().substr(0, folder.string().find('$')) +
                                  "\\\\$Probe 100%%/qs_platform_probe\" --background\n"
                              "X-GNOME-Autostart-enabled=true\n");

  test::LogCapture log(log::platform_linux());
  LinuxPlatform platform({.autostart_folder = autostart});
  EXPECT_TRUE(platform.launch_at_login_supported());
  platform.apply_launch_at_login(false);
  EXPECT_FALSE(fs::exists(entry));
  platform.apply_launch_at_login(false);
  EXPECT_EQ(log.text(), "");
}

TEST(LinuxNode, BundledRuntimeComesBeforePath) {
  TempFolder root("qs-node");
  const auto bundled = root.path() / "sidecar" / "runtime" / "node";
  const auto on_path = root.path() / "bin" / "node";
  write_text(on_path, "#!/bin/sh\n", kExecutable);
  write_text(root.path() / "plain" / "node", "not executable", kPrivate);
  ScopedEnvironment path("PATH", (root.path() / "plain").string() + "::" + (root.path() / "bin").string());

  LinuxPlatform platform({.engine_folder = root.path() / "sidecar"});
  EXPECT_EQ(platform.node_executable(), on_path);
  write_text(bundled, "#!/bin/sh\n", kExecutable);
  EXPECT_EQ(platform.node_executable(), bundled);

  ScopedEnvironment no_path("PATH", std::nullopt);
  EXPECT_EQ(LinuxPlatform().node_executable(), std::nullopt);
}

TEST(LinuxStandIn, HasNoAccessibilityStepAndNoSessionHook) {
  LinuxPlatform platform;
  platform.request_accessibility();
  EXPECT_FALSE(platform.needs_accessibility());
  int not_a_window = 0;
  EXPECT_FALSE(install_session_end_hook(&not_a_window));
}

}  // namespace
}  // namespace qs::platform
