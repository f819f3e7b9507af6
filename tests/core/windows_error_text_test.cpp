// The system's error texts in the user's language, as UTF-8. The test runs in
// a Russian locale (CTest sets LC_ALL, from which Wine takes it), where the
// local ANSI code page is 1251 and every one of these texts holds Cyrillic
// letters. The expected texts are the system's own, asked for in Russian
// and converted here by the test.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "core/windows_text.hpp"
#include "net/socket.hpp"
#include "settings/file_ops.hpp"
#include "support/files.hpp"

namespace qs {
namespace {

std::string utf8_of(const std::wstring& wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::string russian_text(DWORD code) {
  wchar_t buffer[512];
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                      MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), buffer, 512, nullptr);
  std::wstring text(buffer, length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return utf8_of(text);
}

bool has_non_ascii(const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// A loopback port that nothing listens on: bound, then closed again (the
// system does not hand it out again at once).
std::uint16_t closed_port() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    address.sin_port = 0;
  closesocket(socket);
  return ntohs(address.sin_port);
}

TEST(WindowsErrorText, EveryRoadGivesTheUsersLanguageInUtf8) {
  ASSERT_EQ(GetACP(), 1251u) << "needs the Russian locale CTest gives it (LC_ALL=ru_RU.UTF-8)";
  test::TempFolder folder("qs-error-text");
  const auto port = closed_port();
  ASSERT_NE(port, 0);

  const auto connected = net::TcpStream::connect("127.0.0.1", port, net::Clock::now() + std::chrono::seconds(10));
  ASSERT_FALSE(connected);
  const auto read = settings::files::read_file(folder.path() / "missing.json");
  ASSERT_FALSE(read);

  auto refused = russian_text(WSAECONNREFUSED);
  if (refused.ends_with('.')) refused.pop_back();  // the socket layer drops a closing full stop
  const struct {
    const char* road;
    std::string text;
    std::string expected;
  } roads[] = {
      {"the shared helper", windows_text::system_error_text(ERROR_ACCESS_DENIED), russian_text(ERROR_ACCESS_DENIED)},
      {"a refused connection", connected.error().reason, refused},
      {"an unreadable settings file", read.error().message, russian_text(ERROR_FILE_NOT_FOUND)},
  };
  for (const auto& road : roads) {
    ASSERT_TRUE(has_non_ascii(road.expected)) << road.road << ": Wine gave no Russian text: " << road.expected;
    EXPECT_EQ(road.text, road.expected) << road.road;
  }
}

TEST(WindowsErrorText, UnknownCodesAndLoneSurrogates) {
  EXPECT_EQ(windows_text::system_error_text(0x2000FFFFul), "system error 0x2000FFFF");
  // "ü–€" and a lone surrogate, which UTF-8 cannot hold and becomes U+FFFD.
  EXPECT_EQ(windows_text::utf8_lossy(std::wstring{L'\u00fc', L'\u2013', L'\u20ac', static_cast<wchar_t>(0xD800)}),
            "\xC3\xBC\xE2\x80\x93\xE2\x82\xAC\xEF\xBF\xBD");
}

}  // namespace
}  // namespace qs
