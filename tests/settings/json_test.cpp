// The JSON layer: the strict parser, the two writers and the record reader.
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qs::json {
namespace {

// One row of the parser table. `readable` says only whether a value comes back, so a rejected row
// does not show which rule refused it; the two tests after the table look at the message.
struct ParseCase {
  const char* name;
  std::string text;
  bool readable;
};

TEST(ParseStrict, AcceptsOneValueAndRejectsRepeatsAndStrays) {
  // Keys have to be unique within one object, not within the document. Sibling and nested objects
  // each start afresh, and the outer object's keys must still be remembered once a nested one has
  // closed, as in `{"a":{"b":1},"a":2}`. The UTF-8 row fails because C3 opens a two-byte sequence
  // and 28 cannot continue it.
  const ParseCase cases[] = {
      {"object", R"({"a":1,"b":[true,null]})", true},
      {"surrounding blanks, tabs, CR and LF", " \t\r\n{\"a\":1}\r\n\t ", true},
      {"same key in sibling objects", R"([{"a":1},{"a":2}])", true},
      {"same key at two depths", R"({"a":{"a":1}})", true},
      {"repeated key", R"({"a":1,"a":1})", false},
      {"repeated key in a nested object", R"({"outer":{"x":1,"y":2,"x":3}})", false},
      {"repeated key inside an array element", R"([{"k":1,"k":2}])", false},
      {"repeat after a nested object closed", R"({"a":{"b":1},"a":2})", false},
      {"trailing garbage", R"({"a":1} x)", false},
      {"second value", R"({} {})", false},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"empty text", "", false},
      {"form feed around the value", "\f{}", false},
      {"invalid UTF-8 in a string", "{\"a\":\"\xC3\x28\"}", false},
      {"comment", "{} // note", false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_strict(c.text);
    EXPECT_EQ(parsed.has_value(), c.readable) << c.name;
  }
}

TEST(ParseStrict, NamesTheRepeatedKey) {
  const auto parsed = parse_strict(R"({"enabled":true,"enabled":false})");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message, "duplicate field `enabled`");
}

TEST(ParseStrict, SyntaxErrorsCarryTheParserMessageWithoutItsTag) {
  // The text ends where a value is due. Two things are pinned: the bracketed tag is gone from the
  // front, and `parse error` still occurs somewhere in what remains.
  const auto parsed = parse_strict("{\"a\":");
  ASSERT_FALSE(parsed);
  EXPECT_FALSE(parsed.error().message.starts_with("[json.exception"));
  EXPECT_NE(parsed.error().message.find("parse error"), std::string::npos);
}

TEST(FormatDouble, ShortestRoundTripText) {
  // The text has the fewest digits that still give the same double: 8999/9000 needs sixteen nines
  // and eights, and 0.1 + 0.2 shows its last-bit difference from 0.3. Whole numbers keep `.0`, so
  // they still read as floating point, and the sign of a negative zero survives. JSON has no NaN
  // or infinity, so both become `null`.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {1.0, "1.0"},
      {0.9, "0.9"},
      {8999.0 / 9000.0, "0.9998888888888889"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-0.0, "-0.0"},
      {1e16, "1e+16"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_double(c.value), c.text) << c.text;
}

TEST(FormatDouble, ReadsBackAsTheSameDouble) {
  // The comparison is exact, with no tolerance. 9007199254740993 is 2^53 + 1, which no double can
  // hold, so the literal is already rounded to 9007199254740992 before it is formatted. Take care
  // when adding subnormal values: std::stod may throw out_of_range for them.
  for (double value : {1.0 / 3.0, 2.0 / 3.0, 1e-7, 123456.789, 9007199254740993.0, 0.1 * 3}) {
    const auto text = format_double(value);
    EXPECT_EQ(std::stod(text), value) << text;
  }
}

TEST(Writers, CompactHasNoWhitespaceAndKeepsRecordOrder) {
  OrderedJson record = OrderedJson::object();
  record["zeta"] = 1;
  record["alpha"] = OrderedJson::array({true, nullptr, 0.5, "a \"q\"\n\x01"});
  record["empty"] = OrderedJson::object();
  record["none"] = OrderedJson::array();
  EXPECT_EQ(write_compact(record), R"({"zeta":1,"alpha":[true,null,0.5,"a \"q\"\n\u0001"],"empty":{},"none":[]})");

  // Objects assembled at run time write their keys sorted.
  Json assembled = Json::object();
  assembled["zeta"] = -3;
  assembled["alpha"] = "é";
  EXPECT_EQ(write_compact(assembled), "{\"alpha\":\"é\",\"zeta\":-3}");
}

