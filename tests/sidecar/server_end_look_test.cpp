// The health read's cheap look at who holds the engine port's listeners: a
// real listening socket of this test, and made-up processes whose open files
// name it, so the look can be caught opening a whole fd folder.
#include "sidecar/server_end.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>

#include <cstring>
#include <string>
#include <utility>

#include "core/unique_fd.hpp"
#include "socket_owners/socket_diag_linux.hpp"
#include "support/files.hpp"
#include "support/opened_folders.hpp"

namespace qs::sidecar {
namespace {

namespace fs = std::filesystem;

// A listener on 127.0.0.1, sharing its port when asked to.
struct Listener {
  UniqueFd socket;
  std::uint16_t port = 0;
  std::uint64_t inode = 0;
};

Listener listen_on(std::uint16_t port, bool share) {
  Listener listener{UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))};
  const int on = 1;
  if (share) ::setsockopt(listener.socket.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  if (::bind(listener.socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.socket.get(), 4) != 0 ||
      ::getsockname(listener.socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return {};
  struct stat file {};
  ::fstat(listener.socket.get(), &file);
  listener.port = ntohs(address.sin_port);
  listener.inode = file.st_ino;
  return listener;
}

net::ConnectionEnds connection_to(std::uint16_t port) {
  return {{net::IpEndpoint::Family::V4, {127, 0, 0, 1}, 40000}, {net::IpEndpoint::Family::V4, {127, 0, 0, 1}, port}};
}

std::string socket_link(std::uint64_t inode) { return "socket:[" + std::to_string(inode) + "]"; }

// A made-up /proc: each process an fd folder of links.
class MadeUpProcesses {
 public:
  fs::path root() const { return folder_.path(); }
  fs::path fds(std::uint32_t pid) const { return folder_.path() / std::to_string(pid) / "fd"; }
  void add(std::uint32_t pid, const std::string& descriptor, const std::string& link) {
    fs::create_directories(fds(pid));
    fs::remove(fds(pid) / descriptor);
    fs::create_symlink(link, fds(pid) / descriptor);
  }
  void remove(std::uint32_t pid, const std::string& descriptor) { fs::remove(fds(pid) / descriptor); }
  void end(std::uint32_t pid) { fs::remove_all(folder_.path() / std::to_string(pid)); }

 private:
  test::TempFolder folder_{"qs-server-end"};
};

// The kernel's own diagnostics, counting the requests for every listener.
class CountingDumps final : public socket_owners::DiagnosticsChannel {
 public:
  explicit CountingDumps(int& dumps) : kernel_(socket_owners::open_kernel_diagnostics()), dumps_(dumps) {}
  bool send(std::string_view request) override {
    nlmsghdr header{};
    std::memcpy(&header, request.data(), std::min(request.size(), sizeof header));
    if ((header.nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP) ++dumps_;
    return kernel_ && kernel_->send(request);
  }
  std::optional<std::string> receive() override { return kernel_ ? kernel_->receive() : std::nullopt; }

 private:
  std::unique_ptr<socket_owners::DiagnosticsChannel> kernel_;
  int& dumps_;
};

constexpr std::uint32_t kOther = 4000001;
constexpr std::uint32_t kHolder = 4000002;
constexpr std::uint32_t kHandedTo = 4000003;

// Once a listener is found, later looks read its one link, not every open
// file again; a listener moved to another descriptor, or to a process that
// took the id of the one that held it, is found by reading them all once more.
TEST(ServerEndLook, ReadsOneLinkOnceTheListenerIsFoundAndFindsItAgainWhenItMoves) {
  const auto listener = listen_on(0, false);
  ASSERT_NE(listener.port, 0);
  MadeUpProcesses processes;
  for (const auto& [descriptor, link] : {std::pair{"0", "/dev/null"}, {"1", "pipe:[5]"}, {"2", "socket:[99]"}})
    processes.add(kOther, descriptor, link);
  processes.add(kHolder, "3", "socket:[99]");
  processes.add(kHolder, "7", socket_link(listener.inode));
  test::OpenedFolders opened({processes.fds(kOther), processes.fds(kHolder)});
  ServerEndLook look({.proc_root = processes.root()});
  const std::vector<std::uint32_t> known{kOther, kHolder};
  const auto ends = connection_to(listener.port);

  EXPECT_TRUE(look.held_by_one_of(ends, known));
  EXPECT_EQ(opened.opened(), 2u) << "the first look reads the processes' files";
  for (int again = 0; again < 3; ++again) {
    EXPECT_TRUE(look.held_by_one_of(ends, known));
    EXPECT_EQ(opened.opened(), 0u) << "look " << again + 2;
  }

  processes.add(kHolder, "12", socket_link(listener.inode));
  processes.remove(kHolder, "7");
  EXPECT_TRUE(look.held_by_one_of(ends, known));
  EXPECT_GT(opened.opened(), 0u) << "a moved listener is looked for";
  EXPECT_TRUE(look.held_by_one_of(ends, known));
  EXPECT_EQ(opened.opened(), 0u) << "and found where it went";

  // Its process gone and another under the same id holding it: the folder
  // kept from the first reads nothing, and the look reads the one there is now.
  processes.end(kHolder);
  processes.add(kHolder, "5", socket_link(listener.inode));
  test::OpenedFolders reopened({processes.fds(kHolder)});
  EXPECT_TRUE(look.held_by_one_of(ends, known));
  EXPECT_EQ(reopened.opened(), 1u) << "the folder there is now is read";
  EXPECT_TRUE(look.held_by_one_of(ends, known));
  EXPECT_EQ(reopened.opened(), 0u) << "and kept";
}

// Where a listener was last found counts only while that descriptor still
// is the listener and its process is still among the known ones.
TEST(ServerEndLook, AListenerNoLongerHeldByAKnownProcessIsNotOurs) {
  const auto listener = listen_on(0, false);
  ASSERT_NE(listener.port, 0);
  MadeUpProcesses processes;
  processes.add(kOther, "0", "/dev/null");
  processes.add(kHandedTo, "5", socket_link(listener.inode));
  ServerEndLook look({.proc_root = processes.root()});
  const auto ends = connection_to(listener.port);

  EXPECT_FALSE(look.held_by_one_of(ends, {kOther, kHolder})) << "held by a process not known";
  EXPECT_TRUE(look.held_by_one_of(ends, {kOther, kHandedTo}));
  EXPECT_FALSE(look.held_by_one_of(ends, {kOther})) << "its holder is no longer among the known";
  EXPECT_TRUE(look.held_by_one_of(ends, {kOther, kHandedTo}));
  processes.add(kHandedTo, "5", "socket:[99]");
  EXPECT_FALSE(look.held_by_one_of(ends, {kOther, kHandedTo})) << "its descriptor now names another socket";
  EXPECT_FALSE(look.held_by_one_of(ends, {})) << "nobody known";
}

// Every listener of the port must be held by a known process: a second one
// sharing the port may take our connection.
TEST(ServerEndLook, EveryListenerOfThePortMustBeHeldByAKnownProcess) {
  const auto first = listen_on(0, true);
  ASSERT_NE(first.port, 0);
  const auto second = listen_on(first.port, true);
  ASSERT_EQ(second.port, first.port);
  const auto elsewhere = listen_on(0, false);
  ASSERT_NE(elsewhere.port, 0);
  MadeUpProcesses processes;
  processes.add(kHolder, "3", socket_link(first.inode));
  ServerEndLook look({.proc_root = processes.root()});
  const auto ends = connection_to(first.port);

  EXPECT_FALSE(look.held_by_one_of(ends, {kHolder}));
  processes.add(kOther, "4", socket_link(second.inode));
  EXPECT_TRUE(look.held_by_one_of(ends, {kHolder, kOther}));
  EXPECT_TRUE(look.held_by_one_of(ends, {kHolder, kOther})) << "from where they were found";
  EXPECT_FALSE(look.held_by_one_of(connection_to(elsewhere.port), {kHolder, kOther})) << "another port's listener";
}

// Stands in for a kernel that, asked for the one listener taking connections
// to an address, picks ours of a group sharing the port (a kernel picks by a
// hash of the addresses). Requests for every listener go to the kernel, and
// are counted.
class PickingOurs final : public socket_owners::DiagnosticsChannel {
 public:
  PickingOurs(const Listener& ours, int& dumps)
      : kernel_(socket_owners::open_kernel_diagnostics()), port_(ours.port), inode_(ours.inode), dumps_(dumps) {}
  bool send(std::string_view request) override {
    nlmsghdr header{};
    std::memcpy(&header, request.data(), std::min(request.size(), sizeof header));
    dump_ = (header.nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;
    if (!dump_) return true;
    ++dumps_;
    return kernel_ && kernel_->send(request);
  }
  std::optional<std::string> receive() override {
    if (dump_) return kernel_ ? kernel_->receive() : std::nullopt;
    inet_diag_msg row{};
    row.idiag_family = AF_INET;
    row.idiag_state = TCP_LISTEN;
    row.id.idiag_sport = htons(port_);
    row.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
    row.idiag_inode = static_cast<std::uint32_t>(inode_);
    std::string bytes(NLMSG_SPACE(sizeof row), '\0');
    const nlmsghdr header{.nlmsg_len = NLMSG_LENGTH(sizeof row), .nlmsg_type = SOCK_DIAG_BY_FAMILY};
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + NLMSG_HDRLEN, &row, sizeof row);
    return bytes;
  }

 private:
  std::unique_ptr<socket_owners::DiagnosticsChannel> kernel_;
  std::uint16_t port_;
  std::uint64_t inode_;
  int& dumps_;
  bool dump_ = false;
};

// Between two looks at every listener of the port, a look asks for the one
// listener that takes our connections, which walks none of the others. A
// listener that joins ours on the port through SO_REUSEPORT, where the
// kernel does not pick it, is then seen within ten looks.
TEST(ServerEndLook, AListenerThatJoinsOursOnThePortIsSeenWithinTenLooks) {
  const auto ours = listen_on(0, true);
  ASSERT_NE(ours.port, 0);
  MadeUpProcesses processes;
  processes.add(kHolder, "3", socket_link(ours.inode));
  int dumps = 0;
  ServerEndLook look({.proc_root = processes.root(),
                      .open_diagnostics = [&] { return std::make_unique<PickingOurs>(ours, dumps); }});
  const auto ends = connection_to(ours.port);

  for (int again = 0; again < 21; ++again) ASSERT_TRUE(look.held_by_one_of(ends, {kHolder})) << again;
  // Each look at every listener asks twice, for IPv4 and IPv6.
  EXPECT_LE(dumps, 3 * 2) << "of 21 looks";

  const auto joined = listen_on(ours.port, true);
  ASSERT_EQ(joined.port, ours.port);
  bool seen = false;
  for (int again = 0; again < 10 && !seen; ++again) seen = !look.held_by_one_of(ends, {kHolder});
  EXPECT_TRUE(seen);
  processes.add(kOther, "4", socket_link(joined.inode));
  EXPECT_TRUE(look.held_by_one_of(ends, {kHolder, kOther})) << "held by a known process, it is ours";
}

// Passes everything on to another channel, but fails the first answer after it is told to.
class FailingWhenTold final : public socket_owners::DiagnosticsChannel {
 public:
  FailingWhenTold(std::unique_ptr<socket_owners::DiagnosticsChannel> inner, bool& fail) : inner_(std::move(inner)), fail_(fail) {}
  bool send(std::string_view request) override { return inner_->send(request); }
  std::optional<std::string> receive() override {
    if (std::exchange(fail_, false)) return std::nullopt;
    return inner_->receive();
  }

 private:
  std::unique_ptr<socket_owners::DiagnosticsChannel> inner_;
  bool& fail_;
};

// A look that said no, here because its channel failed, sends the next one
// to every listener of the port: a listener that joined ours meanwhile, where
// the kernel does not pick it, is seen at once rather than looks later.
TEST(ServerEndLook, TheLookAfterANoReadsEveryListenerOfThePort) {
  const auto ours = listen_on(0, true);
  ASSERT_NE(ours.port, 0);
  MadeUpProcesses processes;
  processes.add(kHolder, "3", socket_link(ours.inode));
  int dumps = 0;
  bool fail = false;
  ServerEndLook look({.proc_root = processes.root(), .open_diagnostics = [&] {
                        return std::make_unique<FailingWhenTold>(std::make_unique<PickingOurs>(ours, dumps), fail);
                      }});
  const auto ends = connection_to(ours.port);
  ASSERT_TRUE(look.held_by_one_of(ends, {kHolder}));
  ASSERT_TRUE(look.held_by_one_of(ends, {kHolder}));
  const int dumps_before = dumps;

  const auto joined = listen_on(ours.port, true);
  ASSERT_EQ(joined.port, ours.port);
  fail = true;
  EXPECT_FALSE(look.held_by_one_of(ends, {kHolder})) << "the channel failed";
  EXPECT_FALSE(look.held_by_one_of(ends, {kHolder})) << "the listener that joined is seen on the next look";
  EXPECT_GT(dumps, dumps_before);
}

// A listener on "::" takes connections to 127.0.0.1 too: the look at the one
// listener finds it through the IPv4 address.
TEST(ServerEndLook, FindsADualStackListenerThroughItsIpv4Address) {
  UniqueFd socket(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int off = 0;
  ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(socket.get(), 4), 0);
  ASSERT_EQ(::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  struct stat file {};
  ASSERT_EQ(::fstat(socket.get(), &file), 0);
  MadeUpProcesses processes;
  processes.add(kHolder, "5", socket_link(file.st_ino));
  test::OpenedFolders opened({processes.fds(kHolder)});
  int dumps = 0;
  int opens = 0;
  ServerEndLook look({.proc_root = processes.root(), .open_diagnostics = [&] {
                        ++opens;
                        return std::make_unique<CountingDumps>(dumps);
                      }});
  const auto ends = connection_to(ntohs(address.sin6_port));

  EXPECT_TRUE(look.held_by_one_of(ends, {kHolder}));
  const int first_dumps = dumps;
  EXPECT_GT(first_dumps, 0);
  opened.opened();
  for (int again = 0; again < 3; ++again) EXPECT_TRUE(look.held_by_one_of(ends, {kHolder})) << again;
  EXPECT_EQ(dumps, first_dumps) << "the later looks ask for the one listener";
  EXPECT_EQ(opened.opened(), 0u);
  EXPECT_EQ(opens, 1) << "on the channel the first look opened";
}

// Sends, and never has an answer.
class Silent final : public socket_owners::DiagnosticsChannel {
 public:
  bool send(std::string_view) override { return true; }
  std::optional<std::string> receive() override { return std::nullopt; }
};

// A channel that failed is dropped and the next look opens another: what
// was left of a failed answer is never read as the next one's.
TEST(ServerEndLook, AChannelThatFailedIsOpenedAfresh) {
  const auto listener = listen_on(0, false);
  ASSERT_NE(listener.port, 0);
  MadeUpProcesses processes;
  processes.add(kHolder, "3", socket_link(listener.inode));
  int opens = 0;
  ServerEndLook look({.proc_root = processes.root(),
                      .open_diagnostics = [&]() -> std::unique_ptr<socket_owners::DiagnosticsChannel> {
                        if (++opens == 1) return std::make_unique<Silent>();
                        return socket_owners::open_kernel_diagnostics();
                      }});
  const auto ends = connection_to(listener.port);

  EXPECT_FALSE(look.held_by_one_of(ends, {kHolder}));
  EXPECT_TRUE(look.held_by_one_of(ends, {kHolder}));
  EXPECT_TRUE(look.held_by_one_of(ends, {kHolder}));
  EXPECT_EQ(opens, 2);
}

}  // namespace
}  // namespace qs::sidecar
