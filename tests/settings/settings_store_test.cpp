// The settings store against real files: first start, reading rules, the
// counters read back before every save, refresh, and the save's fallbacks.
#include "settings/settings_store.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "settings/settings_file.hpp"
#include "support/files.hpp"

namespace qs::settings {
namespace {

using test::read_text;
using test::TempFolder;
using test::write_text;

// The exact bytes of a fresh settings file, key order and missing final newline included. A new
// field or a changed default in AppSettings has to be repeated here.
constexpr const char* kDefaultFile =
    "{\n"
    "  \"enabled\": true,\n"
    "  \"review\": true,\n"
    "  \"remember\": true,\n"
    "  \"revealInBubbles\": false,\n"
    "  \"launchAtLogin\": true,\n"
    "  \"toldTray\": false,\n"
    "  \"totalRedacted\": 0,\n"
    "  \"totalUnvelmed\": 0,\n"
    "  \"totalPrompts\": 0\n"
    "}";

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // A directory iterator gives no particular order, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  return names;
}

// The number that appears in the temporary file's name, fetched from the system and not from the
// program's own helper.
unsigned long own_process_id() {
#ifdef _WIN32
  return static_cast<unsigned long>(_getpid());
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

// Builds an expected record from the defaults plus one change, so a row names only what differs.
AppSettings with(std::function<void(AppSettings&)> change) {
  AppSettings settings;
  change(settings);
  return settings;
}

TEST(LoadSettings, FirstStartWritesTheDefaultsPretty) {
  TempFolder temp;
  const auto data_folder = temp.path() / "Quillshade Desktop";  // not there yet

  const auto store = load_settings(data_folder);

  // Reading the file back as text also catches differences in layout that comparing parsed records
  // would miss.
  EXPECT_EQ(store->path(), data_folder / "settings.json");
  EXPECT_EQ(store->settings_snapshot(), AppSettings{});
  EXPECT_EQ(read_text(data_folder / "settings.json"), kDefaultFile);
  // Neither the lock directory nor the temporary file is left behind.
  EXPECT_EQ(names_in(data_folder), std::vector<std::string>{"settings.json"});
}

// An empty `expected` and a default record load the same way in the store. Only the parser tells
// them apart: `[]` and a key in the wrong case are readable and leave the defaults, while a
// malformed file is an error.
struct ReadCase {
  const char* name;
  std::string text;
  std::optional<AppSettings> expected;  // nullopt: unreadable, every field defaults
};

class ReadingSettingsFile : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadingSettingsFile, LoadsTheRecordAndLeavesTheFileAlone) {
  const auto& c = GetParam();
  TempFolder temp;
  write_text(temp.path() / "settings.json", c.text);

  // The text goes through the parser directly and then through the store. The parser shows whether
  // it was readable, and the store shows what the program starts with.
  const auto parsed = parse_app_settings(c.text);
  EXPECT_EQ(parsed.has_value(), c.expected.has_value()) << (parsed ? "" : parsed.error().message);
  const auto store = load_settings(temp.path());

