/*
 * Checks that a blocked task does not hold up another, that the pool reuses an idle worker, and
 * that a TryMutex guard frees the lock from whichever thread drops it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "framework/runtime.hpp"
#include "support/waiting.hpp"

namespace qs::fw {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, ABlockedTaskNeverDelaysALaterOne) {
  Runtime runtime;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> later_ran;
  runtime.spawn([released] { released.wait(); });
  runtime.spawn([&later_ran] { later_ran.set_value(); });
  // EXPECT and not ASSERT, so that the blocked task is still released below when this check fails.
  EXPECT_EQ(later_ran.get_future().wait_for(10s), std::future_status::ready);
  release.set_value();
}

TEST(Runtime, IdleWorkersAreReused) {
  ElasticPool pool;
  for (int i = 0; i < 20; ++i) {
    std::promise<void> done;
    pool.submit([&done] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    // Let the worker go back to idle before the next job.
    qs::test::eventually([&] { return pool.idle_workers() >= pool.live_workers(); }, 5s, 1ms);
  }
  EXPECT_EQ(pool.live_workers(), 1u);
}

TEST(TryMutex, IsOnlyTriedAndItsGuardMayBeReleasedOnAnotherThread) {
  TryMutex mutex;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(mutex.is_locked());
  EXPECT_FALSE(mutex.try_lock().has_value());

  // Moving the guard into a local drops it when the body ends, on this thread.
  std::thread([guard = std::move(*first)]() mutable { auto dropped = std::move(guard); }).join();
  EXPECT_FALSE(mutex.is_locked());
  EXPECT_TRUE(mutex.try_lock().has_value());
  // The guard from the line above was a temporary and is already gone.
  EXPECT_FALSE(mutex.is_locked());
}

}  // namespace
}  // namespace qs::fw
