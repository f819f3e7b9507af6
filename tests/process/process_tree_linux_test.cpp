// A child started as a tree of its own, against real shells and sleeps: who
// belongs to it, and that ending it and waiting for it take in every process
// it started, also those that left its group or lost their parent.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "platform/linux/process_tree.hpp"
#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/waiting.hpp"

namespace qs::platform {
namespace {

using namespace std::chrono_literals;
using test::TempFolder;

bool running(pid_t pid) {
  const auto stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

pid_t parent_of(pid_t pid) {
  const auto stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return 0;
  return static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
}

struct Started {
  std::unique_ptr<ChildProcess> child;
  std::map<std::string, pid_t> pids;  // by role
};

// A shell that starts, and writes the ids of: a sleep in its group, a sleep
// in a session of its own (its parent chain still reaches the shell), and a
// sleep whose parent ended at once (handed to init, still in the group).
Started tree_of_sleeps(const TempFolder& folder, bool own_tree, bool shell_stays) {
  const auto file = [&](const char* name) { return (folder.path() / name).string(); };
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c",
                  "sleep 300 & echo $! > " + file("grouped") + "; setsid sleep 300 & echo $! > " + file("left") +
                      "; (sleep 300 & echo $! > " + file("orphan") + ") ; " + (shell_stays ? "wait" : "exit 0")};
  options.own_tree = own_tree;
  auto child = spawn(options);
  EXPECT_TRUE(child) << (child ? "" : child.error().message);
  Started started{child ? std::move(*child) : nullptr, {}};
  for (const char* role : {"grouped", "left", "orphan"}) {
    std::string text;
    EXPECT_TRUE(test::eventually([&] { return !(text = test::read_text(file(role))).empty() && text.back() == '\n'; }))
        << role;
    started.pids[role] = std::stoi(text);
  }
  return started;
}

SpawnOptions lone_sleep() {
  SpawnOptions options;
  options.program = "/bin/sleep";
  options.args = {"300"};
  return options;
}

TEST(ProcessTree, TheTreeIsTheChildAndEveryProcessDescendedFromIt) {
  TempFolder folder;
  auto outsider = spawn(lone_sleep());
  ASSERT_TRUE(outsider);
  auto [child, pids] = tree_of_sleeps(folder, /*own_tree=*/true, /*shell_stays=*/true);
  ASSERT_TRUE(child);

  EXPECT_TRUE(child->in_tree(child->pid()));
  for (const auto& [role, pid] : pids) EXPECT_TRUE(child->in_tree(static_cast<std::uint32_t>(pid))) << role;
  EXPECT_FALSE(child->in_tree((*outsider)->pid())) << "started before, from elsewhere";
  EXPECT_FALSE(child->in_tree(static_cast<std::uint32_t>(::getpid()))) << "the parent is no descendant";
  EXPECT_FALSE(child->in_tree(1u));

  ASSERT_TRUE(child->kill_tree());
  EXPECT_TRUE(child->wait_tree(5s));
  for (const auto& [role, pid] : pids) EXPECT_FALSE(running(pid)) << role << " outlived the tree";
  EXPECT_TRUE(running(static_cast<pid_t>((*outsider)->pid()))) << "a process outside the tree was ended";
  (void)(*outsider)->kill();
  (void)(*outsider)->wait();
}

// The wait covers the tree: a child that has ended is not enough while what
// it started runs on.
TEST(ProcessTree, TheWaitLastsUntilNoProcessOfTheTreeIsLeft) {
  TempFolder folder;
  auto [child, pids] = tree_of_sleeps(folder, /*own_tree=*/true, /*shell_stays=*/false);
  ASSERT_TRUE(child);
  // One that left the group and lost its parent is out of reach; the others stay in the group.
  ::kill(pids["left"], SIGKILL);
  pids.erase("left");
  ASSERT_TRUE(test::eventually([&] { return child->try_wait().value_or(std::nullopt).has_value(); }));
  EXPECT_FALSE(child->wait_tree(300ms)) << "the shell ended, its sleeps run on";
  for (const auto& [role, pid] : pids) EXPECT_TRUE(running(pid)) << role;

  ASSERT_TRUE(child->kill_tree()) << "after the shell was reaped, by its group and chain";
  EXPECT_TRUE(child->wait_tree(5s));
  for (const auto& [role, pid] : pids) EXPECT_FALSE(running(pid)) << role << " outlived the tree";
  EXPECT_FALSE(child->in_tree(static_cast<std::uint32_t>(child->pid()))) << "a reaped child's id is no longer its own";
}

// Without a tree of its own the child is a tree of one, as before.
TEST(ProcessTree, WithoutItsOwnTreeTheChildIsATreeOfOne) {
  TempFolder folder;
  auto [child, pids] = tree_of_sleeps(folder, /*own_tree=*/false, /*shell_stays=*/true);
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->in_tree(child->pid()));
  for (const auto& [role, pid] : pids) EXPECT_FALSE(child->in_tree(static_cast<std::uint32_t>(pid))) << role;
  ASSERT_TRUE(child->kill_tree());
  EXPECT_TRUE(child->wait_tree(5s));
  for (const auto& [role, pid] : pids) {
    EXPECT_TRUE(running(pid)) << role;
    ::kill(pid, SIGKILL);
  }
}

// A process the tree started that ended and waits to be reaped by a parent
// outside the tree runs nothing: the wait does not last its whole limit for
// it. This test takes in the tree's orphans (a subreaper) and reaps them only
// after the wait.
TEST(ProcessTree, AnEndedProcessNotYetReapedIsNoLongerPartOfTheTree) {
  TempFolder folder;
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "(sleep 300 & echo $! > " + (folder.path() / "orphan").string() + ") ; exec sleep 300"};
  options.own_tree = true;
  auto child = spawn(options);
  ASSERT_TRUE(child);
  std::string text;
  ASSERT_TRUE(test::eventually([&] {
    return !(text = test::read_text(folder.path() / "orphan")).empty() && text.back() == '\n';
  }));
  const pid_t orphan = std::stoi(text);
  ASSERT_TRUE(test::eventually([&] { return parent_of(orphan) == ::getpid(); })) << "taken in when its parent ended";
  ASSERT_EQ(::getpgid(orphan), static_cast<pid_t>((*child)->pid())) << "still in the tree's group";

