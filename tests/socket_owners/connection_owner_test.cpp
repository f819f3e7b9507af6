// Who accepted our connection to a local port: the rule over table rows, the
// Windows tables' rows (synthetic, since Wine reports no owners), and on
// Linux the kernel's own tables for real connections.
#include "socket_owners/connection_owner.hpp"

#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "socket_owners/tcp_rows.hpp"
#include "support/files.hpp"
#include "support/script_server.hpp"

#ifdef _WIN32
#include "socket_owners/tcp_table_win32.hpp"
#else
#include <linux/netlink.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "chatgpt/local_peers.hpp"
#include "support/opened_folders.hpp"
#include "support/ports.hpp"
#include "support/waiting.hpp"
#endif

namespace qs::socket_owners {
namespace {

using Family = net::IpEndpoint::Family;
using Owners = std::optional<std::vector<std::uint64_t>>;

net::IpEndpoint v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
  return {Family::V4, {a, b, c, d}, port};
}
net::IpEndpoint v6_any(std::uint16_t port) { return {Family::V6, {}, port}; }
net::IpEndpoint v6_loopback(std::uint16_t port) {
  return {Family::V6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, port};
}
net::IpEndpoint v6_mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
  return {Family::V6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d}, port};
}

// Our connection from 127.0.0.1:50000 to 127.0.0.1:9222.
const net::ConnectionEnds kOurs{v4(127, 0, 0, 1, 50000), v4(127, 0, 0, 1, 9222)};
const TcpRow kOurEnd{v4(127, 0, 0, 1, 50000), v4(127, 0, 0, 1, 9222), false, 17};

TcpRow accepted_end(std::uint64_t owner) { return {v4(127, 0, 0, 1, 9222), v4(127, 0, 0, 1, 50000), false, owner}; }
TcpRow listener(net::IpEndpoint address, std::uint64_t owner) { return {address, {address.family, {}, 0}, true, owner}; }

struct RowCase {
  const char* name;
  std::vector<TcpRow> rows;
  Owners owners;
};

