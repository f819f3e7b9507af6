#pragma once
// The head of an HTTP/1.1 reply: its status and what says where the body ends.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qs::net {

struct ReplyHead {
  int status = 0;
  std::optional<std::size_t> content_length;
  bool chunked = false;
  std::string content_type;
};

// The status line and header lines, without the blank line that ends them;
// nullopt when it is not an HTTP reply head.
std::optional<ReplyHead> parse_reply_head(std::string_view text);

}  // namespace qs::net