  ASSERT_TRUE((*child)->kill_tree());
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(orphan), &info, WEXITED | WNOWAIT), 0) << "ended, left unreaped";
  EXPECT_TRUE((*child)->wait_tree(20s)) << "the wait counted a process that had ended";

  ::waitpid(orphan, nullptr, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Made-up process files, for process ids the system would hand out again.
class MadeUpProc {
 public:
  const std::filesystem::path& root() const { return folder_.path(); }
  void process(pid_t pid, pid_t parent, pid_t group, std::uint64_t start_ticks, char state = 'S') {
    test::write_text(root() / std::to_string(pid) / "stat",
                     fmt::format("{} (node) {} {} {} {} 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 {} 1000 10\n", pid,
                                 state, parent, group, group, start_ticks));
  }

 private:
  TempFolder folder_{"qs-made-up-proc"};
};

// The tree's root was reaped and its id handed to a later process: what
// that one starts is not the tree's, though its chain of parents reaches the
// id. The group still counts, as it does for a kill after the reap.
TEST(ProcessTree, AProcessGivenTheIdOfAReapedRootIsNotTheRoot) {
  MadeUpProc proc;
  const TreeRoot root{500, 1000};
  proc.process(500, 1, 500, 1000);
  proc.process(501, 500, 501, 1100);  // the root's child, in a group of its own
  proc.process(502, 1, 500, 1200);    // an orphan still in the root's group
  const auto members = [&] {
    auto found = process_tree_members(root, proc.root());
    std::sort(found.begin(), found.end());
    return found;
  };
  EXPECT_EQ(members(), (std::vector<pid_t>{501, 502}));
  EXPECT_TRUE(in_process_tree(root, 501, proc.root()));

  proc.process(500, 1, 900, 2000);     // another program under the root's id, started later
  proc.process(501, 500, 501, 2100);  // and a child of that one
  EXPECT_EQ(members(), (std::vector<pid_t>{502}));
  EXPECT_FALSE(in_process_tree(root, 501, proc.root()));
  EXPECT_FALSE(in_process_tree(root, 500, proc.root()));
}

}  // namespace
}  // namespace qs::platform