TEST(AcceptingOwners, TheAcceptedEndFirstThenTheListenerThatTakesOurAddress) {
  const std::vector<RowCase> cases = {
      {"AcceptedEndShowsItsOwner",
       {kOurEnd, accepted_end(4242), listener(v4(127, 0, 0, 1, 9222), 99), listener(v6_any(9222), 7)},
       std::vector<std::uint64_t>{4242}},
      {"OurOwnEndIsNeverTheServer", {kOurEnd}, std::nullopt},
      {"StillInTheAcceptQueueFallsToTheExactListener",
       {kOurEnd, accepted_end(0), listener(v4(0, 0, 0, 0, 9222), 7), listener(v4(127, 0, 0, 1, 9222), 99)},
       std::vector<std::uint64_t>{99}},
      {"IPv4WildcardBeforeIPv6Wildcard",
       {listener(v6_any(9222), 5), listener(v4(0, 0, 0, 0, 9222), 7)},
       std::vector<std::uint64_t>{7}},
      {"OnlyAnIPv6WildcardMayTakeIPv4", {listener(v6_any(9222), 5)}, std::vector<std::uint64_t>{5}},
      {"MappedExactListenerIsExact",
       {listener(v6_mapped(127, 0, 0, 1, 9222), 8), listener(v4(0, 0, 0, 0, 9222), 7)},
       std::vector<std::uint64_t>{8}},
      {"ListenersThatNeverSeeOurAddressDoNotCount",
       {listener(v6_loopback(9222), 5), listener(v4(127, 0, 0, 2, 9222), 6), listener(v4(127, 0, 0, 1, 9223), 9)},
       std::nullopt},
      {"AListenerWithoutAnOwnerCouldBeAnyone",
       {listener(v4(127, 0, 0, 1, 9222), 0), listener(v4(0, 0, 0, 0, 9222), 7)},
       std::nullopt},
      {"ListenersSharingThePortAllCount",
       {listener(v4(127, 0, 0, 1, 9222), 31), listener(v4(127, 0, 0, 1, 9222), 32)},
       std::vector<std::uint64_t>{31, 32}},
      {"ADualStackServersEndIsWrittenAsIPv6",
       {TcpRow{v6_mapped(127, 0, 0, 1, 9222), v6_mapped(127, 0, 0, 1, 50000), false, 4343}, listener(v6_any(9222), 4343)},
       std::vector<std::uint64_t>{4343}},
      {"NothingAtAll", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(accepting_owners(c.rows, kOurs), c.owners) << c.name;
}

#ifdef _WIN32
// The rows as GetExtendedTcpTable lays them out, built by hand: Wine's own
// tables carry no owning process (every row says 0), so the system call
// itself cannot show an owner here.
template <class Table, class Row>
std::vector<unsigned char> table_of(const std::vector<Row>& rows) {
  std::vector<unsigned char> buffer(offsetof(Table, table) + sizeof(Row) * std::max<std::size_t>(rows.size(), 1));
  auto* table = reinterpret_cast<Table*>(buffer.data());
  table->dwNumEntries = static_cast<DWORD>(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) table->table[i] = rows[i];
  return buffer;
}

MIB_TCPROW_OWNER_PID v4_row(DWORD state, const char* local, std::uint16_t local_port, const char* remote,
                            std::uint16_t remote_port, DWORD pid) {
  MIB_TCPROW_OWNER_PID row{};
  row.dwState = state;
  inet_pton(AF_INET, local, &row.dwLocalAddr);
  row.dwLocalPort = htons(local_port);
  inet_pton(AF_INET, remote, &row.dwRemoteAddr);
  row.dwRemotePort = htons(remote_port);
  row.dwOwningPid = pid;
  return row;
}

MIB_TCP6ROW_OWNER_PID v6_row(DWORD state, const char* local, std::uint16_t local_port, const char* remote,
                             std::uint16_t remote_port, DWORD pid) {
  MIB_TCP6ROW_OWNER_PID row{};
  row.dwState = state;
  inet_pton(AF_INET6, local, row.ucLocalAddr);
  row.dwLocalPort = htons(local_port);
  inet_pton(AF_INET6, remote, row.ucRemoteAddr);
  row.dwRemotePort = htons(remote_port);
  row.dwOwningPid = pid;
  return row;
}

TEST(WindowsTcpTable, TheRowWhoseRemoteEndIsOursNamesTheServer) {
  const auto established = MIB_TCP_STATE_ESTAB;
  const auto listening = MIB_TCP_STATE_LISTEN;
  const auto v4_table = table_of<MIB_TCPTABLE_OWNER_PID>(std::vector{
      v4_row(listening, "0.0.0.0", 9222, "0.0.0.0", 0, 7),
      v4_row(listening, "127.0.0.1", 9222, "0.0.0.0", 0, 99),
      v4_row(established, "127.0.0.1", 50000, "127.0.0.1", 9222, 17),  // our own end
      v4_row(established, "127.0.0.1", 9222, "127.0.0.1", 50001, 555),  // someone else's connection
      v4_row(established, "127.0.0.1", 9222, "127.0.0.1", 50000, 4242),
  });
  const auto rows = rows_of(*reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4_table.data()));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_TRUE(rows[0].listening);
  EXPECT_FALSE(rows[4].listening);
  EXPECT_EQ(rows[4].local, v4(127, 0, 0, 1, 9222)) << "the port is read in network order";
  EXPECT_EQ(rows[4].remote, v4(127, 0, 0, 1, 50000));
  EXPECT_EQ(accepting_owners(rows, kOurs), (std::vector<std::uint64_t>{4242}));

  // Accepted but not yet shown (or, under Wine, shown without an owner): the
  // exact 127.0.0.1 listener decides, not the wildcard, not every listener.
  auto unowned = rows;
  unowned[4].owner = 0;
  EXPECT_EQ(accepting_owners(unowned, kOurs), (std::vector<std::uint64_t>{99}));

  // A dual-stack server's end sits in the IPv6 table, written as a mapped address.
  const auto v6_table = table_of<MIB_TCP6TABLE_OWNER_PID>(std::vector{
      v6_row(listening, "::", 9222, "::", 0, 4343),
      v6_row(established, "::ffff:127.0.0.1", 9222, "::ffff:127.0.0.1", 50000, 4343),
  });
  const auto v6_rows = rows_of(*reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6_table.data()));
  EXPECT_EQ(accepting_owners(v6_rows, kOurs), (std::vector<std::uint64_t>{4343}));
}

