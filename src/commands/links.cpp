/*
 * Builds the prepared e-mail links and decides which links from the page reach the opener. Mail
 * texts are filled in first and percent-encoded afterwards, so inserted values are encoded along
 * with the fixed text. A link from the page is judged by its scheme alone; the prepared links go
 * straight to the opener without that test.
 */
#include "commands/links.hpp"

#include <array>
#include <cctype>

#include <fmt/format.h>

namespace qs::commands {
namespace {

constexpr std::string_view kUpgradeSubject = "Upgrade to Quillshade Orvex";
// Filled through fmt::runtime, which skips the compile-time check: a placeholder without a
// matching argument throws only when the link is built. The version comes first, then the system.
constexpr std::string_view kUpgradeBody =
    "Please contact me so I can learn more about upgrading to Quillshade Orvex.\n\n\n"
    "\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\nApp: Quillshade Desktop {}\nSystem: {}\n";
constexpr std::string_view kFeedbackSubject = "Quillshade Desktop Feedback (v{})";
constexpr std::string_view kFeedbackBody =
    "\n\n\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\nPlease describe your feedback above.\n\n"
    "App: Quillshade Desktop {}\nSystem: {}\n";

// Kept in lower case, to match what scheme_of returns.
constexpr std::array<std::string_view, 4> kOpenableSchemes = {"http", "https", "mailto", "tel"};

// Expects an ASCII byte: isalnum follows the C locale and may accept higher ones, so
// percent_encode tests the range first.
bool unreserved(unsigned char byte) {
  return std::isalnum(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

// The mailbox goes in as written. Subject and body are encoded, so an & or a line break inside
// them cannot end a field early.
std::string mail_link(std::string_view mailbox, std::string_view subject, std::string_view body) {
  return fmt::format("mailto:{}?subject={}&body={}", mailbox, percent_encode(subject), percent_encode(body));
}

// The URL's scheme, lower-cased; empty when the text does not start with one.
std::string scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    // The first character must be a letter; digits, +, - and . may follow. "HTTPS:" gives "https",
    // while "1a:" or a leading space gives nothing.
    const bool allowed = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!allowed || c > 0x7F) return {};
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 && unreserved(byte)) {
      out += c;
    } else {
      // A space, 0x20, becomes %20, and the three bytes of an em dash become %E2%80%94.
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string upgrade_mail_link(std::string_view version, std::string_view system) {
  return mail_link(SALES_MAILBOX, kUpgradeSubject, fmt::format(fmt::runtime(kUpgradeBody), version, system));
}

std::string feedback_mail_link(std::string_view version, std::string_view system) {
  return mail_link(SUPPORT_MAILBOX, fmt::format(fmt::runtime(kFeedbackSubject), version),
                   fmt::format(fmt::runtime(kFeedbackBody), version, system));
}

Result<> open_url(const UrlOpener& opener, std::string_view url) {
  // An empty scheme matches no entry, so text without a colon is refused. "C:\a.exe" is refused as
  // well, since its scheme reads as "c".
  const auto scheme = scheme_of(url);
  for (const auto openable : kOpenableSchemes) {
    if (scheme == openable) return opener(url);
  }
  return fail("only http, https, mailto and tel links can be opened");
}

Result<> request_pro(const UrlOpener& opener, std::string_view version) {
  return opener(upgrade_mail_link(version));
}

Result<> send_feedback(const UrlOpener& opener, std::string_view version) {
  return opener(feedback_mail_link(version));
}

}  // namespace qs::commands
