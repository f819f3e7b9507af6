/*
 * Checks the pure parts of a notice, with no window opened: the text and timing chosen for a kind,
 * the script that hands them to the page, the window's place and settings, and the test for its
 * label. The kind drives most of it, as it picks tone, lifetime and payload, and the window spec
 * carries the resulting script. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "notice/notice_text.hpp"
#include "notice/notice_window.hpp"

namespace qs::notice {
namespace {

TEST(NoticeText, ToneLifetimeAndDefaultCloseDelayFollowTheKind) {
  struct Case {
    NoticeKind kind;
    const char* tone;
    int seconds;
  } cases[] = {
      {NoticeKind::Opening, "info", 45},   {NoticeKind::Restarting, "info", 45},
      {NoticeKind::ClosedPortBusy, "warn", 45}, {NoticeKind::Reopening, "info", 45},
      {NoticeKind::Connected, "info", 7},  {NoticeKind::StillRunning, "info", 7},
  };
  // The kind's number is printed on failure, since one loop covers all the rows.
  for (const auto& c : cases) {
    EXPECT_EQ(notice_tone(c.kind), c.tone) << static_cast<int>(c.kind);
    EXPECT_EQ(notice_lifetime(c.kind).count(), c.seconds) << static_cast<int>(c.kind);
    EXPECT_EQ(NoticeOptions().dismiss_delay(c.kind), std::chrono::seconds(c.seconds)) << static_cast<int>(c.kind);
  }
}

TEST(NoticeText, ScriptHoldsTheCompactPayloadWithSortedKeys) {
  // Compared as exact text, so a changed key order or an added space fails here.
  EXPECT_EQ(notice_init_script(NoticeKind::Connected),
            R"(window.__notice = {"body":"ChatGPT is ready to use.","edge":"bottom",)"
            R"("title":"Quillshade is connected to ChatGPT","tone":"info"};)");
  EXPECT_EQ(notice_payload_json(NoticeKind::ClosedPortBusy),
            R"({"body":"Another program is using the connection Quillshade needs. ChatGPT will reopen once it is free.",)"
            R"("edge":"bottom","title":"ChatGPT was closed to protect your prompts","tone":"warn"})");
}

// Pixels are divided by the scale first, then the window's 384 by 150 and a margin of 8 come off
// the far corner: 1920 / 1.5 - 392 = 888.
TEST(NoticeWindow, SitsAtTheBottomRightOfTheScaledWorkArea) {
  const fw::Monitor monitor{{0, 0, 1920, 1040}, 1.5};
  const auto position = notice_position(monitor);
  EXPECT_DOUBLE_EQ(position.x, 888.0);
  EXPECT_NEAR(position.y, 1040.0 / 1.5 - 158.0, 1e-9);

  // The work area's origin is scaled too: 1920 / 2 = 960, giving x = 1848 and y = 592.
  const fw::Monitor offset{{1920, 100, 2560, 1400}, 2.0};
  const auto second = notice_position(offset);
  EXPECT_DOUBLE_EQ(second.x, 960.0 + 1280.0 - 392.0);
  EXPECT_DOUBLE_EQ(second.y, 50.0 + 700.0 - 158.0);
}

TEST(NoticeWindow, SpecDescribesAQuietWindowAndLeavesPositionToTheSystemWithoutMonitor) {
  const auto blueprint = notice_window_spec(NoticeKind::StillRunning, 3, std::nullopt);
  EXPECT_EQ(blueprint.label, "notice-3");
  EXPECT_EQ(blueprint.page, "notice.html");
  EXPECT_EQ(blueprint.title, "Quillshade");
  EXPECT_EQ(blueprint.width, 384);
  EXPECT_EQ(blueprint.height, 150);
  EXPECT_FALSE(blueprint.x.has_value());
  EXPECT_FALSE(blueprint.decorations);
  EXPECT_TRUE(blueprint.transparent);
  EXPECT_TRUE(blueprint.always_on_top);
  EXPECT_TRUE(blueprint.skip_taskbar);
  EXPECT_FALSE(blueprint.focused);
  EXPECT_FALSE(blueprint.focusable);
  EXPECT_FALSE(blueprint.shadow);
  EXPECT_TRUE(blueprint.visible_on_all_workspaces);
  EXPECT_EQ(blueprint.init_script, notice_init_script(NoticeKind::StillRunning));
}

TEST(NoticeWindow, OnlyLabelsWithTheHyphenArePrefixMatches) {
  EXPECT_TRUE(is_notice_label("notice-7"));
  // Only the prefix counts; no number need follow it.
  EXPECT_TRUE(is_notice_label("notice-"));
  EXPECT_FALSE(is_notice_label("notice"));
  EXPECT_FALSE(is_notice_label("main"));
  EXPECT_FALSE(is_notice_label("Notice-1"));
}

}  // namespace
}  // namespace qs::notice