// Which tables are read: our connection's own family must be readable; for
// IPv4 the IPv6 table (a dual-stack server's end) adds to the answer only
// when it can be read; an IPv6 connection never looks at the IPv4 table.
TEST(WindowsTcpTable, OnlyTheTableOfOurConnectionsFamilyMustBeReadable) {
  using Rows = std::optional<std::vector<TcpRow>>;
  const net::ConnectionEnds ours_v6{v6_loopback(50000), v6_loopback(9222)};
  const Rows v4_accepted = std::vector<TcpRow>{kOurEnd, accepted_end(4242)};
  const Rows v6_dual_stack = std::vector<TcpRow>{
      TcpRow{v6_mapped(127, 0, 0, 1, 9222), v6_mapped(127, 0, 0, 1, 50000), false, 4343}, listener(v6_any(9222), 4343)};
  const Rows v6_accepted = std::vector<TcpRow>{TcpRow{v6_loopback(9222), v6_loopback(50000), false, 6464}};
  const Rows v4_listener = std::vector<TcpRow>{listener(v4(0, 0, 0, 0, 9222), 7)};
  const Rows unreadable = std::nullopt;
  const struct {
    const char* name;
    net::ConnectionEnds ours;
    Rows v4_rows;
    Rows v6_rows;
    std::optional<std::vector<std::uint32_t>> owners;
    std::vector<Family> asked;
  } cases[] = {
      {"AnUnreadableIPv6TableDoesNotHideTheIPv4Answer", kOurs, v4_accepted, unreadable, std::vector<std::uint32_t>{4242},
       {Family::V4, Family::V6}},
      {"ADualStackServersEndIsFoundInTheIPv6Table", kOurs, std::vector<TcpRow>{}, v6_dual_stack,
       std::vector<std::uint32_t>{4343}, {Family::V4, Family::V6}},
      {"AnUnreadableIPv4TableShowsNobodyForIPv4", kOurs, unreadable, v6_dual_stack, std::nullopt, {Family::V4}},
      {"AnIPv6ConnectionReadsOnlyTheIPv6Table", ours_v6, unreadable, v6_accepted, std::vector<std::uint32_t>{6464},
       {Family::V6}},
      {"AnIPv4ListenerNeverTakesAnIPv6Connection", ours_v6, v4_listener, std::vector<TcpRow>{}, std::nullopt,
       {Family::V6}},
  };
  for (const auto& c : cases) {
    std::vector<Family> asked;
    const auto owners = accepting_processes_from(c.ours, [&](Family family) {
      asked.push_back(family);
      return family == Family::V4 ? c.v4_rows : c.v6_rows;
    });
    EXPECT_EQ(owners, c.owners) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
  }
}
#else
// The request the probes make, looking at the connection while it is open.
Owners owners_seen_by_a_request(std::uint16_t port, const OwnerTables& tables = {}) {
  Owners owners;
  net::Request request;
  request.port = port;
  request.path = "/json/list";
  request.timeout = std::chrono::seconds(10);
  request.while_connected = [&](const net::ConnectionEnds& ends) {
    if (const auto pids = accepting_processes(ends, tables)) owners = Owners(std::vector<std::uint64_t>(pids->begin(), pids->end()));
  };
  (void)net::send(request);
  return owners;
}

// Both ways of reading the kernel's rows: its socket diagnostics, and the
// /proc/net tables kept for kernels without them.
const std::vector<std::pair<const char*, OwnerTables>> kTableWays = {
    {"SocketDiagnostics", {.socket_diagnostics = true}},
    {"ProcNetTables", {.socket_diagnostics = false}},
};

