// A page that crashes is loaded again, until it crashes three times with less
// than a minute between one crash and the next.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "framework/crash_streak.hpp"

namespace qs::fw {
namespace {

using namespace std::chrono_literals;

struct StreakCase {
  const char* name;
  std::vector<std::chrono::seconds> crash_times;
  std::vector<bool> reloads;
};

void PrintTo(const StreakCase& c, std::ostream* out) { *out << c.name; }

class CrashStreakRule : public ::testing::TestWithParam<StreakCase> {};

TEST_P(CrashStreakRule, AnswersWhetherToLoadThePageAgain) {
  const auto start = CrashStreak::Clock::time_point{} + 1000s;
  CrashStreak streak;
  std::vector<bool> answers;
  for (const auto at : GetParam().crash_times) answers.push_back(streak.reload_after_crash(start + at));
  EXPECT_EQ(answers, GetParam().reloads);
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashStreakRule,
    ::testing::Values(
        StreakCase{"ThreeQuickCrashesGiveUp", {0s, 5s, 10s}, {true, true, false}},
        StreakCase{"CrashesJustUnderAMinuteApartGiveUp", {0s, 59s, 118s}, {true, true, false}},
        StreakCase{"AMinuteOfCalmStartsAnewStreak", {0s, 5s, 65s, 70s, 75s}, {true, true, true, true, false}},
        StreakCase{"OccasionalCrashesAreAlwaysReloaded", {0s, 60s, 120s, 180s}, {true, true, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qs::fw