  EXPECT_EQ(store->settings_snapshot(), c.expected.value_or(AppSettings{}));
  // This holds for unreadable text too: loading falls back to defaults in memory but leaves the
  // file as it was found.
  EXPECT_EQ(read_text(temp.path() / "settings.json"), c.text) << "an existing file is not rewritten at load";
}

// Every field differs from its default, so one that the reader or writer skips shows up. The
// counters are 1, 2 and 3, so swapping two of them shows as well.
const AppSettings kAllChanged = {.enabled = false,
                                 .review = false,
                                 .remember = false,
                                 .reveal_in_bubbles = true,
                                 .launch_at_login = false,
                                 .told_tray = true,
                                 .total_redacted = 1,
                                 .total_unvelmed = 2,
                                 .total_prompts = 3};

// One bad field makes the whole record unreadable; the good ones beside it are not kept. Unknown
// keys are ignored, yet repeating one is still an error. In the array form the values follow the
// order of the fields: two values set `enabled` and `review` and leave seven defaults, while ten
// are one too many.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingSettingsFile,
    ::testing::Values(
        ReadCase{"only enabled", R"({"enabled": false})", with([](auto& s) { s.enabled = false; })},
        ReadCase{"every key in another order, with blanks around",
                 "\r\n\t {\"totalPrompts\":3,\"toldTray\":true,\"totalUnvelmed\":2,\"launchAtLogin\":false,"
                 "\"revealInBubbles\":true,\"remember\":false,\"totalRedacted\":1,\"review\":false,"
                 "\"enabled\":false} \n",
                 kAllChanged},
        ReadCase{"array of two", "[false, false]", with([](auto& s) { s.enabled = s.review = false; })},
        ReadCase{"array of nine", "[false,false,false,true,false,true,1,2,3]", kAllChanged},
        ReadCase{"empty array", "[]", AppSettings{}},
        ReadCase{"array of ten", "[true,true,true,false,true,false,0,0,0,0]", std::nullopt},
        ReadCase{"repeated key", R"({"enabled": false, "enabled": false})", std::nullopt},
        ReadCase{"repeated unknown key", R"({"theme": 1, "theme": 2})", std::nullopt},
        ReadCase{"largest counter", R"({"totalRedacted": 4294967295})",
                 with([](auto& s) { s.total_redacted = 4294967295u; })},
        ReadCase{"counter 4294967296", R"({"totalRedacted": 4294967296})", std::nullopt},
        ReadCase{"counter -1", R"({"totalPrompts": -1})", std::nullopt},
        ReadCase{"counter 1.0", R"({"totalPrompts": 1.0})", std::nullopt},
        ReadCase{"counter 1e3", R"({"totalUnvelmed": 1e3})", std::nullopt},
        ReadCase{"boolean counter", R"({"totalPrompts": true})", std::nullopt},
        ReadCase{"null switch", R"({"review": null})", std::nullopt},
        ReadCase{"string switch", R"({"review": "false"})", std::nullopt},
        ReadCase{"number switch", R"({"remember": 0})", std::nullopt},
        ReadCase{"wrong type in the array form", "[true, 1]", std::nullopt},
        ReadCase{"trailing garbage", R"({"enabled": false} x)", std::nullopt},
        ReadCase{"extra key", R"({"enabled": false, "theme": {"dark": [1, 2]}})",
                 with([](auto& s) { s.enabled = false; })},
        ReadCase{"key in another case", R"({"Enabled": false})", AppSettings{}},
        ReadCase{"top-level number", "5", std::nullopt},
        ReadCase{"top-level null", "null", std::nullopt},
        ReadCase{"empty file", "", std::nullopt},
        ReadCase{"byte-order mark", "\xEF\xBB\xBF{\"enabled\": false}", std::nullopt},
        ReadCase{"not UTF-8", "{\"theme\": \"\xFF\"}", std::nullopt}),
    [](const auto& info) {
      std::string name;
      // GoogleTest takes only letters, digits and underscores in these names and needs them to be
      // unique. "counter 1.0" becomes "counter_1_0", so two rows must not differ in punctuation
      // alone. The cast is needed because std::isalnum is undefined for negative char values.
      for (char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(AppSettingsJson, CompactFormForTheStateReply) {
  // The same keys in the same order as the file, without the blanks.
  EXPECT_EQ(settings_compact_json(kAllChanged),
            R"({"enabled":false,"review":false,"remember":false,"revealInBubbles":true,"launchAtLogin":false,)"
            R"("toldTray":true,"totalRedacted":1,"totalUnvelmed":2,"totalPrompts":3})");
}

// Every test starts from a store loaded in an empty folder, so a file with the defaults already
// exists and memory agrees with it. Tests then change the file behind the store's back.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { store_ = load_settings(temp_.path()); }

  std::filesystem::path file() const { return temp_.path() / "settings.json"; }
  // Goes through the parser, so a file that cannot be read makes value() throw and fails the test.
  AppSettings file_record() const { return parse_app_settings(read_text(file())).value(); }
  // What the engine does to the file: rewrite it whole with its own view.
  void engine_writes(const AppSettings& settings) { write_text(file(), settings_compact_json(settings)); }

  TempFolder temp_;
  std::shared_ptr<SettingsStore> store_;
};

TEST_F(StoreTest, UpdateReadsTheEngineCountersBeforeSaving) {
  // The file disagrees with memory about `enabled` and about all three counters, so the saved
  // record shows which side won for each.
  engine_writes({.enabled = false, .total_redacted = 5, .total_unvelmed = 6, .total_prompts = 7});

  const auto saved = store_->settings_set_review(false);

  const AppSettings expected = {.review = false, .total_redacted = 5, .total_unvelmed = 6, .total_prompts = 7};
  EXPECT_EQ(saved, expected) << "counters come from the file; the switches from memory";
  EXPECT_EQ(store_->settings_snapshot(), expected);
  EXPECT_EQ(read_text(file()), settings_pretty_json(expected));
  // A refresh compares the file with memory. Had the update saved 5, 6 and 7 without keeping them,
  // this would report a change.
  EXPECT_EQ(store_->refresh_settings(), std::nullopt) << "the update already took the new counters";
}

TEST_F(StoreTest, EachSetterChangesItsOwnSwitch) {
  // The tray setter takes no argument: it can only turn its flag on. Each row expects the defaults
  // with one field changed, so a setter that touched a second switch would fail.
  const struct {
    const char* name;
    std::function<AppSettings(SettingsStore&)> call;
    AppSettings expected;
  } cases[] = {
      {"enabled", [](auto& s) { return s.settings_set_enabled(false); }, with([](auto& s) { s.enabled = false; })},
      {"review", [](auto& s) { return s.settings_set_review(false); }, with([](auto& s) { s.review = false; })},
      {"remember", [](auto& s) { return s.settings_set_remember(false); },
       with([](auto& s) { s.remember = false; })},
      {"launchAtLogin", [](auto& s) { return s.settings_set_launch_at_login(false); },
       with([](auto& s) { s.launch_at_login = false; })},
      {"toldTray", [](auto& s) { return s.settings_set_told_tray(); }, with([](auto& s) { s.told_tray = true; })},
  };
  for (const auto& c : cases) {
    // A new folder and store for each row; with a shared one the changes would add up and the
    // expected records would no longer match.
    TempFolder folder;
    const auto store = load_settings(folder.path());
    EXPECT_EQ(c.call(*store), c.expected) << c.name;
    // The return value alone would not prove that the change reached the disk.
    EXPECT_EQ(parse_app_settings(read_text(folder.path() / "settings.json")).value(), c.expected) << c.name;
  }
}

TEST_F(StoreTest, SwitchesInTheFileAreNeverAdopted) {
  // The counter has to change too, or the refresh would answer with nothing and there would be no
  // record to look into.
  engine_writes({.enabled = false, .reveal_in_bubbles = true, .total_prompts = 1});
  EXPECT_EQ(store_->refresh_settings()->enabled, true);

  // The switch already holds this value, but the update still saves, and that writes the store's
  // own switches over those in the file.
  store_->settings_set_remember(true);

  EXPECT_EQ(file_record(), (AppSettings{.total_prompts = 1})) << "our enabled and revealInBubbles are written back";
}

TEST_F(StoreTest, RefreshAnswersOnlyWhenACounterChanged) {
  // The steps build on each other: each compares a new file with the counters the previous steps
  // left in memory.
  EXPECT_EQ(store_->refresh_settings(), std::nullopt) << "unchanged file";

  engine_writes({.enabled = false});
  EXPECT_EQ(store_->refresh_settings(), std::nullopt) << "a switch changed, the counters did not";

  engine_writes({.enabled = false, .total_prompts = 1});
  EXPECT_EQ(store_->refresh_settings(), (AppSettings{.total_prompts = 1})) << "the whole record, our switches";

  // The first counter is valid, but the second is one above the 32-bit limit and spoils the whole
  // record. The 2 is therefore not taken over and memory stays at 1.
  write_text(file(), R"({"totalPrompts": 2, "totalRedacted": 4294967296})");
  EXPECT_EQ(store_->refresh_settings(), std::nullopt) << "an unreadable file changes nothing";
  EXPECT_EQ(store_->settings_snapshot().total_prompts, 1u);

  // The file must not come back either: creating it is left to an update.
  std::filesystem::remove(file());
  EXPECT_EQ(store_->refresh_settings(), std::nullopt) << "a missing file changes nothing";
  EXPECT_FALSE(std::filesystem::exists(file())) << "a refresh writes nothing";
}

TEST_F(StoreTest, AnUpdateReplacesAMalformedFileAndDropsUnknownKeys) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"malformed", "{\"enabled\": fal"},
      {"extra key", R"({"enabled": true, "theme": "dark", "totalPrompts": 9})"},
  };
  for (const auto& c : cases) {
    write_text(file(), c.text);
    // The malformed file yields no counters, so memory's are kept and written. The second file is
    // readable: its 9 is taken over, and "theme" disappears because only known fields are written.
    const auto saved = store_->settings_set_enabled(true);  // the value it already holds
    EXPECT_EQ(read_text(file()), settings_pretty_json(saved)) << c.name;
  }
  // Still the 9 from the last row, so the counter is in memory and not just in the file.
  EXPECT_EQ(store_->settings_snapshot().total_prompts, 9u);
}

