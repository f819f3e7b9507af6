// The rank tiers: the record computed from a counter and its JSON.
#include "settings/rank.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace qs::settings {
namespace {

// The record expected for one counter value. `progress` is the share of the way from this tier's
// threshold to the next one, and `remaining` is the count still missing.
struct RankCase {
  std::uint32_t total;
  const char* name;
  std::size_t index;
  const char* next;  // nullptr at the top rank
  double progress;
  std::uint32_t remaining;
};

TEST(RankFor, PlacesACounterInItsTier) {
  // The rows sit on both sides of thresholds. At 49 the tier runs from 10 to 50, so progress is
  // (49 - 10) / 40 and one is missing; at 14999 it is (14999 - 6000) / 9000. From 15000 up to the
  // largest 32-bit counter nothing changes but the total.
  const RankCase cases[] = {
      {0, "Initiate", 0, "Apprentice Velmer", 0.0, 10},
      {9, "Initiate", 0, "Apprentice Velmer", 0.9, 1},
      {10, "Apprentice Velmer", 1, "Shadow Adept", 0.0, 40},
      {49, "Apprentice Velmer", 1, "Shadow Adept", 39.0 / 40.0, 1},
      {50, "Shadow Adept", 2, "Phantom Agent", 0.0, 100},
      {400, "Cipher Sentinel", 4, "Master of Disguise", 0.0, 600},
      {2500, "007 Level Velming", 6, "Velm Grandmaster", 0.0, 3500},
      {14999, "Velm Grandmaster", 7, "Privacy Legend", 0.9998888888888889, 1},
      {15000, "Privacy Legend", 8, nullptr, 1.0, 0},
      {4294967295u, "Privacy Legend", 8, nullptr, 1.0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    const auto rank = rank_for(c.total);
    EXPECT_EQ(rank.rank.name, c.name);
    EXPECT_EQ(rank.index, c.index);
    // Tiers count from 1, the index from 0.
    EXPECT_EQ(rank.rank.tier, c.index + 1);
    EXPECT_EQ(rank.next.has_value(), c.next != nullptr);
    if (c.next) {
      EXPECT_EQ(rank.next->name, c.next);
    }
    // Exact equality: the division has to give the very same double as 39.0 / 40.0, so working in
    // a narrower type would show up here.
    EXPECT_EQ(rank.progress, c.progress);
    EXPECT_EQ(rank.remaining, c.remaining);
    EXPECT_EQ(rank.is_max, c.next == nullptr);
    EXPECT_EQ(rank.total, c.total);
  }
}

// Each threshold opens its own tier, with its name and its three colours.
TEST(RankFor, EveryTierWithItsColours) {
  const Tier tiers[] = {
      {1, "Initiate", 0, 0x9ca3af, 0x6b7280, 0x94a3b8},
      {2, "Apprentice Velmer", 10, 0xf59e0b, 0xb45309, 0xd97706},
      {3, "Shadow Adept", 50, 0xe2e8f0, 0x94a3b8, 0xcbd5e1},
      {4, "Phantom Agent", 150, 0xfde68a, 0xb8860b, 0xf59e0b},
      {5, "Cipher Sentinel", 400, 0x5eead4, 0x0d7377, 0x14b8a6},
      {6, "Master of Disguise", 1000, 0xc4b5fd, 0x7c3aed, 0x8b5cf6},
      {7, "007 Level Velming", 2500, 0x93c5fd, 0x1d4ed8, 0x3b82f6},
      {8, "Velm Grandmaster", 6000, 0xfca5a5, 0xb91c1c, 0xef4444},
      {9, "Privacy Legend", 15000, 0xfcd34d, 0xf472b6, 0xf59e0b},
  };
  // As a tuple, so a difference prints field by field.
  const auto fields = [](const Tier& t) {
    // The name is copied into a std::string so that the text is compared; two `const char*` would
    // compare as addresses.
    return std::tuple(t.tier, std::string(t.name), t.threshold, t.ring0, t.ring1, t.accent);
  };
  for (const auto& tier : tiers) {
    // Looking each tier up by its own threshold shows that the threshold belongs to the tier it
    // opens, not to the one below.
    EXPECT_EQ(fields(rank_for(tier.threshold).rank), fields(tier));
  }
}

TEST(RankJson, BelowTheTopRankHasSevenKeysInOrder) {
  // `next` holds a complete tier record, not just a name, and `progress` keeps the digits of the
  // shortest round-trip form.
  EXPECT_EQ(json::write_compact(json::OrderedJson(rank_for(14999))),
            R"({"rank":{"tier":8,"name":"Velm Grandmaster","threshold":6000,"ring0":16557477,"ring1":12131356,)"
            R"("accent":15680580},"index":7,"next":{"tier":9,"name":"Privacy Legend","threshold":15000,)"
            R"("ring0":16569165,"ring1":16020150,"accent":16096779},"progress":0.9998888888888889,"remaining":1,)"
            R"("isMax":false,"total":14999})");
  EXPECT_EQ(json::OrderedJson(rank_for(0)).size(), 7u);
}

TEST(RankJson, TheTopRankLeavesNextOut) {
  // At the top the key is absent, not null, which leaves six of the seven. The largest counter
  // must also come out as a positive number.
  const json::OrderedJson top = rank_for(4294967295u);
  EXPECT_EQ(top.size(), 6u);
  EXPECT_FALSE(top.contains("next"));
  EXPECT_EQ(json::write_compact(top),
            R"({"rank":{"tier":9,"name":"Privacy Legend","threshold":15000,"ring0":16569165,"ring1":16020150,)"
            R"("accent":16096779},"index":8,"progress":1.0,"remaining":0,"isMax":true,"total":4294967295})");
}

TEST(RankJson, ColoursAreDecimalNumbers) {
  // The hexadecimal colour becomes one plain integer: 0x9ca3af is 156 * 65536 + 163 * 256 + 175 =
  // 10265519.
  const json::OrderedJson first = RANK_TIERS.front();
  EXPECT_EQ(json::write_compact(first),
            R"({"tier":1,"name":"Initiate","threshold":0,"ring0":10265519,"ring1":7041664,"accent":9741240})");
}

}  // namespace
}  // namespace qs::settings
