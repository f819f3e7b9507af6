// A window's keepsake: what its page keeps is what the next page takes, a
// value too large is refused without losing the last one, and a call without
// a value is refused by name.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/keepsake.hpp"

namespace qs::fw {
namespace {

using nlohmann::json;

class RecordingResponder final : public Responder {
 public:
  void resolve_json(std::string value_json) override { resolved = std::move(value_json); }
  void reject_json(std::string error_json) override { rejected = std::move(error_json); }
  std::optional<std::string> resolved;
  std::optional<std::string> rejected;
};

RecordingResponder run(Keepsake& keepsake, std::string_view command, const json& args = json::object()) {
  RecordingResponder responder;
  run_keepsake_command(keepsake, command, args, responder);
  return responder;
}

TEST(Keepsake, WhatIsKeptIsWhatIsTakenUntilSomethingElseIsKept) {
  Keepsake keepsake;
  EXPECT_EQ(run(keepsake, "plugin:keepsake|take").resolved, "null") << "nothing kept yet";

  const json first = {{"onboarding", {{"dismissed", true}}}, {"text", "ü \"quoted\" </script>"}};
  EXPECT_EQ(run(keepsake, "plugin:keepsake|keep", {{"value", first}}).resolved, "null");
  EXPECT_EQ(json::parse(*run(keepsake, "plugin:keepsake|take").resolved), first);
  EXPECT_EQ(json::parse(*run(keepsake, "plugin:keepsake|take").resolved), first) << "taking does not use it up";

  EXPECT_EQ(run(keepsake, "plugin:keepsake|keep", {{"value", 7}}).resolved, "null");
  EXPECT_EQ(run(keepsake, "plugin:keepsake|take").resolved, "7");
}

TEST(Keepsake, RefusedCallsLeaveTheLastValue) {
  Keepsake keepsake(16);
  ASSERT_TRUE(run(keepsake, "plugin:keepsake|keep", {{"value", "short"}}).resolved);

  const struct {
    const char* name;
    json args;
    std::string error;
  } cases[] = {
      {"too large", {{"value", "seventeen letters"}}, "\"the keepsake holds at most 16 bytes, not 19\""},
      {"no value", json::object(),
       "\"invalid args `value` for command `plugin:keepsake|keep`: command plugin:keepsake|keep missing required key "
       "value\""},
      {"no object", json::array({1}),
       "\"invalid args `value` for command `plugin:keepsake|keep`: command plugin:keepsake|keep missing required key "
       "value\""},
  };
  for (const auto& c : cases) {
    auto answer = run(keepsake, "plugin:keepsake|keep", c.args);
    EXPECT_FALSE(answer.resolved) << c.name;
    EXPECT_EQ(answer.rejected, c.error) << c.name;
    EXPECT_EQ(run(keepsake, "plugin:keepsake|take").resolved, "\"short\"") << c.name;
  }
}

TEST(Keepsake, OnlyItsTwoCommandsAreItsOwn) {
  for (const auto* command : {"plugin:keepsake|keep", "plugin:keepsake|take"}) EXPECT_TRUE(is_keepsake_command(command));
  for (const auto* command : {"plugin:keepsake|clear", "keepsake|take", "plugin:window|close", "take"})
    EXPECT_FALSE(is_keepsake_command(command)) << command;
}

}  // namespace
}  // namespace qs::fw