// A save goes through "settings.json.{pid}.tmp": one that this process id
// left behind (a crash in the middle of a save) is written over and renamed
// away, never left beside the settings.
TEST_F(StoreTest, SavesThroughTheTemporaryFileNamedWithTheProcessId) {
  // The name is put together by hand and not asked of settings_temp_path, so this test also fixes
  // its format.
  const auto temporary = temp_.path() / ("settings.json." + std::to_string(own_process_id()) + ".tmp");
  write_text(temporary, "left over");

  const auto saved = store_->settings_set_remember(false);

  EXPECT_EQ(read_text(file()), settings_pretty_json(saved));
  // The rename takes the temporary file away, and the lock directory has been released.
  EXPECT_EQ(names_in(temp_.path()), std::vector<std::string>{"settings.json"});
}

TEST_F(StoreTest, AFailedTemporaryFileFallsBackToWritingTheFileDirectly) {
  // Something that is not ours sits at the temporary path and cannot be replaced.
  const auto blocker = settings_temp_path(file());
  // This makes the temporary path itself a folder, which cannot be opened as a file. The child
  // inside would vanish if the clean-up deleted recursively.
  std::filesystem::create_directories(blocker / "inside");

  // With no temporary file there is nothing to rename, so the record goes straight into
  // settings.json.
  const auto saved = store_->settings_set_review(false);

  EXPECT_EQ(read_text(file()), settings_pretty_json(saved));
  EXPECT_TRUE(std::filesystem::exists(blocker / "inside")) << "only a file is ever deleted there";
}

