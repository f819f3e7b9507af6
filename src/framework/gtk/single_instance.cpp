/*
 * Lets one process per identifier own a lock file and a socket, and lets later ones pass their
 * command line to it. claim decides the role by trying the lock. The owner then calls listen,
 * which starts a thread running serve and, for each connection, receive_one; another process calls
 * forward, which sends an encoded launch, closes its sending side and waits for a one-byte
 * receipt. The lock guards the socket file, so the file is replaced or removed only while the lock
 * is held.
 */
#include "framework/gtk/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "core/log.hpp"

namespace qs::fw::gtk {
namespace {

constexpr std::string_view kMagic = "QSL1";
constexpr std::size_t kMaxLaunchBytes = 1 << 20;
constexpr char kReceipt = 'k';

// Reads errno, so call it before anything else can overwrite that value.
std::string system_error(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// Writes the number in the machine's own byte order, which suits a socket whose two ends are on
// the same machine.
void put_u32(std::string& out, std::uint32_t value) {
  char bytes[4];
  std::memcpy(bytes, &value, 4);
  out.append(bytes, 4);
}

bool take_u32(std::string_view& in, std::uint32_t& value) {
  if (in.size() < 4) return false;
  std::memcpy(&value, in.data(), 4);
  in.remove_prefix(4);
  return true;
}

// On failure the size may already have been consumed from the input, so a caller has to give up on
// the whole message, as decode_launch does.
bool take_text(std::string_view& in, std::string& text) {
  std::uint32_t size = 0;
  if (!take_u32(in, size) || in.size() < size) return false;
  text.assign(in.substr(0, size));
  in.remove_prefix(size);
  return true;
}

// A folder only this user can enter: ours, a real directory, no access for others.
bool is_private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  // lstat examines a link itself instead of its target, so a link fails the directory test. Mode
  // 0700 passes the mask, while 0755 leaves 055 and fails.
  if (::lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies without a terminator: the zeroed struct supplies it, provided the path is shorter than
  // sun_path. claim checks that before any path gets here.
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return address;
}

bool wait_readable(int fd, std::chrono::milliseconds patience) {
  pollfd entry{fd, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, static_cast<int>(patience.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A hang-up or socket error counts as ready too; the read that follows then reports it.
    return ready > 0;
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would end
    // the process. send may take only part of the bytes, hence the loop.
    const auto written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

// Layout: magic, argument count, each argument as size and bytes, then the folder in the same
// form. The arguments {"app"} with folder "/" take 4 + 4 + (4 + 3) + (4 + 1) = 20 bytes.
std::string encode_launch(const Launch& launch) {
  std::string out(kMagic);
  put_u32(out, static_cast<std::uint32_t>(launch.args.size()));
  for (const auto& arg : launch.args) {
    put_u32(out, static_cast<std::uint32_t>(arg.size()));
    out += arg;
  }
  put_u32(out, static_cast<std::uint32_t>(launch.cwd.size()));
  out += launch.cwd;
  return out;
}

Result<Launch> decode_launch(std::string_view bytes) {
  if (!bytes.starts_with(kMagic)) return fail("not a launch message");
  bytes.remove_prefix(kMagic.size());
  Launch launch;
  std::uint32_t count = 0;
  // Every argument needs at least its four-byte size, so a count above a quarter of the remaining
  // bytes cannot be real. Checking before the resize keeps a corrupt count from causing a huge
  // allocation.
  if (!take_u32(bytes, count) || count > bytes.size() / 4) return fail("truncated launch message");
  launch.args.resize(count);
  for (auto& arg : launch.args)
    if (!take_text(bytes, arg)) return fail("truncated launch message");
  if (!take_text(bytes, launch.cwd)) return fail("truncated launch message");
  if (!bytes.empty()) return fail("trailing bytes after the launch message");
  return launch;
}

Result<std::filesystem::path> single_instance_folder() {
  // A runtime folder that is relative or not private is passed over in favour of the temporary
  // one, not reported as an error.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    if (is_private_folder(runtime)) return std::filesystem::path(runtime);
  }
  std::error_code error;
  auto temp = std::filesystem::temp_directory_path(error);
  if (error) temp = "/tmp";
  auto folder = temp / fmt::format("qs-single-instance-{}", ::getuid());
  // EEXIST is accepted because an earlier run may have made the folder; the privacy check below
  // then judges whatever is there.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(system_error(fmt::format("could not create {}", folder.string())));
  // Someone else's folder (or a link) there must never carry our launches.
  if (!is_private_folder(folder)) return fail(fmt::format("{} is not a private folder of this user", folder.string()));
  return folder;
}

SingleInstance::SingleInstance(std::filesystem::path socket_path, UniqueFd lock, UniqueFd listen_fd, Timing timing)
    : socket_path_(std::move(socket_path)), lock_(std::move(lock)), listen_fd_(std::move(listen_fd)), timing_(timing) {}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(std::string_view identifier,
                                                              const std::filesystem::path& folder, Timing timing) {
  std::string name(identifier);
  // Keeps the name to a single path component: "a/b" becomes "a_b.sock" and "a_b.lock".
  for (auto& c : name)
    if (c == '/') c = '_';
  const auto socket_path = folder / (name + ".sock");
  const auto lock_path = folder / (name + ".lock");
  // Equality is refused as well, leaving room for the terminating zero.
  if (socket_path.native().size() >= sizeof(sockaddr_un::sun_path))
    return fail(fmt::format("the socket path {} is too long", socket_path.string()));

  // Closing the descriptor releases the lock, and O_CLOEXEC keeps started programs from inheriting
  // it and holding it on. The lock file is never deleted here: otherwise one process could lock
  // the removed file while another locks a new one, and both would be first.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return fail(system_error(fmt::format("could not open {}", lock_path.string())));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail(system_error(fmt::format("could not lock {}", lock_path.string())));
    // Another process holds the lock. The empty descriptors make is_primary() false, and the path
    // is all forward needs.
    return std::unique_ptr<SingleInstance>(new SingleInstance(socket_path, UniqueFd(), UniqueFd(), timing));
  }

  // We hold the lock, so a socket file here was left by an instance that is gone.
  ::unlink(socket_path.c_str());
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return fail(system_error("could not create the instance socket"));
  const auto address = socket_address(socket_path);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    return fail(system_error(fmt::format("could not bind {}", socket_path.string())));
  // From here connections queue in the kernel, so a launch sent before the listening thread starts
  // waits for it.
  if (::listen(listener.get(), 16) != 0) return fail(system_error("could not listen on the instance socket"));
  return std::unique_ptr<SingleInstance>(new SingleInstance(socket_path, std::move(lock), std::move(listener), timing));
}

SingleInstance::~SingleInstance() {
  // The byte in the pipe wakes serve from its endless poll. The join has to come before the
  // sockets close, since the thread still uses them; on_launch must therefore never destroy this
  // object, or the thread would join itself.
  if (listener_.joinable()) {
    const char wake = 1;
    [[maybe_unused]] auto written = ::write(wake_write_.get(), &wake, 1);
    listener_.join();
  }
  if (is_primary()) {
    listen_fd_.reset();
    ::unlink(socket_path_.c_str());
  }
  // lock_ is released last, after the socket is gone.
}

Result<> SingleInstance::forward(const Launch& launch) const {
  const auto deadline = std::chrono::steady_clock::now() + timing_.connect_patience;
  UniqueFd connection;
  for (;;) {
    // Each attempt gets a fresh socket. With the default patience of 5000 ms and 50 ms pauses,
    // that is about a hundred tries.
    connection.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection) return fail(system_error("could not create a socket"));
    const auto address = socket_address(socket_path_);
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) break;
    // The running instance holds the lock but may not be listening yet.
    if ((errno != ENOENT && errno != ECONNREFUSED && errno != EAGAIN) ||
        std::chrono::steady_clock::now() >= deadline)
      return fail(system_error(fmt::format("could not reach the running instance at {}", socket_path_.string())));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The message carries no total length, so shutting down the sending side marks its end. Without
  // that, the receiver would wait for more until its patience ran out and drop the launch.
  if (!write_all(connection.get(), encode_launch(launch)))
    return fail(system_error("could not send the launch to the running instance"));
  ::shutdown(connection.get(), SHUT_WR);
  char receipt = 0;
  // A receiver that rejects the message closes without a receipt, so read returns 0 and this
  // fails. The receipt is sent before on_launch runs: it confirms that the launch was accepted,
  // not that it was handled.
  if (!wait_readable(connection.get(), timing_.answer_patience) || ::read(connection.get(), &receipt, 1) != 1 ||
      receipt != kReceipt)
    return fail("the running instance did not confirm the launch");
  return ok();
}

// Does nothing in a later instance or when the thread is already running.
void SingleInstance::listen(std::function<void(Launch)> on_launch) {
  if (!is_primary() || listener_.joinable()) return;
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    log::framework().error("single instance: {}", system_error("could not create the wake pipe"));
    return;
  }
  // Both ends have to be in place before the thread starts, because serve polls the reading end.
  wake_read_.reset(pipe_ends[0]);
  wake_write_.reset(pipe_ends[1]);
  listener_ = std::thread([this, on_launch = std::move(on_launch)] { serve(on_launch); });
}

void SingleInstance::serve(const std::function<void(Launch)>& on_launch) {
  for (;;) {
    pollfd entries[2] = {{listen_fd_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log::framework().error("single instance: {}", system_error("poll failed"));
      return;
    }
    // Checked before the socket, so a shutdown wins over launches still queued.
    if (entries[1].revents) return;
    if (!(entries[0].revents & POLLIN)) continue;
    UniqueFd connection(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // Connections are served one at a time; the next is accepted once this one is finished,
    // on_launch included.
    if (connection) receive_one(connection.get(), on_launch);
  }
}

void SingleInstance::receive_one(int connection, const std::function<void(Launch)>& on_launch) const {
  ucred peer{};
  socklen_t peer_size = sizeof(peer);
  // The kernel supplies the peer's user id, so the sender cannot state it itself. The check comes
  // before any byte is read.
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 || peer.uid != ::getuid()) {
    log::framework().warn("single instance: refused a launch from another user");
    return;
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    if (!wait_readable(connection, timing_.read_patience)) {
      log::framework().warn("single instance: a launch message did not arrive in time");
      return;
    }
    const auto got = ::read(connection, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return;
    // Zero means the sender shut down its side, so the message is complete.
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    // Tested after each chunk, so at most 4096 bytes beyond the limit are ever held.
    if (bytes.size() > kMaxLaunchBytes) {
      log::framework().warn("single instance: a launch message was too long");
      return;
    }
  }
  auto launch = decode_launch(bytes);
  if (!launch) {
    log::framework().warn("single instance: {}", launch.error().message);
    return;
  }
  write_all(connection, std::string_view(&kReceipt, 1));
  on_launch(std::move(*launch));
}

}  // namespace qs::fw::gtk
