// The remembered holders of a listening socket, with real sockets and
// processes: a process handed the listener after the first walk, or started
// since, is still found.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "socket_owners/socket_holders_linux.hpp"
#include "support/files.hpp"

namespace qs::socket_owners {
namespace {

std::uint64_t inode_of(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? status.st_ino : 0;
}

// A listening socket on a loopback port the kernel picks.
int listen_on_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) return -1;
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
  return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? fd : -1;
}

// A process started before the listener exists: it waits to be handed a
// listening socket, accepts one connection on it, sends back the accepted
// end's inode, and waits to be ended.
class Taker {
 public:
  Taker() {
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel_);
    pid_ = ::fork();
    if (pid_ == 0) {
      char byte = 0;
      char control[CMSG_SPACE(sizeof(int))] = {};
      iovec data{&byte, 1};
      msghdr message{.msg_iov = &data, .msg_iovlen = 1, .msg_control = control, .msg_controllen = sizeof control};
      if (::recvmsg(channel_[1], &message, 0) != 1) ::_exit(1);
      int listener = -1;
      std::memcpy(&listener, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof listener);
      const int accepted = ::accept(listener, nullptr, nullptr);
      struct stat status {};
      ::fstat(accepted, &status);
      const std::uint64_t inode = status.st_ino;
      (void)::write(channel_[1], &inode, sizeof inode);
      for (;;) ::pause();
    }
  }
  ~Taker() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(channel_[0]);
    ::close(channel_[1]);
  }
  pid_t pid() const { return pid_; }

  void hand(int listener) {
    char byte = 1;
    char control[CMSG_SPACE(sizeof(int))] = {};
    iovec data{&byte, 1};
    msghdr message{.msg_iov = &data, .msg_iovlen = 1, .msg_control = control, .msg_controllen = sizeof control};
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &listener, sizeof listener);
    ASSERT_EQ(::sendmsg(channel_[0], &message, 0), 1);
  }
  std::uint64_t accepted_inode() {
    std::uint64_t inode = 0;
    return ::read(channel_[0], &inode, sizeof inode) == sizeof inode ? inode : 0;
  }

 private:
  int channel_[2] = {-1, -1};
  pid_t pid_ = -1;
};

const auto kUs = static_cast<std::uint32_t>(::getpid());

// One process's sockets, as the engine's start-up sweep asks for them: a
// process forked while this one listens holds the listener but not a
// connection made after it, and nothing once it has gone.
TEST(SocketsHeld, AreTheAskedSocketsThatProcessHolds) {
  std::uint16_t port = 0;
  const int listener = listen_on_loopback(port);
  ASSERT_GE(listener, 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  const int client = connect_to(port);
  ASSERT_GE(client, 0);
  const std::set<std::uint64_t> asked = {inode_of(listener), inode_of(client)};
  EXPECT_EQ(sockets_held(static_cast<std::uint32_t>(::getpid()), asked), asked);
  EXPECT_EQ(sockets_held(static_cast<std::uint32_t>(child), asked), std::set<std::uint64_t>{inode_of(listener)});
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(sockets_held(static_cast<std::uint32_t>(child), asked).empty());
  ::close(client);
  ::close(listener);
}

TEST(SocketHolders, AProcessHandedTheListenerIsFoundOnTheFirstConnectionItTakes) {
  Taker taker;
  std::uint16_t port = 0;
  const int listener = listen_on_loopback(port);
  ASSERT_GE(listener, 0);
  const std::set<std::uint64_t> listeners{inode_of(listener)};
  SocketHolders holders;

  // The first look walks every process: the listener is ours alone.
  const int client = connect_to(port);
  const int accepted = ::accept(listener, nullptr, nullptr);
  const auto first = holders.find({inode_of(accepted), *listeners.begin()}, listeners, {});
  ASSERT_TRUE(first && first->contains(inode_of(accepted)));
  EXPECT_EQ(first->at(inode_of(accepted)), std::set<std::uint32_t>{kUs});
  EXPECT_EQ(first->at(*listeners.begin()), std::set<std::uint32_t>{kUs});

  // Another process that was already running gets the listener and takes
  // the next connection: it is found although it was no holder before.
  taker.hand(listener);
  const int second_client = connect_to(port);
  const auto taken = taker.accepted_inode();
  ASSERT_NE(taken, 0u);
  const auto second = holders.find({taken, *listeners.begin()}, listeners, {});
  ASSERT_TRUE(second && second->contains(taken));
  EXPECT_EQ(second->at(taken), std::set<std::uint32_t>{static_cast<std::uint32_t>(taker.pid())});
  EXPECT_EQ(second->at(*listeners.begin()), (std::set<std::uint32_t>{kUs, static_cast<std::uint32_t>(taker.pid())}));
  for (const int fd : {client, accepted, second_client, listener}) ::close(fd);
}

TEST(SocketHolders, AProcessStartedSinceTheFirstWalkIsReadWhole) {
  std::uint16_t port = 0;
  const int listener = listen_on_loopback(port);
  ASSERT_GE(listener, 0);
  const std::uint64_t listening = inode_of(listener);
  SocketHolders holders;
  const auto first = holders.find({listening}, {listening}, {});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->at(listening), std::set<std::uint32_t>{kUs});

  // A child holds the listener from its start.
  const pid_t child = ::fork();
  if (child == 0) {
    for (;;) ::pause();
  }
  const auto later = holders.find({listening}, {listening}, {});
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(later && later->contains(listening));
  EXPECT_EQ(later->at(listening), (std::set<std::uint32_t>{kUs, static_cast<std::uint32_t>(child)}));
  ::close(listener);
}

