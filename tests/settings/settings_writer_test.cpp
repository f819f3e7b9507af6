// The lock-directory protocol against a real second writer of settings.json:
// the Node stand-in for the engine in tests/fakes/settings_writer.mjs. Real
// clock, real processes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "settings/file_ops.hpp"
#include "settings/settings_store.hpp"
#include "settings/test_support.hpp"
#include "settings/writer_process.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"

namespace qs::settings {
namespace {

using namespace std::chrono_literals;
using test::read_text;
using test::TempFolder;
using testing::CapturedLog;
using testing::WriterProcess;

// The store is loaded before a test puts anything into settings.json, so whatever the writer
// process saves afterwards is news to it and has to be picked up by a later save or refresh.
class SecondWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto node = test::find_on_path("node");
    // A fatal failure in SetUp keeps the test body from running, and the next line needs a value
    // to dereference.
    ASSERT_TRUE(node) << "Node.js must be on the PATH";
    node_ = *node;
    store_ = load_settings(temp_.path());
  }

  std::string file() const { return (temp_.path() / "settings.json").string(); }
  std::filesystem::path lock() const { return settings_lock_path(file()); }
  AppSettings file_record() const { return parse_app_settings(read_text(file())).value(); }

  WriterProcess start_writer(const std::vector<std::string>& args) { return WriterProcess::start(node_, args); }

  // Runs the writer to its end; its one line of output.
  std::string run_writer(const std::vector<std::string>& args) {
    // The order matters: wait() drains the pipe into the writer's buffer, so read_line can then
    // find the line with a timeout of 0 ms.
    auto writer = start_writer(args);
    EXPECT_EQ(writer.wait(), 0);
    return writer.read_line(0ms).value_or("");
  }

  TempFolder temp_;
  std::filesystem::path node_;
  std::shared_ptr<SettingsStore> store_;
};

TEST_F(SecondWriterTest, ItsCountersSurviveASwitchChangeAndReachTheNextRefresh) {
  run_writer({"set", file(), "totalRedacted=12", "totalUnvelmed=3", "totalPrompts=40", "enabled=false"});

  const auto saved = store_->settings_set_remember(false);

  // `enabled` keeps its default of true here although the writer put false in the file. The
  // counters (12, 3, 40) are expected from the file, the switches from the store's memory.
  const AppSettings expected = {.remember = false, .total_redacted = 12, .total_unvelmed = 3, .total_prompts = 40};
  EXPECT_EQ(saved, expected);
  EXPECT_EQ(file_record(), expected);

  EXPECT_EQ(run_writer({"raise", file(), "totalPrompts", "1"}), "41");
  const auto refreshed = store_->refresh_settings();
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->total_prompts, 41u);
  EXPECT_FALSE(refreshed->remember);
  EXPECT_TRUE(refreshed->enabled);
}

TEST_F(SecondWriterTest, AHeldLockMakesASaveWaitThenGoOnWithAWarning) {
  CapturedLog log;
  // The "locked" line shows that the lock is held before the clock starts. The limit on that read
  // covers the start of Node, which therefore does not count towards the measured wait.
  auto holder = start_writer({"hold", file(), "30000"});
  ASSERT_EQ(holder.read_line(30s), "locked");
  const auto start = std::chrono::steady_clock::now();

  store_->settings_set_enabled(false);

  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GT(waited, 2s);
  EXPECT_LT(waited, 20s) << "the save gave up instead of waiting for the holder";
  EXPECT_EQ(log.warnings(),
            std::vector<std::string>{files::display(lock()) + " is busy; saving settings without it"});
  EXPECT_FALSE(file_record().enabled);
  // A holder that is still running rules out that the save got through because the lock was given
  // up. The holder's destructor kills it at the end of the test, before the fixture's folder goes.
  EXPECT_TRUE(holder.running());
  EXPECT_TRUE(std::filesystem::is_directory(lock())) << "the holder's lock is left alone";
}

TEST_F(SecondWriterTest, ALockLeftBehindIsTakenAtOnce) {
  // run_writer returns after the process has exited, so the directory checked next has no live
  // owner.
  EXPECT_EQ(run_writer({"abandon", file()}), "locked");
  ASSERT_TRUE(std::filesystem::is_directory(lock()));
  // The lock's age is set back by 6 s instead of being waited for. A fresh lock, as in the test
  // above, would hold the save up for more than 2 s.
  test::set_modified(lock(), std::chrono::system_clock::now() - 6s);
  CapturedLog log;
  const auto start = std::chrono::steady_clock::now();

  store_->settings_set_review(false);

  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "a wait would have lasted more than 2 s";
  EXPECT_TRUE(log.warnings().empty());
  EXPECT_FALSE(std::filesystem::exists(lock())) << "taken over, then released";
  EXPECT_FALSE(file_record().review);
}

