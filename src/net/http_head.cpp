/*
 * Reads the head of a reply in one pass over a view, without copying anything but the content
 * type. The status line is checked first and refuses text that is not HTTP; the header lines then
 * fill in how the body is framed, with names compared regardless of case. The parser in
 * http_client_sockets.cpp follows the same rules in its own copy, so a change here does not reach
 * it.
 */
#include "net/http_head.hpp"

#include <cctype>
#include <charconv>

namespace qs::net {
namespace {

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<ReplyHead> parse_reply_head(std::string_view text) {
  ReplyHead head;
  auto line_end = text.find("\r\n");
  const auto status_line = text.substr(0, line_end);
  if (status_line.rfind("HTTP/", 0) != 0) return std::nullopt;
  const auto space = status_line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto code = status_line.substr(space + 1, 3);
  if (std::from_chars(code.data(), code.data() + code.size(), head.status).ec != std::errc{}) return std::nullopt;
  // Ends once the last line had no line break after it. A later header of the same name overwrites
  // an earlier one.
  while (line_end != std::string_view::npos) {
    text.remove_prefix(line_end + 2);
    line_end = text.find("\r\n");
    const auto line = text.substr(0, line_end);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const auto name = trimmed(line.substr(0, colon));
    const auto value = trimmed(line.substr(colon + 1));
    if (same_letters(name, "content-length")) {
      std::size_t length = 0;
      // A length that is not a number or does not fit size_t rejects the whole head.
      if (std::from_chars(value.data(), value.data() + value.size(), length).ec != std::errc{}) return std::nullopt;
      head.content_length = length;
    } else if (same_letters(name, "transfer-encoding")) {
      head.chunked = value.size() >= 7 && same_letters(value.substr(value.size() - 7), "chunked");
    } else if (same_letters(name, "content-type")) {
      head.content_type = std::string(value);
    }
  }
  return head;
}

}  // namespace qs::net
