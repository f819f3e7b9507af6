// Where the framework finds the program's resources and the per-user data folder.
#include <gtest/gtest.h>

#include "framework/gtk/paths.hpp"
#include "framework/test_support.hpp"

namespace qs::fw::test {
namespace {

// Compares the folders a running app reports with the expected ones, then tests the data folder
// rule by itself through user_data_folder_for, with the environment set for one case at a time.
TEST(Paths, ResourceFolderHoldsTheExecutableAndDataFolderIsJoinedWithTheIdentifier) {
  AppRun app;
  std::optional<std::filesystem::path> resources, data;
  app.run([&](const AppHandle& handle) {
    resources = handle->resource_folder();
    data = handle->user_data_folder();
  });
  EXPECT_EQ(resources, std::filesystem::canonical("/proc/self/exe").parent_path());
  EXPECT_EQ(data, test_root() / "data" / app.context.config.identifier);
}

TEST(Paths, DataFolderFollowsTheBaseDirectoryRules) {
  struct Case {
    const char* data_home;
    const char* home;
    std::optional<std::string> expected;
  };
  // An unset, empty or relative XDG_DATA_HOME gives way to .local/share under HOME; with neither
  // variable there is no folder.
  const Case cases[] = {
      {"/data/home", "/home/u", "/data/home/com.example.app"},
      {nullptr, "/home/u", "/home/u/.local/share/com.example.app"},
      {"", "/home/u", "/home/u/.local/share/com.example.app"},
      {"relative/data", "/home/u", "/home/u/.local/share/com.example.app"},
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(std::string(entry.data_home ? entry.data_home : "(unset)") + " / " + (entry.home ? entry.home : "(unset)"));
    ScopedEnvironment scope;
    scope.set("XDG_DATA_HOME", entry.data_home);
    scope.set("HOME", entry.home);
    const auto folder = gtk::user_data_folder_for("com.example.app");
    // The path becomes an optional string so that a missing folder can be compared with nullopt.
    EXPECT_EQ(folder ? std::optional<std::string>(folder->string()) : std::nullopt, entry.expected);
  }
}

}  // namespace
}  // namespace qs::fw::test
