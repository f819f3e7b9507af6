// Who serves a port, through the system's own tables: a listener of this test
// process counts for this executable's name and for no other.
#include "chatgpt/listener_owner.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>

#include "net/script_server.hpp"

namespace qs::chatgpt {
namespace {

std::string own_image_name() {
#ifdef _WIN32
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(path).filename().string();
#else
  return std::filesystem::read_symlink("/proc/self/exe").filename().string();
#endif
}

// Wine's TCP tables carry no owning process (every row says 0).
bool owners_unknown_here() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

TEST(ListenerOwner, OnlyTheOwningProgramsNameCounts) {
  if (owners_unknown_here()) GTEST_SKIP() << "Wine does not report who owns a listener";
  qs::testing::ScriptServer server([](const auto&, auto&) {});
  EXPECT_TRUE(listener_belongs_to(server.port(), own_image_name()));
  EXPECT_FALSE(listener_belongs_to(server.port(), CHATGPT_IMAGE));
  server.stop();
  EXPECT_FALSE(listener_belongs_to(server.port(), own_image_name())) << "nothing listens any more";
  EXPECT_FALSE(listener_belongs_to(qs::testing::closed_port(), own_image_name()));
}

}  // namespace
}  // namespace qs::chatgpt
