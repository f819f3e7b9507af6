// A port whose program accepts our connection and resets it at once is
// open: a reset, unlike a refusal, comes from a connection that was
// established. On loopback the reset would come too late to be seen, so the
// client runs in a child whose wait on its socket the kernel holds back
// (a seccomp notification) until the test has reset the connection.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>

#include "core/unique_fd.hpp"
#include "net/http_client.hpp"

namespace qs::net {
namespace {

using namespace std::chrono_literals;

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif

UniqueFd listen_on_loopback(std::uint16_t& port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 8) != 0)
    return {};
  socklen_t length = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// In the child: every poll waits for the parent's word first. The listener of
// those notifications goes to the parent over the channel.
bool hold_polls_for_parent(int channel) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#ifdef __NR_poll
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_poll, 2, 0),
#else
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ppoll, 2, 0),
#endif
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ppoll, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
  };
  sock_fprog program{.len = static_cast<unsigned short>(std::size(filter)), .filter = filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  const int notifications = static_cast<int>(
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
  if (notifications < 0) return false;
  char byte = 0;
  char control[CMSG_SPACE(sizeof(int))] = {};
  iovec data{&byte, 1};
  msghdr message{.msg_iov = &data, .msg_iovlen = 1, .msg_control = control, .msg_controllen = sizeof control};
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &notifications, sizeof notifications);
  const bool sent = ::sendmsg(channel, &message, 0) == 1;
  ::close(notifications);
  return sent;
}

UniqueFd receive_fd(int channel) {
  char byte = 0;
  char control[CMSG_SPACE(sizeof(int))] = {};
  iovec data{&byte, 1};
  msghdr message{.msg_iov = &data, .msg_iovlen = 1, .msg_control = control, .msg_controllen = sizeof control};
  pollfd waiting{channel, POLLIN, 0};
  if (::poll(&waiting, 1, 10000) != 1 || ::recvmsg(channel, &message, 0) != 1 || !CMSG_FIRSTHDR(&message)) return {};
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof fd);
  return UniqueFd(fd);
}

// Resets the connection the listener has taken: a close that drops what is
// unsent makes the kernel answer with a reset.
bool reset_the_waiting_connection(int listener) {
  pollfd waiting{listener, POLLIN, 0};
  if (::poll(&waiting, 1, 2000) != 1) return false;
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) return false;
  const linger abort_on_close{.l_onoff = 1, .l_linger = 0};
  ::setsockopt(accepted, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  ::close(accepted);
  return true;
}

struct Outcome {
  bool reset = false;   // the connection was reset while the client waited
  int exit_code = -1;   // what the client said
};

// Runs `client` in a child; the child's first wait on a socket goes on only
// once the connection it waits for has been reset.
Outcome connect_while_the_server_resets(const std::function<int(std::uint16_t port)>& client) {
  Outcome outcome;
  std::uint16_t port = 0;
  const auto listener = listen_on_loopback(port);
  int channel[2] = {-1, -1};
  if (!listener || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return outcome;
  const pid_t child = ::fork();
  if (child == 0) {
    if (!hold_polls_for_parent(channel[1])) ::_exit(125);
    ::_exit(client(port));
  }
  ::close(channel[1]);
  const auto notifications = receive_fd(channel[0]);
  ::close(channel[0]);
  for (;;) {
    pollfd waiting{notifications.get(), POLLIN, 0};
    if (!notifications || ::poll(&waiting, 1, 10000) != 1 || !(waiting.revents & POLLIN)) break;
    seccomp_notif request{};
    if (::ioctl(notifications.get(), SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) break;
    if (!outcome.reset) outcome.reset = reset_the_waiting_connection(listener.get());
    seccomp_notif_resp response{.id = request.id, .val = 0, .error = 0, .flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE};
    ::ioctl(notifications.get(), SECCOMP_IOCTL_NOTIF_SEND, &response);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

// What a non-blocking connect finds once its socket is ready: the error the
// socket holds (0 when none).
int error_after_connecting(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) return 126;
  pollfd waiting{fd, POLLOUT, 0};
  ::poll(&waiting, 1, 5000);
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
  return error;
}

TEST(PortOpen, APortThatAcceptsAndResetsIsOpen) {
  const auto seen = connect_while_the_server_resets(error_after_connecting);
  ASSERT_TRUE(seen.reset);
  ASSERT_EQ(seen.exit_code, ECONNRESET) << "the connect itself ends in a reset";

  const auto open = connect_while_the_server_resets(
      [](std::uint16_t port) { return port_open("127.0.0.1", port, std::chrono::milliseconds(5000)) ? 0 : 1; });
  ASSERT_TRUE(open.reset);
  EXPECT_EQ(open.exit_code, 0) << "a reset port counts as open";
}

}  // namespace
}  // namespace qs::net
