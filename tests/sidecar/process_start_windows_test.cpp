// When a process started, as the supervisor reads it on Windows: only a
// running process has one. An ended process has none whatever its exit code,
// 259 (STILL_ACTIVE's number) included, though a handle still holds it.
#include "sidecar/process_start.hpp"

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "process/probe_record.hpp"

namespace qs::sidecar {
namespace {

platform::SpawnOptions probe_running(std::vector<std::string> args) {
  return {.program = qs::testing::host_path(QS_PROBE_PATH), .args = std::move(args)};
}

TEST(ProcessStart, OnlyARunningProcessHasOne) {
  auto running = platform::spawn(probe_running({"sleep"}));
  ASSERT_TRUE(running);
  EXPECT_TRUE(process_start((*running)->pid()));
  (void)(*running)->kill();
  ASSERT_TRUE((*running)->wait());
  EXPECT_EQ(process_start((*running)->pid()), std::nullopt) << "ended by TerminateProcess";

  for (const auto* code : {"0", "1", "259"}) {
    auto ended = platform::spawn(probe_running({"exit", code}));
    ASSERT_TRUE(ended);
    ASSERT_EQ((*ended)->wait(), std::stoi(code));
    EXPECT_EQ(process_start((*ended)->pid()), std::nullopt) << "exit code " << code;
  }
}

}  // namespace
}  // namespace qs::sidecar
