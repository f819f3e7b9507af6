// Who serves a port, through the system's own tables: a listener of this test
// process counts for this executable's name and for no other.
#include "chatgpt/listener_owner.hpp"

#include <gtest/gtest.h>

#include "support/ports.hpp"
#include "support/script_server.hpp"
#include "support/this_program.hpp"

namespace qs::chatgpt {
namespace {

TEST(ListenerOwner, OnlyTheOwningProgramsNameCounts) {
  // Wine's TCP tables carry no owning process (every row says 0).
  if (test::running_under_wine()) GTEST_SKIP() << "Wine does not report who owns a listener";
  test::ScriptServer server([](const auto&, auto&) {});
  EXPECT_TRUE(listener_belongs_to(server.port(), test::executable_name()));
  EXPECT_FALSE(listener_belongs_to(server.port(), CHATGPT_IMAGE));
  server.stop();
  EXPECT_FALSE(listener_belongs_to(server.port(), test::executable_name())) << "nothing listens any more";
  EXPECT_FALSE(listener_belongs_to(test::free_port(), test::executable_name()));
}

}  // namespace
}  // namespace qs::chatgpt
