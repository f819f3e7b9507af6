// The lock directory on a manual clock: when a lock counts as stale, when the
// wait gives up, and what is left in place when it does.
#include "settings/settings_lock.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#endif

#include "settings/file_ops.hpp"
#include "settings/settings_store.hpp"
#include "settings/test_support.hpp"
#include "support/files.hpp"

namespace qs::settings {
namespace {

using namespace std::chrono_literals;
using test::read_text;
using test::TempFolder;
using test::write_text;
using testing::CapturedLog;

// Time in these tests moves only when something advances `clock_`: the age helper, or the lock's
// own pauses. The options carry the same clock object, so a test can read off exactly how long an
// acquire waited without any real delay.
class LockTest : public ::testing::Test {
 protected:
  std::filesystem::path settings_path() const { return temp_.path() / "settings.json"; }
  std::filesystem::path lock_path() const { return settings_lock_path(settings_path()); }
  SettingsLockOptions options() const { return {.clock = clock_}; }

  // Makes `path` exactly `age` old on the manual wall clock, using the
  // modification time as the file system stores it.
  void age(const std::filesystem::path& path, std::chrono::nanoseconds age) {
    // The file is dated an hour ahead first, so the clock can then be moved forward to the wanted
    // age: six seconds old means advancing one hour and six seconds. That hour also leaves room
    // for negative ages such as -30min. The time is read back because a file system may round what
    // it was given, and the clock is set from the rounded value.
    test::set_modified(path, clock_->wall_now() + 1h);
    const auto modified = files::modified_at(path).value();
    clock_->advance(modified + age - clock_->wall_now());
    // A failed ASSERT returns from this helper only; the calling test would carry on.
    ASSERT_EQ(clock_->wall_now() - modified, age);
  }

  std::string busy_warning() const { return files::display(lock_path()) + " is busy; saving settings without it"; }

