/*
 * Runs jobs on detached threads whose number grows with demand and shrinks through idle time-outs.
 * Submitting queues a job under the lock, then wakes an idle worker or starts a new one; workers
 * take jobs from the front and run them unlocked. Each worker holds its own reference to the
 * state, which therefore outlives the pool.
 */
#include "framework/runtime.hpp"

#include <chrono>
#include <system_error>
#include <thread>

namespace qs::fw {
namespace {
constexpr auto kIdleWorkerLifetime = std::chrono::seconds(30);
}

ElasticPool::ElasticPool() : state_(std::make_shared<State>()) {}

ElasticPool::~ElasticPool() { shutdown(); }

void ElasticPool::submit(std::function<void()> job) {
  std::lock_guard lock(state_->mutex);
  if (state_->stopping) return;
  state_->jobs.push_back(std::move(job));
  // A notified worker still counts as idle until it retakes the lock, so compare with the whole
  // queue: with one idle worker and two queued jobs, the second submit starts a thread.
  if (state_->idle >= state_->jobs.size()) {
    state_->wake.notify_one();
    return;
  }
  ++state_->live;
  std::thread([state = state_] { worker_loop(state); }).detach();
}

void ElasticPool::worker_loop(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (state->jobs.empty()) {
      ++state->idle;
      const bool woke =
          state->wake.wait_for(lock, kIdleWorkerLifetime, [&] { return state->stopping || !state->jobs.empty(); });
      --state->idle;
      // Leaves on an idle time-out or a stop, with the lock held for the count below.
      if (!woke || state->jobs.empty()) break;
    }
    auto job = std::move(state->jobs.front());
    state->jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // release what the job captured before taking the lock again
    lock.lock();
  }
  --state->live;
}

void ElasticPool::shutdown() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->jobs.clear();
  }
  state_->wake.notify_all();
}

std::size_t ElasticPool::live_workers() const {
  std::lock_guard lock(state_->mutex);
  return state_->live;
}

std::size_t ElasticPool::idle_workers() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle;
}

Result<> start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return ok();
  } catch (const std::system_error& error) {
    return fail(std::string("could not start a thread: ") + error.what());
  }
}

void Runtime::spawn(std::function<void()> task) { tasks_.submit(std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> work) { blocking_.submit(std::move(work)); }

void Runtime::shutdown() {
  tasks_.shutdown();
  blocking_.shutdown();
}

}  // namespace qs::fw