// --- on a /proc of the test's own making

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The kernel's files for a few processes: when each started, and the
// sockets its descriptors name.
class FakeProc {
 public:
  const fs::path& root() const { return folder_.path(); }

  void process(std::uint32_t pid, std::uint64_t start_ticks, const std::vector<std::uint64_t>& sockets) {
    const auto folder = root() / std::to_string(pid);
    fs::remove_all(folder);
    fs::create_directories(folder / "fd");
    test::write_text(folder / "stat", fmt::format("{} (proc) S 1 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 {} 1000 10\n",
                                                  pid, start_ticks));
    fs::create_symlink("/dev/null", folder / "fd" / "0");
    int fd = 3;
    for (const auto inode : sockets) fs::create_symlink(fmt::format("socket:[{}]", inode), folder / "fd" / std::to_string(fd++));
  }

 private:
  test::TempFolder folder_{"qs-holders-proc"};
};

constexpr std::uint64_t kListener = 5000;

class RememberedHolders : public ::testing::Test {
 protected:
  std::set<std::uint32_t> listener_holders() {
    const auto found = holders_.find({kListener}, {kListener}, {.proc_root = proc_.root()});
    if (!found || !found->contains(kListener)) return {};
    return found->at(kListener);
  }

  FakeProc proc_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  SocketHolders holders_{std::chrono::minutes(10), clock_};
};

// The listener's holder ended after handing it to another process, and a
// new process got its id: only a walk finds who holds it now.
TEST_F(RememberedHolders, AHolderWhoseIdANewProcessTookIsLookedForEverywhere) {
  proc_.process(100, 1000, {kListener});
  proc_.process(200, 2000, {});
  EXPECT_EQ(listener_holders(), std::set<std::uint32_t>{100});

  proc_.process(200, 2000, {kListener});
  proc_.process(100, 3000, {});
  EXPECT_EQ(listener_holders(), std::set<std::uint32_t>{200});
}

// A process that was already running and is handed the listener later, and
// takes none of our connections, is found by the walk that the ten minutes
// bring, not before.
TEST_F(RememberedHolders, AProcessHandedTheListenerLaterIsFoundByTheWalkEveryTenMinutes) {
  proc_.process(100, 1000, {kListener});
  proc_.process(200, 2000, {});
  EXPECT_EQ(listener_holders(), std::set<std::uint32_t>{100});

  proc_.process(200, 2000, {kListener});
  EXPECT_EQ(listener_holders(), std::set<std::uint32_t>{100}) << "remembered";
  clock_->advance(10min - 1ns);
  EXPECT_EQ(listener_holders(), std::set<std::uint32_t>{100}) << "remembered";
  clock_->advance(1ns);
  EXPECT_EQ(listener_holders(), (std::set<std::uint32_t>{100, 200}));
}

}  // namespace
}  // namespace qs::socket_owners
