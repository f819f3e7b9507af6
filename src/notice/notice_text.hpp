#pragma once
// What each notice says and how long it stays.
#include <chrono>
#include <string>
#include <string_view>

#include "notice/notice_kind.hpp"

namespace qs::notice {

std::string_view notice_title(NoticeKind kind);
std::string_view notice_body(NoticeKind kind);
std::string_view notice_tone(NoticeKind kind);
std::chrono::seconds notice_lifetime(NoticeKind kind);

// The compact payload the notice page reads, keys sorted: body, edge, title, tone.
std::string notice_payload_json(NoticeKind kind);
// "window.__notice = {payload};"
std::string notice_init_script(NoticeKind kind);

}  // namespace qs::notice
