// The compiled-in context is built on a thread of its own with an 8 MiB
// stack; a thread that cannot be started or a build that fails ends start-up
// with its own line instead of aborting the program.
#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>

#include "app/assembly.hpp"

namespace qs::app {
namespace {

std::size_t stack_of_this_thread() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  return size;
}

TEST(ContextThread, BuildsTheProgramsContextOnAThreadWithAnEightMegabyteStack) {
  std::size_t stack = 0;
  auto built = build_context_on_own_thread([&] {
    stack = stack_of_this_thread();
    return compiled_in_context();
  });
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(built->config.identifier, "com.halvorind.quillshade.desktop");
  EXPECT_EQ(stack, 8u * 1024 * 1024);
}

TEST(ContextThread, ABuildThatThrowsIsAnErrorWithItsLine) {
  auto built = build_context_on_own_thread([]() -> fw::Context { throw std::runtime_error("out of memory"); });
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "the compiled-in application context failed during its creation: out of memory");
}

TEST(ContextThread, AThreadThatCannotStartIsAnErrorWithItsLine) {
  bool ran = false;
  // No system maps a stack this large.
  auto built = build_context_on_own_thread(
      [&] {
        ran = true;
        return fw::Context{};
      },
      std::size_t(1) << 62);
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().message.starts_with("unable to create thread with 8MiB stack: ")) << built.error().message;
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace qs::app
