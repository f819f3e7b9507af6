// A settings.json the store cannot read is moved aside before the first save
// would write over it, once, and never when it has since been rewritten in
// good form; a save that cannot be made is logged, the change kept in memory.
#include <gtest/gtest.h>

#include <algorithm>

#include "settings/file_ops.hpp"
#include "settings/settings_store.hpp"
#include "settings/test_support.hpp"
#include "support/files.hpp"
#ifndef _WIN32
#include "settings/without_file_override.hpp"
#endif

namespace qs::settings {
namespace {

using namespace std::chrono_literals;
using test::read_text;
using test::TempFolder;
using test::write_text;
using testing::CapturedLog;
namespace fs = std::filesystem;

// 2026-12-17 08:15:00 UTC, and the name a file moved aside then gets.
const auto kMovedAt = std::chrono::sys_days(std::chrono::year(2026) / 12 / 17) + 8h + 15min;
constexpr const char* kAsideName = "settings.json.unreadable-20261217T081500Z";

// Members without the enclosing braces, so that a case can put its own fault before or after them.
// The values themselves are in good form.
const std::string kCounters = R"("totalRedacted": 500, "totalUnvelmed": 40, "totalPrompts": 90)";

// Sorted because a directory is iterated in no specified order. Comparing the whole list also
// shows that no other file was left in the folder.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test writes its file first and calls load() itself, since what matters is what the store
// finds at that moment. The fixture and the store share one manual clock, which stands still
// during a test unless advanced, so the name of a moved file is known beforehand.
class UnreadableSettings : public ::testing::Test {
 protected:
  // Pinned a little into the second, so the name's time is truncated, not rounded.
  void SetUp() override { clock_->advance(kMovedAt + 300ms - clock_->wall_now()); }

  std::shared_ptr<SettingsStore> load() { return load_settings(temp_.path(), {.clock = clock_}); }
  fs::path file() const { return temp_.path() / "settings.json"; }
  fs::path aside(const std::string& name = kAsideName) const { return temp_.path() / name; }
  // Builds the whole warning, so a change in the store's wording has to be made here too.
  std::string moved_warning(const std::string& aside_name, const std::string& why) const {
    return files::display(file()) + " could not be read, so it was moved to " + files::display(aside(aside_name)) +
           " before saving: " + why;
  }