  TempFolder temp_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

TEST_F(LockTest, AFreeLockIsTakenAndReleasingRemovesIt) {
  // Neither "a" nor "b" exists yet.
  const auto nested = temp_.path() / "a" / "b" / "settings.json";

  auto guard = acquire_settings_lock(nested, options());

  ASSERT_TRUE(guard);
  EXPECT_EQ(guard->path(), temp_.path() / "a" / "b" / "settings.json.lock");
  EXPECT_TRUE(std::filesystem::is_directory(guard->path())) << "missing parent folders are made";
  // The guard is moved away here, so the path is spelled out again below and not asked of the
  // guard.
  release_settings_lock(std::move(guard));
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "a" / "b" / "settings.json.lock"));
}

// With both flags false a row means the middle outcome: the lock is waited for and then taken
// before the wait runs out.
struct StaleCase {
  const char* name;
  std::chrono::nanoseconds age;
  bool taken_at_once;
  bool gives_up;
};

TEST_F(LockTest, AnOldLockDirectoryIsTakenOverAndAFreshOneWaitedFor) {
  // Stale means strictly older than five seconds, so a single tick of the system clock decides
  // between the second and third rows. A fresh lock is only about two seconds old when the wait
  // ends, and one dated in the future has a negative age, so neither becomes stale in time.
  const StaleCase cases[] = {
      {"six seconds old", 6s, true, false},
      {"five seconds and one tick old", 5s + std::chrono::system_clock::duration(1), true, false},
      // Not stale yet on the first look; two milliseconds later it is.
      {"exactly five seconds old", 5s, false, false},
      {"fresh", 0s, false, true},
      {"modified in the future", -30min, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    std::filesystem::create_directory(lock_path());
    age(lock_path(), c.age);
    // Read after the age has been set, because setting it moves the clock by about an hour.
    const auto start = clock_->now();

    auto guard = acquire_settings_lock(settings_path(), options());

    const auto waited = clock_->now() - start;
    if (c.taken_at_once) {
      EXPECT_EQ(waited, 0ns) << "no sleep before the takeover";
    } else {
      EXPECT_GT(waited, 0ns);
    }
    if (c.gives_up) {
      EXPECT_FALSE(guard);
      // The wait ends at the first look after more than two seconds, so it can overshoot by one
      // pause of two milliseconds at most.
      EXPECT_GT(waited, 2s);
      EXPECT_LE(waited, 2s + 2ms);
      EXPECT_EQ(log.warnings(), std::vector<std::string>{busy_warning()});
      EXPECT_TRUE(std::filesystem::is_directory(lock_path())) << "someone else's lock stays";
    } else {
      EXPECT_TRUE(guard);
      EXPECT_LT(waited, 2s);
      EXPECT_TRUE(log.warnings().empty());
    }
    // After giving up the guard is empty and releasing it has to be harmless; the foreign
    // directory is then removed by hand. In the other rows it is already gone, and removing a
    // missing path is no error.
    release_settings_lock(std::move(guard));
    std::filesystem::remove(lock_path());
  }
}

// A writer that crashed may leave a plain file where the directory belongs:
// once stale it is cleared like a directory. Only what cannot be removed
// without touching its contents is waited on.
TEST_F(LockTest, AStalePlainFileIsTakenOverAndWhatCannotBeRemovedIsWaitedOn) {
  // The makers leave the age alone. It is set after they run, since writing a file into a folder
  // renews that folder's modification time.
  const auto plain_file = [](const std::filesystem::path& path) { write_text(path, "left over"); };
  const auto folder_with_a_file = [](const std::filesystem::path& path) {
    std::filesystem::create_directory(path);
    write_text(path / "note", "x");
  };
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    std::chrono::nanoseconds age;
    bool taken_at_once;
  } cases[] = {
      {"stale plain file", plain_file, 10s, true},
      {"fresh plain file", plain_file, 0s, false},
      {"stale directory with something in it", folder_with_a_file, 10s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    c.make(lock_path());
    // Noted before the attempt, to check afterwards that what blocked the lock kept its kind.
    const bool was_directory = std::filesystem::is_directory(lock_path());
    age(lock_path(), c.age);
    const auto start = clock_->now();

    auto guard = acquire_settings_lock(settings_path(), options());

    const auto waited = clock_->now() - start;
    if (c.taken_at_once) {
      ASSERT_TRUE(guard);
      EXPECT_EQ(waited, 0ns) << "no sleep before the takeover";
      EXPECT_TRUE(log.warnings().empty());
      EXPECT_TRUE(std::filesystem::is_directory(lock_path())) << "our own lock directory replaced the file";
      release_settings_lock(std::move(guard));
      EXPECT_FALSE(std::filesystem::exists(lock_path()));
    } else {
      EXPECT_FALSE(guard);
      EXPECT_GT(waited, 2s);
      EXPECT_LE(waited, 2s + 2ms);
      EXPECT_EQ(log.warnings(), std::vector<std::string>{busy_warning()});
      EXPECT_EQ(std::filesystem::is_directory(lock_path()), was_directory) << "what was there stays";
      EXPECT_TRUE(std::filesystem::exists(lock_path()));
    }
    // The folder with a file in it needs the recursive form; a plain remove would fail on it.
    std::filesystem::remove_all(lock_path());
  }
}

TEST_F(LockTest, AnotherFailureGoesOnWithoutTheLockAtOnceAndSilently) {
  CapturedLog log;
  // A file stands where the parent folder should be, so the lock directory cannot be made however
  // long one waits. That is a different failure from a busy lock, hence no pause and no warning.
  write_text(temp_.path() / "not-a-folder", "");
  const auto start = clock_->now();

  const auto guard = acquire_settings_lock(temp_.path() / "not-a-folder" / "settings.json", options());

  EXPECT_FALSE(guard);
  EXPECT_EQ(clock_->now() - start, 0ns);
  EXPECT_TRUE(log.warnings().empty());
}

TEST_F(LockTest, AnUpdateWithABusyLockSavesWithoutItAndLeavesItAlone) {
  // The store is loaded before the foreign lock appears and before the log is captured, so the
  // single warning below belongs to the update.
  const auto store = load_settings(temp_.path(), options());
  CapturedLog log;
  std::filesystem::create_directory(lock_path());
  age(lock_path(), 0s);

  const auto saved = store->settings_set_enabled(false);

  EXPECT_EQ(read_text(settings_path()), settings_pretty_json(saved));
  EXPECT_FALSE(saved.enabled);
  EXPECT_EQ(log.warnings(), std::vector<std::string>{busy_warning()});
  EXPECT_TRUE(std::filesystem::is_directory(lock_path())) << "a lock we did not take is not removed";
}

TEST_F(LockTest, TimingsComeFromTheOptions) {
  CapturedLog log;
  // Each time is shorter than the default used above: a lock two seconds old would still be fresh
  // under the five-second rule.
  const SettingsLockOptions short_times = {
      .clock = clock_, .stale_after = 1s, .give_up_after = 100ms, .retry_pause = 10ms};
  std::filesystem::create_directory(lock_path());
  age(lock_path(), 2s);
  auto start = clock_->now();

  const auto guard = acquire_settings_lock(settings_path(), short_times);
  EXPECT_TRUE(guard) << "stale after one second";
  EXPECT_EQ(clock_->now() - start, 0ns);

  // The directory is now the one held by the first guard, which has not been released. It is 500ms
  // old and at most 610ms when the second attempt gives up, still below the one-second limit, so
  // it is not taken over.
  age(lock_path(), 500ms);
  start = clock_->now();
  const auto second = acquire_settings_lock(settings_path(), short_times);
  EXPECT_FALSE(second);
  EXPECT_GT(clock_->now() - start, 100ms);
  // The limit of 100ms plus one pause of 10ms.
  EXPECT_LE(clock_->now() - start, 110ms);
  EXPECT_EQ(log.warnings(), std::vector<std::string>{busy_warning()});
}

// Sets the modification time of a file or folder to `seconds` before the
// system's time now, in the system's own units, without any of the program's
// conversions.
void set_seconds_before_system_now(const std::filesystem::path& path, long long seconds) {
#ifdef _WIN32
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // FILETIME holds the time as two 32-bit halves. Joining them lets the subtraction borrow across
  // the halves.
  ULARGE_INTEGER ticks;  // 100-nanosecond steps
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  // Sixty seconds are 600,000,000 steps.
  ticks.QuadPart -= static_cast<ULONGLONG>(seconds) * 10'000'000ULL;
  const FILETIME then{ticks.LowPart, ticks.HighPart};
  // Windows opens a folder this way only with FILE_FLAG_BACKUP_SEMANTICS, and the right to write
  // attributes is enough for changing its times.
  HANDLE handle = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // EXPECT and not ASSERT, so the handle is still closed when this fails.
  EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &then));
  CloseHandle(handle);
#else
  timespec now{};
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
  now.tv_sec -= seconds;
  // The first entry is the access time, the second the modification time; both get the same value.
  const timespec times[2] = {now, now};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
#endif
}

