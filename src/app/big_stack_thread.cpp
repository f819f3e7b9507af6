/*
 * Runs a function on a POSIX thread and blocks until it ends, so the function may use the caller's
 * locals. An exception must not leave the function, since nothing here catches it.
 */
#include "app/big_stack_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace qs::app {
namespace {

// Takes ownership of the heap copy and frees it when the work returns.
void* trampoline(void* raw) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(raw));
  (*work)();
  return nullptr;
}

}  // namespace

Result<> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes)) return fail(std::strerror(error));
  std::unique_ptr<pthread_attr_t, decltype(&pthread_attr_destroy)> guard(&attributes, pthread_attr_destroy);
  if (int error = pthread_attr_setstacksize(&attributes, stack_bytes)) return fail(std::strerror(error));
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  pthread_t thread;
  // Until creation succeeds, owned still holds the function, so a failure here frees it.
  if (int error = pthread_create(&thread, &attributes, trampoline, owned.get())) return fail(std::strerror(error));
  owned.release();  // the thread owns it now
  pthread_join(thread, nullptr);
  return ok();
}

}  // namespace qs::app