TEST_F(StoreTest, AFailedRenameDeletesTheTemporaryFileAndKeepsTheChangeInMemory) {
  std::filesystem::remove(file());
  // A folder that is not empty cannot be replaced by a renamed file or opened for writing. The
  // temporary file can be made, but both ways of getting its contents into place fail.
  std::filesystem::create_directories(file() / "occupied");  // neither rename nor write can replace it

  // The failed save is not reported through the return value: the caller gets the changed record,
  // and memory keeps it for the next save.
  const auto saved = store_->settings_set_enabled(false);

  EXPECT_FALSE(saved.enabled);
  EXPECT_FALSE(store_->settings_snapshot().enabled);
  // Clean-up has to happen on the failing path as well, for the temporary file and for the lock.
  EXPECT_FALSE(std::filesystem::exists(settings_temp_path(file())));
  EXPECT_FALSE(std::filesystem::exists(settings_lock_path(file())));
}

TEST_F(StoreTest, ConcurrentUpdatesLeaveTheFileEqualToMemory) {
  // Has to stay even. Rounds run from 0 to 39 and an odd round sets false, so each thread ends on
  // false whatever the interleaving; with an odd count each would end on true.
  constexpr int kRounds = 40;
  // One switch per thread. An update that started from an outdated record would put another
  // thread's switch back, and the final comparison could catch it.
  const std::function<void(bool)> setters[] = {
      [&](bool v) { store_->settings_set_enabled(v); },
      [&](bool v) { store_->settings_set_review(v); },
      [&](bool v) { store_->settings_set_remember(v); },
      [&](bool v) { store_->settings_set_launch_at_login(v); },
  };
  std::vector<std::thread> threads;
  for (const auto& set : setters) {
    // `set` refers to an element of the array, not to a copy made for this turn of the loop, so
    // the reference stays valid until the threads are joined.
    threads.emplace_back([&set] {
      for (int round = 0; round < kRounds; ++round) set(round % 2 == 0);
    });
  }
  // Snapshots are taken while the updates run. Their values depend on timing and are not checked;
  // the point is that reading and updating can overlap.
  std::thread reader([&] {
    for (int i = 0; i < kRounds; ++i) (void)store_->settings_snapshot();
  });
  // All threads must be joined before the checks: until then neither memory nor the file has
  // settled.
  for (auto& thread : threads) thread.join();
  reader.join();

  const AppSettings expected = {.enabled = false, .review = false, .remember = false, .launch_at_login = false};
  EXPECT_EQ(store_->settings_snapshot(), expected);
  // Equal only if saves reach the disk in the order of the changes. If an older record could be
  // written last, the file would lag behind memory.
  EXPECT_EQ(read_text(file()), settings_pretty_json(expected));
}

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
TEST(SettingsStoreDeathTest, AChangeThatFailsPoisonsTheStore) {
  // This style runs the test program again for the child instead of only forking, so the child
  // does not inherit a process in which other threads may have been running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in a child process that has to die with "poisoned" in its error output. The
  // early exit with status 3 prints no such word, so a lock left behind fails the test and is not
  // mistaken for the expected death.
  EXPECT_DEATH(
      {
        TempFolder temp;
        const auto store = load_settings(temp.path());
        try {
          // The exception reaches the caller and is swallowed here, so the child lives on until
          // the snapshot. It is that later read which must end the process, not the failed update
          // itself.
          store->update_settings([](AppSettings&) { throw std::runtime_error("change failed"); });
        } catch (const std::runtime_error&) {
        }
        // The lock directory went with the failed update.
        if (std::filesystem::exists(settings_lock_path(store->path()))) std::exit(3);
        (void)store->settings_snapshot();
      },
      "poisoned");
}
#endif

}  // namespace
}  // namespace qs::settings
