/*
 * Checks that decode_body turns a reply's bytes into UTF-8 text by the charset in its content
 * type, and that charset_of picks that label out. A table of cases runs through one parameterised
 * test. Labels match whatever their case, and a missing or unknown one means UTF-8, with U+FFFD
 * for malformed bytes.
 */
#include "net/charset.hpp"

#include <gtest/gtest.h>

namespace qs::net {
namespace {

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string content_type;
  std::string text;
};

class DecodeBody : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBody, GivesUtf8Text) {
  const auto& c = GetParam();
  EXPECT_EQ(decode_body(c.bytes, c.content_type), c.text);
}

const std::string kFffd = "\xEF\xBF\xBD";

// A well-formed start that is cut short gives one U+FFFD, as E2 80 before b does. Bytes that
// cannot belong to a valid sequence count singly: C0 AF gives two, ED A0 80 three. The literal
// with FF is split before b, which would otherwise be read as a hex digit.
INSTANTIATE_TEST_SUITE_P(
    Charsets, DecodeBody,
    ::testing::Values(
        DecodeCase{"no_type_is_utf8", "caf\xC3\xA9", "", "caf\xC3\xA9"},
        DecodeCase{"json_without_charset_is_utf8", "\xE2\x80\x94", "application/json", "\xE2\x80\x94"},
        DecodeCase{"stray_byte_replaced", "a\xFF" "b", "application/json", "a" + kFffd + "b"},
        DecodeCase{"cut_sequence_is_one_replacement", "a\xE2\x80" "b", "", "a" + kFffd + "b"},
        DecodeCase{"truncated_at_end", "ok\xF0\x9F\x98", "", "ok" + kFffd},
        DecodeCase{"overlong_rejected_per_byte", "\xC0\xAF", "", kFffd + kFffd},
        DecodeCase{"surrogate_rejected", "\xED\xA0\x80", "", kFffd + kFffd + kFffd},
        DecodeCase{"past_max_code_point_rejected", "\xF4\x90\x80\x80", "", kFffd + kFffd + kFffd + kFffd},
        DecodeCase{"four_byte_kept", "\xF0\x9F\x98\x80", "", "\xF0\x9F\x98\x80"},
        DecodeCase{"latin1_label", "caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
        DecodeCase{"quoted_label_with_spaces", "\xE9", "text/plain ; Charset = \"latin1\" ", "\xC3\xA9"},
        DecodeCase{"windows1252_high_range", "\x80\x93\x9F", "text/plain; charset=windows-1252",
                   "\xE2\x82\xAC\xE2\x80\x9C\xC5\xB8"},
        DecodeCase{"us_ascii_reads_as_web_does", "\xA9", "text/plain; charset=us-ascii", "\xC2\xA9"},
        DecodeCase{"explicit_utf8_still_replaces", "\xE9", "application/json; charset=utf-8", kFffd},
        DecodeCase{"unknown_charset_read_as_utf8", "\xC3\xA9\xE9", "text/plain; charset=x-unknown",
                   "\xC3\xA9" + kFffd}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CharsetOf, FindsTheParameterAmongOthers) {
  EXPECT_EQ(charset_of("text/html; q=1; charset=UTF-8; x=y"), "utf-8");
  EXPECT_EQ(charset_of("text/html"), "");
  // A longer name that starts with charset is another parameter.
  EXPECT_EQ(charset_of("text/html; charsetx=latin1"), "");
}

}  // namespace
}  // namespace qs::net