TEST(LinuxConnectionOwner, IsTheProcessThatAcceptedOurConnection) {
  test::ScriptServer server([](const test::RecordedRequest&, test::Exchange& peer) {
    peer.write(test::http_reply(200, "[]"));
  });
  for (const auto& [way, tables] : kTableWays) {
    EXPECT_EQ(owners_seen_by_a_request(server.port(), tables),
              (std::vector<std::uint64_t>{static_cast<std::uint64_t>(getpid())}))
        << way;

    // Processes that cannot be read show nobody.
    test::TempFolder empty("qs-no-proc");
    auto unreadable = tables;
    unreadable.proc_root = empty.path();
    EXPECT_EQ(owners_seen_by_a_request(server.port(), unreadable), std::nullopt) << way;
  }

  // This process's own folder without the /proc/net tables: the socket
  // diagnostics still find the rows, the tables way has none to read.
  test::TempFolder only_us("qs-only-us");
  std::filesystem::create_directory_symlink("/proc/" + std::to_string(getpid()), only_us.path() / std::to_string(getpid()));
  EXPECT_EQ(owners_seen_by_a_request(server.port(), {.proc_root = only_us.path(), .socket_diagnostics = true}),
            (std::vector<std::uint64_t>{static_cast<std::uint64_t>(getpid())}));
  EXPECT_EQ(owners_seen_by_a_request(server.port(), {.proc_root = only_us.path(), .socket_diagnostics = false}),
            std::nullopt);
}

// Stands in for the kernel's socket diagnostics: "no such socket" to the
// exact look-up, and the case's answer to each listener dump.
class ErringDiagnostics final : public DiagnosticsChannel {
 public:
  enum class Dump { NotFound, DoneCarriesAnError, NoAnswer };
  explicit ErringDiagnostics(Dump dump) : dump_(dump) {}