TEST(Writers, PrettyIndentsTwoSpacesWithoutFinalNewline) {
  // Each level adds two spaces, so "k" sits at six: record, list, inner object. An empty array
  // stays on one line as `[]` and is not opened over two.
  OrderedJson record = OrderedJson::object();
  record["flag"] = false;
  record["list"] = OrderedJson::array({1, OrderedJson::object({{"k", 2.0}})});
  record["empty"] = OrderedJson::array();
  EXPECT_EQ(write_pretty(record),
            "{\n"
            "  \"flag\": false,\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"k\": 2.0\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": []\n"
            "}");
}

TEST(RecordReader, ReadsObjectAndArrayForms) {
  const auto object = parse_strict(R"({"flag":false,"other":[1,2],"count":7})").value();
  // The field list does two jobs: it names the keys that count in an object, and it gives the
  // positions in an array. The fallbacks passed below differ from the stored values, so a reader
  // that missed a field and answered with its fallback would fail.
  const auto from_object = RecordReader::open(object, "Thing", {"flag", "count", "text"});
  ASSERT_TRUE(from_object);
  EXPECT_EQ(from_object->read_bool("flag", true).value(), false);
  EXPECT_EQ(from_object->read_u32("count", 0).value(), 7u);
  EXPECT_EQ(from_object->read_optional_string("text").value(), std::nullopt);
  EXPECT_EQ(from_object->find("other"), nullptr) << "a key outside the field list is not a field";

  // By position, `flag` is false and `count` is 9. `text` would be third, and an array that stops
  // early leaves it absent.
  const auto array = parse_strict(R"([false,9])").value();
  const auto from_array = RecordReader::open(array, "Thing", {"flag", "count", "text"});
  ASSERT_TRUE(from_array);
  EXPECT_EQ(from_array->read_bool("flag", true).value(), false);
  EXPECT_EQ(from_array->read_u32("count", 0).value(), 9u);
  EXPECT_EQ(from_array->read_optional_string("text").value(), std::nullopt) << "missing at the end";
}

TEST(RecordReader, RejectsOtherShapes) {
  // An array longer than the field list is an error, although a shorter one is accepted. The other
  // messages name the JSON type found and, except for null, quote the value: numbers in backticks,
  // strings in double quotes.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"[1,2,3,4]", "invalid length 4, expected struct Thing with 3 elements"},
      {"5", "invalid type: integer `5`, expected struct Thing"},
      {"\"x\"", "invalid type: string \"x\", expected struct Thing"},
      {"null", "invalid type: null, expected struct Thing"},
  };
  for (const auto& c : cases) {
    const auto value = parse_strict(c.text).value();
    const auto reader = RecordReader::open(value, "Thing", {"a", "b", "c"});
    ASSERT_FALSE(reader) << c.text;
    EXPECT_EQ(reader.error().message, c.message);
  }
}

TEST(RecordReader, CountersAreUnsigned32BitIntegers) {
  // An empty `value` marks text that must be refused. 4294967295 is the largest 32-bit number; one
  // more must fail and not wrap to 0. `1.0` and `1e3` are whole numbers but written as floating
  // point, so they are refused too.
  const struct {
    const char* text;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {"0", 0u},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"\"1\"", std::nullopt},
  };
  for (const auto& c : cases) {
    // The text is spliced in without quotes, so each row decides its own JSON type. The fallback
    // 42 is meant for a missing field: handing it out for a bad value would count as a successful
    // read and fail the row.
    const auto value = parse_strict(std::string("{\"n\":") + c.text + "}").value();
    const auto read = RecordReader::open(value, "Thing", {"n"})->read_u32("n", 42);
    if (c.value) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().message;
      EXPECT_EQ(*read, *c.value) << c.text;
    } else {
      EXPECT_FALSE(read) << c.text;
    }
  }
  // Values built in code are plain signed integers.
  const Json built = {{"n", 5}};
  // A check that accepted only the unsigned form the parser gives to non-negative numbers would
  // refuse this 5.
  EXPECT_EQ(RecordReader::open(built, "Thing", {"n"})->read_u32("n", 0).value(), 5u);
}

TEST(RecordReader, WrongTypesNameTheField) {
  // The reader opens although both values have the wrong type; types are checked when a field is
  // read. For the optional string, null counts as absent, while the number 3 is an error.
  const auto value = parse_strict(R"({"flag":"yes","text":3})").value();
  const auto reader = RecordReader::open(value, "Thing", {"flag", "text"});
  const auto flag = reader->read_bool("flag", false);
  ASSERT_FALSE(flag);
  EXPECT_EQ(flag.error().message, "field `flag`: invalid type: string \"yes\", expected a boolean");
  EXPECT_FALSE(reader->read_optional_string("text"));
  const auto null_text = parse_strict(R"({"text":null})").value();
  EXPECT_EQ(RecordReader::open(null_text, "Thing", {"text"})->read_optional_string("text").value(), std::nullopt);
}

}  // namespace
}  // namespace qs::json