// The lock's age as the system keeps it, on the real clock: a lock left a
// minute ago is taken over at once, one made just now is waited on.
TEST(LockAgeOnTheSystemClock, AMinuteOldLockIsStaleAndAFreshOneIsNot) {
  TempFolder temp;
  const auto settings_path = temp.path() / "settings.json";
  const auto lock_path = temp.path() / "settings.json.lock";
  CapturedLog log;

  std::filesystem::create_directory(lock_path);
  set_seconds_before_system_now(lock_path, 60);
  // Measured on the steady clock, which does not jump when the system time is adjusted. No options
  // are passed, so the lock works with its default clock and times.
  auto started = std::chrono::steady_clock::now();
  auto guard = acquire_settings_lock(settings_path);
  EXPECT_TRUE(guard) << "a minute-old lock is taken over";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  release_settings_lock(std::move(guard));
  EXPECT_FALSE(std::filesystem::exists(lock_path));

  std::filesystem::create_directory(lock_path);
  // A lock whose age was misread, through a wrong unit or epoch for instance, could pass one half
  // of this test but hardly both. This half really waits, so it takes over two seconds.
  set_seconds_before_system_now(lock_path, 0);
  started = std::chrono::steady_clock::now();
  guard = acquire_settings_lock(settings_path);
  EXPECT_FALSE(guard) << "a fresh lock is someone else's";
  EXPECT_GT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(log.warnings(), std::vector<std::string>{files::display(lock_path) + " is busy; saving settings without it"});
  EXPECT_TRUE(std::filesystem::is_directory(lock_path));
}

}  // namespace
}  // namespace qs::settings
