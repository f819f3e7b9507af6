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

// Records an answer as the JSON text it was given, so a kept string shows up with its quotes. Both
// fields stay empty until their method is called, which lets a test tell an answer from a refusal.
class RecordingResponder final : public Responder {
 public:
  void resolve_json(std::string value_json) override { resolved = std::move(value_json); }
  void reject_json(std::string error_json) override { rejected = std::move(error_json); }
  std::optional<std::string> resolved;
  std::optional<std::string> rejected;
};

// The responder lives on this stack frame and is returned by value, so the command has to answer
// before run_keepsake_command returns. A call without args sends an empty object, which is all
// that take needs.
RecordingResponder run(Keepsake& keepsake, std::string_view command, const json& args = json::object()) {
  RecordingResponder responder;
  run_keepsake_command(keepsake, command, args, responder);
  return responder;
}

TEST(Keepsake, WhatIsKeptIsWhatIsTakenUntilSomethingElseIsKept) {
  Keepsake keepsake;
  EXPECT_EQ(run(keepsake, "plugin:keepsake|take").resolved, "null") << "nothing kept yet";

  // Non-ASCII letters, quotes and a closing script tag are what careless escaping would damage.
  // The results are compared as parsed JSON, so it does not matter how the text spells its
  // escapes.
  const json first = {{"onboarding", {{"dismissed", true}}}, {"text", "ü \"quoted\" </script>"}};
  EXPECT_EQ(run(keepsake, "plugin:keepsake|keep", {{"value", first}}).resolved, "null");
  EXPECT_EQ(json::parse(*run(keepsake, "plugin:keepsake|take").resolved), first);
  EXPECT_EQ(json::parse(*run(keepsake, "plugin:keepsake|take").resolved), first) << "taking does not use it up";

  EXPECT_EQ(run(keepsake, "plugin:keepsake|keep", {{"value", 7}}).resolved, "null");
  EXPECT_EQ(run(keepsake, "plugin:keepsake|take").resolved, "7");
}

TEST(Keepsake, RefusedCallsLeaveTheLastValue) {
  // The limit counts bytes of the value's JSON text, quotes included: "short" takes 7 of the 16,
  // while "seventeen letters" has 17 characters and comes to 19.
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
  // Each refusal is followed by a take, so a keep that cleared or overwrote the value before
  // checking it would fail here. Arguments that are an array are refused with the same words as a
  // missing key.
  for (const auto& c : cases) {
    auto answer = run(keepsake, "plugin:keepsake|keep", c.args);
    EXPECT_FALSE(answer.resolved) << c.name;
    EXPECT_EQ(answer.rejected, c.error) << c.name;
    EXPECT_EQ(run(keepsake, "plugin:keepsake|take").resolved, "\"short\"") << c.name;
  }
}

TEST(Keepsake, OnlyItsTwoCommandsAreItsOwn) {
  // The whole name has to match: neither the plugin's prefix with another command nor the bare
  // command without the prefix is enough.
  for (const auto* command : {"plugin:keepsake|keep", "plugin:keepsake|take"}) EXPECT_TRUE(is_keepsake_command(command));
  for (const auto* command : {"plugin:keepsake|clear", "keepsake|take", "plugin:window|close", "take"})
    EXPECT_FALSE(is_keepsake_command(command)) << command;
}

}  // namespace
}  // namespace qs::fw