// A file this program cannot read when it starts: the writer reads it its own
// way and writes it back. Only what is still unreadable at the next save is
// moved aside, with the writer's latest counters in it.
TEST_F(SecondWriterTest, WhatItRewritesDecidesWhetherAnUnreadableFileIsMovedAside) {
  const struct {
    const char* name;
    std::string text;
    bool still_unreadable;  // the writer carries the fault over
  } cases[] = {
      {"repeated key, written back without it", R"({"totalPrompts": 90, "totalPrompts": 90})", false},
      {"null switch, written back with it", R"({"review": null, "totalPrompts": 90})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const auto path = folder.path() / "settings.json";
    test::write_text(path, c.text);
    const auto store = load_settings(folder.path());
    // Both texts give 90 + 1 = 91 on the writer's side. JSON.parse keeps the last of two equal
    // keys, so the repetition is gone after the rewrite, while a null is a value and is written
    // out again.
    EXPECT_EQ(run_writer({"raise", path.string(), "totalPrompts", "1"}), "91");
    // Created after the load, so that just the warnings of the save below are counted.
    CapturedLog log;

    const auto saved = store->settings_set_review(false);

    std::vector<std::filesystem::path> moved;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
      if (entry.path().filename().string().starts_with("settings.json.unreadable-")) moved.push_back(entry.path());
    // A file refused as a whole yields no counters: the save starts again from 0 and the 91 lives
    // on in the file moved aside. A file that has become readable gives its 91 to the save.
    if (c.still_unreadable) {
      ASSERT_EQ(moved.size(), 1u);
      EXPECT_EQ(nlohmann::json::parse(read_text(moved[0]))["totalPrompts"], 91);
      EXPECT_EQ(log.warnings().size(), 1u);
      EXPECT_EQ(saved.total_prompts, 0u);
    } else {
      EXPECT_TRUE(moved.empty());
      EXPECT_TRUE(log.warnings().empty());
      EXPECT_EQ(saved.total_prompts, 91u);
    }
    EXPECT_EQ(parse_app_settings(read_text(path)).value(), saved);
  }
}

// The writer raises one counter 1000 times while this thread keeps saving switches. A save that
// wrote back a stale count would undo a raise.
TEST_F(SecondWriterTest, CountersRaisedWhileSwitchesFlipAreNeverLost) {
  constexpr int kRaises = 1000;
  std::atomic<bool> done{false};
  std::atomic<int> unreadable{0};
  std::atomic<int> went_down{0};
  // The watcher reads without taking the lock, so a half-written file would show up as a failed
  // parse. No ASSERT may stand between here and the join: its early return would destroy a
  // joinable thread, which terminates the program.
  std::thread watcher([&] {
    std::uint32_t last = 0;
    while (!done) {
      const auto record = parse_app_settings(read_text(file()));
      if (!record) {
        ++unreadable;
        continue;
      }
      // For example, a save that read 7 and wrote it back after the writer had stored 8 makes the
      // count go from 8 to 7.
      if (record->total_prompts < last) ++went_down;
      last = record->total_prompts;
    }
  });

  auto raiser = start_writer({"raise", file(), "totalPrompts", std::to_string(kRaises)});
  int flips = 0;
  std::uint32_t seen_in_memory = 0;
  bool value = false;
  // The body runs at least once even if the writer ends quickly, and each round makes two saves.
  do {
    store_->settings_set_enabled(value);
    const auto saved = store_->settings_set_remember(!value);
    EXPECT_GE(saved.total_prompts, seen_in_memory);
    seen_in_memory = saved.total_prompts;
    value = !value;
    ++flips;
  } while (raiser.running());
  // The watcher is stopped only after the writer has ended, so it also covers the last raises, and
  // it is joined before its tallies are checked.
  const int status = raiser.wait();
  done = true;
  watcher.join();

  EXPECT_EQ(status, 0) << "the writer failed, for example on a file it could not parse";
  EXPECT_EQ(raiser.read_line(0ms), std::to_string(kRaises));
  EXPECT_GT(flips, 0);
  EXPECT_EQ(unreadable, 0);
  EXPECT_EQ(went_down, 0) << "a save wrote an old counter over the writer's";

  // The writer may have raised the counter after the last save of the loop, so memory can lag
  // behind the file until this refresh. The save that follows must carry the full count back to
  // disk.
  store_->refresh_settings();
  EXPECT_EQ(store_->settings_snapshot().total_prompts, static_cast<std::uint32_t>(kRaises));
  store_->settings_set_enabled(true);
  EXPECT_EQ(file_record().total_prompts, static_cast<std::uint32_t>(kRaises));
  EXPECT_FALSE(std::filesystem::exists(lock()));
}

}  // namespace
}  // namespace qs::settings
