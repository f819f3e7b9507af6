// A child started as a tree of its own, against real shells and sleeps: who
// belongs to it, and that ending it and waiting for it take in every process
// it started, also those that left its group or lost their parent.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>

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

}  // namespace
}  // namespace qs::platform