namespace qs::fw {
namespace {

// A null value is sent as an explicit JSON null and not left out. That difference matters, because
// null removes the part while a missing value is refused.
RecordingResponder keep_part(Keepsake& keepsake, std::string_view part, const json& value) {
  return run(keepsake, "plugin:keepsake|keep", {{"part", part}, {"value", value}});
}

TEST(KeepsakeParts, EachPartIsKeptOnItsOwnAndTakenAsOneRecord) {
  Keepsake keepsake;
  ASSERT_TRUE(keep_part(keepsake, "scroll", 420).resolved);
  ASSERT_TRUE(keep_part(keepsake, "entities", {{"search", "ada"}}).resolved);
  ASSERT_TRUE(keep_part(keepsake, "scroll", 90).resolved);
  // The text can be compared directly because nlohmann::json sorts object keys by default:
  // entities comes before scroll although scroll was kept first. The second scroll value, 90, has
  // replaced 420.
  EXPECT_EQ(run(keepsake, "plugin:keepsake|take").resolved, R"({"entities":{"search":"ada"},"scroll":90})");

  ASSERT_TRUE(keep_part(keepsake, "entities", nullptr).resolved) << "null lets a part go";
  EXPECT_EQ(run(keepsake, "plugin:keepsake|take").resolved, R"({"scroll":90})");
  ASSERT_TRUE(keep_part(keepsake, "scroll", nullptr).resolved);
  // Once the last part is gone the answer is null again, as for a fresh keepsake, and not an empty
  // object.
  EXPECT_EQ(run(keepsake, "plugin:keepsake|take").resolved, "null");

  // A whole record kept is its parts: one of them is replaced alone.
  ASSERT_TRUE(run(keepsake, "plugin:keepsake|keep", {{"value", {{"a", 1}, {"b", 2}}}}).resolved);
  ASSERT_TRUE(keep_part(keepsake, "b", 3).resolved);
  EXPECT_EQ(run(keepsake, "plugin:keepsake|take").resolved, R"({"a":1,"b":3})");
  // A value kept whole that is no record is replaced by the first part.
  ASSERT_TRUE(run(keepsake, "plugin:keepsake|keep", {{"value", 7}}).resolved);
  ASSERT_TRUE(keep_part(keepsake, "a", true).resolved);
  EXPECT_EQ(run(keepsake, "plugin:keepsake|take").resolved, R"({"a":true})");
}

TEST(KeepsakeParts, APartTooLargeIsRefusedAloneAndTheOthersStay) {
  // At most 16 bytes a part and 20 for all parts together.
  Keepsake keepsake(16, 20);
  // With their quotes the two values take 11 and 7 bytes, 18 of the 20 allowed together. The names
  // are not counted, or these two would already be too large.
  ASSERT_TRUE(keep_part(keepsake, "table", "old table").resolved);
  ASSERT_TRUE(keep_part(keepsake, "marks", "small").resolved);

  // The second case passes the limit for one part and fails the other: "sixteen bytes!" is 14
  // characters and 16 bytes with its quotes, but with the 7 bytes of marks that makes 23, over 20.
  const struct {
    const char* name;
    json args;
    std::string error;
  } cases[] = {
      {"one part too large", {{"part", "table"}, {"value", "seventeen letters"}},
       "\"the keepsake's part table holds at most 16 bytes, not 19\""},
      {"all parts too large together", {{"part", "table"}, {"value", "sixteen bytes!"}},
       "\"the keepsake's parts hold at most 20 bytes together; table does not fit\""},
      {"a part that is no name", {{"part", 3}, {"value", "x"}},
       "\"invalid args `part` for command `plugin:keepsake|keep`: expected a string\""},
  };
  for (const auto& c : cases) {
    auto answer = run(keepsake, "plugin:keepsake|keep", c.args);
    EXPECT_FALSE(answer.resolved) << c.name;
    EXPECT_EQ(answer.rejected, c.error) << c.name;
    EXPECT_EQ(run(keepsake, "plugin:keepsake|take").resolved, R"({"marks":"small","table":"old table"})") << c.name;
  }
  // The small part still changes after the refusals.
  ASSERT_TRUE(keep_part(keepsake, "marks", "later").resolved);
  // The new value has the same 7 bytes as the one it replaces, so the sum stays at 18. Counting
  // old and new together would give 25 and refuse it.
  EXPECT_EQ(run(keepsake, "plugin:keepsake|take").resolved, R"({"marks":"later","table":"old table"})");
}

}  // namespace
}  // namespace qs::fw