  TempFolder temp_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

struct UnreadableCase {
  // Becomes part of the test's name, so it has to be unique and free of spaces and punctuation.
  const char* name;
  std::string text;
  // The parser's reason, compared word for word as the end of the warning.
  std::string why;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class UnreadableFileCases : public UnreadableSettings, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableFileCases, IsMovedAsideOnceBeforeTheFirstSave) {
  const auto& c = GetParam();
  write_text(file(), c.text);
  const auto store = load();
  EXPECT_EQ(store->settings_snapshot(), AppSettings{});
  EXPECT_EQ(read_text(file()), c.text) << "loading writes nothing";
  // The capture starts after the load, so the single warning expected below comes from saving.
  CapturedLog log;

  const auto saved = store->settings_set_review(false);

  EXPECT_EQ(read_text(aside()), c.text) << "the engine's counters are still on disk";
  EXPECT_EQ(read_text(file()), settings_pretty_json(saved));
  // The counters are back at 0 in the new record; 500, 40 and 90 remain in the file moved aside.
  EXPECT_EQ(saved, (AppSettings{.review = false}));
  EXPECT_EQ(log.warnings(), std::vector<std::string>{moved_warning(kAsideName, c.why)});

  // A second save meets the good file that the first one wrote, so there is nothing more to move.
  store->settings_set_enabled(false);
  EXPECT_EQ(names_in(temp_.path()), (std::vector<std::string>{"settings.json", kAsideName}));
  EXPECT_EQ(log.warnings().size(), 1u) << "the file we wrote is read back, not moved again";
}

// 500.0 is refused although it is a whole number, because its form makes it a floating point
// value. The byte order mark fails at column 1, before the opening brace is reached.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableFileCases,
    ::testing::Values(
        UnreadableCase{"NullSwitch", R"({"review": null, )" + kCounters + "}",
                       "field `review`: invalid type: null, expected a boolean"},
        UnreadableCase{"CounterWithADecimalPoint", R"({"totalRedacted": 500.0, "totalUnvelmed": 40, "totalPrompts": 90})",
                       "field `totalRedacted`: invalid type: floating point `500.0`, expected u32"},
        UnreadableCase{"ByteOrderMark", "\xEF\xBB\xBF{" + kCounters + "}", "expected value at line 1 column 1"},
        UnreadableCase{"RepeatedKey", "{" + kCounters + R"(, "totalPrompts": 91})",
                       "duplicate field `totalPrompts`"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnreadableSettings, ASecondMoveInTheSameSecondKeepsTheFirst) {
  write_text(file(), "{\"review\": null, " + kCounters + "}");
  const auto store = load();
  store->settings_set_review(false);
  // Something writes a broken file again within the same second.
  write_text(file(), R"({"totalPrompts": "91"})");
  // The first move has already been logged by now, so only the second one is captured.
  CapturedLog log;

  // The clock has not moved, so this move arrives at the same name as the first. The suffix "-2"
  // keeps the earlier file from being replaced.
  store->settings_set_review(true);

  EXPECT_EQ(read_text(aside()), "{\"review\": null, " + kCounters + "}");
  EXPECT_EQ(read_text(aside(std::string(kAsideName) + "-2")), R"({"totalPrompts": "91"})");
  EXPECT_EQ(log.warnings(),
            std::vector<std::string>{moved_warning(std::string(kAsideName) + "-2",
                                                   R"(field `totalPrompts`: invalid type: string "91", expected u32)")});
}

TEST_F(UnreadableSettings, AFileRewrittenInGoodFormSinceTheLoadIsKept) {
  write_text(file(), "{\"review\": null, " + kCounters + "}");
  const auto store = load();
  // The engine rewrites the file with its counters before the first save.
  write_text(file(), R"({"totalRedacted": 501, "totalUnvelmed": 40, "totalPrompts": 91})");
  CapturedLog log;

  // The save has to judge the file as it is now, not as it was at the load: review comes from this
  // call, and 501, 40 and 91 from the rewritten file.
  const auto saved = store->settings_set_review(false);

  EXPECT_EQ(names_in(temp_.path()), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(saved, (AppSettings{.review = false, .total_redacted = 501, .total_unvelmed = 40, .total_prompts = 91}));
  EXPECT_EQ(read_text(file()), settings_pretty_json(saved));
  EXPECT_TRUE(log.warnings().empty());
}

TEST_F(UnreadableSettings, AFolderAtThePathFailsEverySaveAloudAndKeepsTheChangeInMemory) {
  // The inner folder lets the end of the test tell a folder left alone from one that was emptied
  // or replaced.
  fs::create_directories(file() / "kept");
  const auto store = load();
  CapturedLog log;

  store->settings_set_enabled(false);
  store->settings_set_review(false);

  const auto errors = log.texts(spdlog::level::err);
  ASSERT_EQ(errors.size(), 2u) << "one error record per failed save";
  // Only the beginning is compared, because the rest is the system's own reason and this test also
  // runs on Windows.
  for (const auto& error : errors)
    EXPECT_TRUE(error.starts_with("could not save the settings to " + files::display(file()) + ": ")) << error;
  EXPECT_EQ(store->settings_snapshot(), (AppSettings{.enabled = false, .review = false}));
  EXPECT_TRUE(fs::is_directory(file() / "kept")) << "a folder is never moved or emptied";
  EXPECT_TRUE(log.warnings().empty());
}

#ifndef _WIN32
TEST_F(UnreadableSettings, AFileTheUserCannotReadIsMovedAsideWithItsMode) {
  write_text(file(), "{" + kCounters + "}", fs::perms::none);
  // Must come before the load: root would otherwise read the file despite its mode, and nothing
  // would be moved.
  testing::WithoutFileOverride as_a_user;
  const auto store = load();
  EXPECT_EQ(store->settings_snapshot(), AppSettings{});
  CapturedLog log;

  store->settings_set_remember(false);

  EXPECT_EQ(log.warnings(), std::vector<std::string>{moved_warning(kAsideName, "Permission denied")});
  // A rename needs write permission on the folder, not on the file, so the move succeeds and the
  // mode goes along unchanged.
  EXPECT_EQ(fs::status(aside()).permissions(), fs::perms::none);
  EXPECT_EQ(parse_app_settings(read_text(file())).value(), (AppSettings{.remember = false}));
  // The override is still dropped here, so the owner needs read permission before the content can
  // be compared.
  fs::permissions(aside(), fs::perms::owner_read);
  EXPECT_EQ(read_text(aside()), "{" + kCounters + "}");
}

TEST_F(UnreadableSettings, AFileThatCannotBeMovedAsideIsNotWrittenOver) {
  // The file itself could be written straight over; its folder takes no rename.
  const std::string broken = "{\"review\": null, " + kCounters + "}";
  write_text(file(), broken, fs::perms::owner_read | fs::perms::owner_write);
  const auto folder_perms = fs::status(temp_.path()).permissions();
  // With read and execute but no write permission, the folder can be listed and its files opened,
  // but no entry can be created, renamed or removed.
  fs::permissions(temp_.path(), fs::perms::owner_read | fs::perms::owner_exec);
  {
    testing::WithoutFileOverride as_a_user;
    const auto store = load();
    CapturedLog log;

    const auto saved = store->settings_set_review(false);

    EXPECT_FALSE(saved.review) << "the change is kept in memory";
    EXPECT_EQ(log.texts(spdlog::level::err),
              std::vector<std::string>{files::display(file()) +
                                       " could not be read nor moved aside, so the settings were not saved: "
                                       "Permission denied"});
  }
  // Write permission is given back so that the folder's entries can be removed again.
  fs::permissions(temp_.path(), folder_perms);
  EXPECT_EQ(read_text(file()), broken);
  EXPECT_EQ(names_in(temp_.path()), std::vector<std::string>{"settings.json"});
}
#endif

}  // namespace
}  // namespace qs::settings