  bool send(std::string_view request) override {
    nlmsghdr header{};
    std::memcpy(&header, request.data(), sizeof header);
    dump_asked_ = (header.nlmsg_flags & NLM_F_DUMP) != 0;
    return true;
  }
  std::optional<std::string> receive() override {
    if (!dump_asked_) return message(NLMSG_ERROR, nlmsgerr{.error = -ENOENT});
    switch (dump_) {
      case Dump::NotFound: return message(NLMSG_ERROR, nlmsgerr{.error = -ENOENT});
      case Dump::DoneCarriesAnError: return message(NLMSG_DONE, int{-EOPNOTSUPP});
      case Dump::NoAnswer: return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  template <class Body>
  static std::string message(std::uint16_t type, const Body& body) {
    std::string bytes(NLMSG_SPACE(sizeof body), '\0');
    nlmsghdr header{.nlmsg_len = NLMSG_LENGTH(sizeof body), .nlmsg_type = type};
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + NLMSG_HDRLEN, &body, sizeof body);
    return bytes;
  }
  Dump dump_;
  bool dump_asked_ = false;
};

// Socket diagnostics that answer with an error cannot be asked: the /proc/net
// tables decide, and show this process; an error is never "nobody".
TEST(LinuxConnectionOwner, DiagnosticsThatAnswerAnErrorLeaveItToTheTables) {
  test::ScriptServer server([](const test::RecordedRequest&, test::Exchange& peer) {
    peer.write(test::http_reply(200, "[]"));
  });
  using Dump = ErringDiagnostics::Dump;
  const std::vector<std::pair<const char*, std::function<std::unique_ptr<DiagnosticsChannel>()>>> cases = {
      {"TheDumpIsNotFound", [] { return std::make_unique<ErringDiagnostics>(Dump::NotFound); }},
      {"DoneCarriesAnError", [] { return std::make_unique<ErringDiagnostics>(Dump::DoneCarriesAnError); }},
      {"NoAnswerComes", [] { return std::make_unique<ErringDiagnostics>(Dump::NoAnswer); }},
      {"NoChannel", [] { return std::unique_ptr<DiagnosticsChannel>(); }},
  };
  for (const auto& [name, open] : cases)
    EXPECT_EQ(owners_seen_by_a_request(server.port(), {.open_diagnostics = open}),
              (std::vector<std::uint64_t>{static_cast<std::uint64_t>(getpid())}))
        << name;
}

// A look-up whose deadline has passed looks at no process and names nobody.
TEST(LinuxConnectionOwner, NobodyOnceTheDeadlineHasPassed) {
  test::ScriptServer server([](const test::RecordedRequest&, test::Exchange& peer) {
    peer.write(test::http_reply(200, "[]"));
  });
  for (const auto& [way, tables] : kTableWays) {
    auto late = tables;
    late.deadline = std::chrono::steady_clock::now();
    EXPECT_EQ(owners_seen_by_a_request(server.port(), late), std::nullopt) << way;
  }
}

// Who holds the server's end, looked up before anything is sent: the server
// cannot have closed its end yet, which would send the look-up to everyone.
Owners owners_seen_before_sending(std::uint16_t port, const OwnerTables& tables) {
  Owners owners;
  net::Request request;
  request.port = port;
  request.path = "/json/list";
  request.timeout = std::chrono::seconds(10);
  request.before_sending = [&](const net::ConnectionEnds& ends) -> std::optional<std::string> {
    if (const auto pids = accepting_processes(ends, tables)) owners = Owners(std::vector<std::uint64_t>(pids->begin(), pids->end()));
    return std::nullopt;
  };
  (void)net::send(request);
  return owners;
}

// Once the listener's holders are known, a look-up reads the holders' files
// and nobody else's: 40 other processes, each read by the first look only.
TEST(LinuxConnectionOwner, ALaterLookUpReadsOnlyTheListenersHolders) {
  test::ScriptServer server([](const test::RecordedRequest&, test::Exchange& peer) {
    peer.write(test::http_reply(200, "[]"));
  });
  for (const auto& [way, tables] : kTableWays) {
    test::TempFolder proc("qs-many-processes");
    const auto us = std::to_string(getpid());
    std::filesystem::create_directory_symlink("/proc/" + us, proc.path() / us);
    std::filesystem::create_directory_symlink("/proc/" + us + "/net", proc.path() / "net");
    std::vector<std::filesystem::path> others;
    for (int i = 0; i < 40; ++i) {
      const auto fd = proc.path() / std::to_string(3000000 + i) / "fd";
      std::filesystem::create_directories(fd);
      std::filesystem::create_symlink("socket:[1]", fd / "3");
      others.push_back(fd);
    }
    test::OpenedFolders opened(others);
    auto here = tables;
    here.proc_root = proc.path();
    const std::vector<std::uint64_t> owner{static_cast<std::uint64_t>(getpid())};

    EXPECT_EQ(owners_seen_before_sending(server.port(), here), owner) << way;
    EXPECT_EQ(opened.opened(), 40u) << way << ": the first look walks everyone";
    for (int look = 0; look < 3; ++look) {
      EXPECT_EQ(owners_seen_before_sending(server.port(), here), owner) << way;
      EXPECT_EQ(opened.opened(), 0u) << way << ": look " << look + 2;
    }
  }
}

// A worker that takes its connections from a primary holding the listener:
// the worker holds our very connection and is named alone, not the primary.
TEST(LinuxConnectionOwner, IsTheWorkerThatHoldsOurConnectionNotTheListenersHolder) {
  test::TempFolder folder("qs-worker");
  const auto pid_file = folder.path() / "worker";
  const auto port = test::unused_port();
  chatgpt::testing::NodeProcess primary("shared_debug_port.mjs", {std::to_string(port), pid_file.string()});
  ASSERT_TRUE(chatgpt::testing::wait_for_port(port, true));
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(pid_file) && !test::read_text(pid_file).empty(); },
                               std::chrono::seconds(20)));
  const auto worker = static_cast<std::uint64_t>(std::stoul(test::read_text(pid_file)));
  ASSERT_NE(worker, static_cast<std::uint64_t>(primary.pid()));
  for (const auto& [way, tables] : kTableWays)
    EXPECT_EQ(owners_seen_by_a_request(port, tables), (std::vector<std::uint64_t>{worker})) << way;
}

// A listener in another process, on IPv4 and on a dual-stack "::" socket
// whose end the kernel writes as IPv6: that process, never this one.
TEST(LinuxConnectionOwner, IsTheListeningChildProcessNotTheTest) {
  for (const char* host : {"127.0.0.1", "::"}) {
    const auto port = test::unused_port();
    chatgpt::testing::NodeProcess child("fake_chatgpt.mjs", {"--remote-debugging-port=" + std::to_string(port)},
                               {{"FAKE_CHATGPT_HOST", host}});
    ASSERT_TRUE(chatgpt::testing::wait_for_port(port, true)) << host;
    for (const auto& [way, tables] : kTableWays)
      EXPECT_EQ(owners_seen_by_a_request(port, tables), (std::vector<std::uint64_t>{static_cast<std::uint64_t>(child.pid())}))
          << host << " " << way;
  }
}
#endif

}  // namespace
}  // namespace qs::socket_owners
