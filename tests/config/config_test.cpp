/*
 * Pins the values built into the program: its permission table, its window and package data, and
 * its icon. The table is read first as plain data and then asked through allows(), so both the
 * stored label patterns and the way they are matched are held fixed. The other tests compare
 * literal values, so a deliberate change to the configuration has to be made here as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/app_config.hpp"

namespace qs::config {
namespace {

TEST(RuntimeAcl, HoldsNinetyEightKeysWithOnlyCloseSharedWithNotices) {
  const auto acl = build_runtime_acl();
  EXPECT_EQ(acl.table().size(), 98u);
  for (const auto& [key, grants] : acl.table()) {
    EXPECT_TRUE(key.starts_with("plugin:")) << key;
    if (key == "plugin:window|close") {
      // ASSERT, because grants[1] is read next and would be out of range in a shorter list.
      ASSERT_EQ(grants.size(), 2u);
      EXPECT_EQ(grants[1].windows, std::vector<std::string>{"notice-*"});
    } else {
      ASSERT_EQ(grants.size(), 1u) << key;
    }
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"}) << key;
  }
}

TEST(RuntimeAcl, GrantsFollowTheWindowLabel) {
  const auto acl = build_runtime_acl();
  // A pattern without a star must equal the whole label, so main-2 does not pass as main. With
  // notice-* the dash counts too: notice-7 fits, notice does not.
  struct Case {
    const char* command;
    const char* label;
    bool allowed;
  } cases[] = {
      {"plugin:window|close", "notice-7", true},     {"plugin:event|listen", "notice-7", false},
      {"plugin:window|close", "notice", false},      {"plugin:window|show", "main", true},
      {"plugin:window|hide", "main", true},          {"plugin:window|create", "main", false},
      {"plugin:window|set_size", "main", false},     {"plugin:event|listen", "main", true},
      {"plugin:window|close", "settings", false},    {"plugin:window|close", "main-2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(acl.allows(c.command, c.label), c.allowed) << c.command << " " << c.label;
}

TEST(Context, CarriesIdentityMainWindowAndPolicy) {
  const auto context = build_generated_context(nullptr);
  EXPECT_EQ(context.config.identifier, "com.halvorind.quillshade.desktop");
  EXPECT_EQ(context.package.version_text, "1.0.2");
  EXPECT_EQ(context.package.version.major, 1u);
  EXPECT_EQ(context.package.version.minor, 0u);
  EXPECT_EQ(context.package.version.patch, 2u);
  ASSERT_EQ(context.config.windows.size(), 1u);
  const auto& main = context.config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Quillshade Desktop");
  EXPECT_EQ(main.width, 400);
  EXPECT_EQ(main.height, 780);
  EXPECT_TRUE(main.center);
  EXPECT_FALSE(main.resizable);
  EXPECT_FALSE(main.visible);
  EXPECT_EQ(context.config.content_security_policy,
            "default-src 'self'; img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self'; connect-src 'self' ipc: http://ipc.localhost");
}

TEST(DefaultIcon, IsA32By32ShieldWithTransparentCorners) {
  const auto icon = default_window_icon();
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Four bytes a pixel, row by row, alpha last: (16, 16) reads byte (16 * 32 + 16) * 4 + 3 = 2115,
  // and (31, 31) reads 4095, the last of the 4096 asserted above.
  const auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
}

}  // namespace
}  // namespace qs::config
