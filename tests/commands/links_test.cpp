/*
 * Checks the mail links and the link opening commands on their own, without the dispatcher. The
 * commands take the opener as a parameter, so a recording one shows which link was handed over and
 * can be told to fail. The mail links are compared as whole strings, since they depend on nothing
 * but the version passed in.
 */
#include "commands/links.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace qs::commands {
namespace {

// Encoding works byte by byte, so a character of several UTF-8 bytes gives one escape for each
// byte.
TEST(PercentEncode, KeepsOnlyUnreservedAsciiAndEncodesEachUtf8Byte) {
  EXPECT_EQ(percent_encode("abc"), "abc");
  EXPECT_EQ(percent_encode("a b"), "a%20b");
  EXPECT_EQ(percent_encode("-._~"), "-._~");
  EXPECT_EQ(percent_encode(""), "");
  EXPECT_EQ(percent_encode("AZaz09"), "AZaz09");
  EXPECT_EQ(percent_encode("\n:()/?&=+%"), "%0A%3A%28%29%2F%3F%26%3D%2B%25");
  EXPECT_EQ(percent_encode("\xE2\x80\x94\xC3\xA9"), "%E2%80%94%C3%A9");
  // The first byte is ASCII but not unreserved. The second is not valid UTF-8 and is still
  // encoded, as exactly two hex digits, so input is neither validated nor dropped.
  EXPECT_EQ(percent_encode("\x7F\xFF"), "%7F%FF");
}

TEST(MailLinks, UpgradeRequestIsExact) {
  EXPECT_EQ(upgrade_mail_link("1.0.2"),
            "mailto:sales@halvorind.com?subject=Upgrade%20to%20Quillshade%20Orvex&body="
            "Please%20contact%20me%20so%20I%20can%20learn%20more%20about%20upgrading%20to%20Quillshade%20Orvex."
            "%0A%0A%0A%E2%80%94%E2%80%94%E2%80%94%0AApp%3A%20Quillshade%20Desktop%201.0.2%0ASystem%3A%20windows%0A");
}

TEST(MailLinks, FeedbackIsExact) {
  EXPECT_EQ(feedback_mail_link("1.0.2"),
            "mailto:support@halvorind.com?subject=Quillshade%20Desktop%20Feedback%20%28v1.0.2%29&body="
            "%0A%0A%E2%80%94%E2%80%94%E2%80%94%0APlease%20describe%20your%20feedback%20above.%0A%0A"
            "App%3A%20Quillshade%20Desktop%201.0.2%0ASystem%3A%20windows%0A");
}

// Stands in for the system's opener. While failure is empty each link succeeds; once set, its text
// is the error.
class RecordingOpener {
 public:
  std::optional<std::string> failure;
  std::vector<std::string> opened;
  UrlOpener opener() {
    // Captures this, so the recorder must outlive the opener it hands out. The link is recorded
    // before the failure check, so failed attempts are listed too.
    return [this](std::string_view url) -> Result<> {
      opened.emplace_back(url);
      if (failure) return fail(*failure);
      return ok();
    };
  }
};

TEST(MailCommands, HandTheirLinkToTheOpenerAndPassItsFailureOn) {
  RecordingOpener recorder;
  ASSERT_TRUE(request_pro(recorder.opener(), "2.1.0-beta.1+7"));
  ASSERT_TRUE(send_feedback(recorder.opener(), "2.1.0-beta.1+7"));
  ASSERT_EQ(recorder.opened.size(), 2u);
  EXPECT_EQ(recorder.opened[0], upgrade_mail_link("2.1.0-beta.1+7"));
  // The plus sign in the version must be escaped as %2B, while its dots and hyphen stay as they
  // are.
  EXPECT_NE(recorder.opened[1].find("%28v2.1.0-beta.1%2B7%29"), std::string::npos) << recorder.opened[1];

  recorder.failure = "no mail program";
  const auto result = send_feedback(recorder.opener(), "1.0.2");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "no mail program");
}

struct UrlCase {
  const char* name;
  std::string url;
  bool opens;
};

class OpenUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(OpenUrl, OpensOnlyWebMailAndPhoneLinksUnchanged) {
  RecordingOpener recorder;
  const auto result = open_url(recorder.opener(), GetParam().url);
  if (GetParam().opens) {
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(recorder.opened, std::vector<std::string>{GetParam().url});
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "only http, https, mailto and tel links can be opened");
    EXPECT_TRUE(recorder.opened.empty());
  }
}

// The scheme is compared whole and without regard to case, so https-x is refused although it
// begins with https. Blanks are not trimmed, and a text without a scheme is not completed to a web
// link.
INSTANTIATE_TEST_SUITE_P(
    Schemes, OpenUrl,
    ::testing::Values(UrlCase{"https", "https://example.org/a?b=c#d", true},
                      UrlCase{"http", "http://example.org", true},
                      UrlCase{"scheme_any_case", "HTTPS://Example.org", true},
                      UrlCase{"mailto", "mailto:someone@example.org?subject=Hi", true},
                      UrlCase{"tel", "tel:+15550100", true},
                      UrlCase{"file", "file:///C:/Windows/System32/calc.exe", false},
                      UrlCase{"unc_path", "\\\\server\\share\\run.exe", false},
                      UrlCase{"drive_path", "C:\\Windows\\notepad.exe", false},
                      UrlCase{"registered_handler", "ms-settings:privacy", false},
                      UrlCase{"javascript", "javascript:alert(1)", false},
                      UrlCase{"no_scheme", "example.org", false},
                      UrlCase{"leading_blank", " https://example.org", false},
                      UrlCase{"lookalike_prefix", "https-x://example.org", false},
                      UrlCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses an accepted scheme, so the error can only come from the opener.
TEST(OpenUrl, PassesTheOpenersFailureOn) {
  RecordingOpener recorder;
  recorder.failure = "no browser";
  const auto result = open_url(recorder.opener(), "https://example.org");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "no browser");
}

}  // namespace
}  // namespace qs::commands
