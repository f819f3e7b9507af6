// Windows: the owning process ids come from the TCP listener tables, the image
// names from the processes themselves.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chatgpt/listener_owner.hpp"

namespace qs::chatgpt {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle) CloseHandle(handle);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Fills a table of GetExtendedTcpTable, growing the buffer as it asks.
std::vector<unsigned char> listener_table(ULONG family) {
  // The buffer starts at 16 KiB, and four calls at most are made. An empty vector stands for any
  // failure, and listener_belongs_to then takes no owners from that family.
  std::vector<unsigned char> buffer(16 * 1024);
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto size = static_cast<DWORD>(buffer.size());
    const auto status = GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (status == NO_ERROR) return buffer;
    if (status != ERROR_INSUFFICIENT_BUFFER) return {};
    // The failed call has put the size it needs into `size`. The extra 4096 bytes leave room for
    // listeners that appear before the next call.
    buffer.resize(size + 4096);
  }
  return {};
}

// The table holds addresses in network byte order, so the constant is converted first. Zero is the
// wildcard address and reads the same in either order.
bool v4_reaches_loopback(DWORD address) { return address == htonl(INADDR_LOOPBACK) || address == 0; }

bool v6_reaches_loopback(const UCHAR (&address)[16]) {
  static constexpr UCHAR kAny[16] = {};
  static constexpr UCHAR kMappedLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  return std::equal(address, address + 16, kAny) || std::equal(address, address + 16, kMappedLoopback);
}

std::wstring lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
  return text;
}

bool process_has_image(DWORD pid, std::string_view image_name) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  // A process that has ended or may not be opened counts as not having the image, which makes
  // listener_belongs_to answer false.
  if (!process) return false;
  std::wstring path(32768, L'\0');
  auto size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) return false;
  // On success `size` is the length without the terminator. Trimming to it keeps the unused zeros
  // out of the file name comparison.
  path.resize(size);
  const auto file = std::filesystem::path(path).filename().wstring();
  // Each char is widened on its own, so `image_name` has to be plain ASCII.
  const std::wstring wanted(image_name.begin(), image_name.end());
  return lower(file) == lower(wanted);
}

}  // namespace

bool listener_belongs_to(std::uint16_t port, std::string_view image_name) {
  std::set<DWORD> owners;
  if (const auto table = listener_table(AF_INET); !table.empty()) {
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const auto& row = rows->table[i];
      // The port sits in the low 16 bits in network byte order: 9222 is 0x2406 and reads as 0x0624
      // until ntohs swaps it.
      if (ntohs(static_cast<u_short>(row.dwLocalPort)) == port && v4_reaches_loopback(row.dwLocalAddr))
        owners.insert(row.dwOwningPid);
    }
  }
  if (const auto table = listener_table(AF_INET6); !table.empty()) {
    const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const auto& row = rows->table[i];
      if (ntohs(static_cast<u_short>(row.dwLocalPort)) == port && v6_reaches_loopback(row.ucLocalAddr))
        owners.insert(row.dwOwningPid);
    }
  }
  // all_of is true for an empty set, so without this line a port nobody listens on would count as
  // belonging to the image.
  if (owners.empty()) return false;
  return std::all_of(owners.begin(), owners.end(), [&](DWORD pid) { return process_has_image(pid, image_name); });
}

}  // namespace qs::chatgpt
