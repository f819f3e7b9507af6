/*
 * Maps each kind of notice to its wording, tone and time on screen, and packs the first two into
 * the script that hands them to the notice page. The title and body come from one constant table,
 * so the views returned stay valid for the whole run. The script wraps the JSON payload, which in
 * turn is built from the single lookups.
 */
#include "notice/notice_text.hpp"

#include <nlohmann/json.hpp>

namespace qs::notice {
namespace {

struct NoticeText {
  std::string_view title;
  std::string_view body;
};

// Indexed by the value of NoticeKind, so the order must match the enum and each kind needs an
// entry: Reopening is 3 and finds the fourth.
constexpr NoticeText kTexts[] = {
    {"Opening ChatGPT", "Quillshade is opening ChatGPT so it can protect your prompts."},
    {"Restarting ChatGPT to protect your prompts",
     "It was running without Quillshade. It will reopen once protection is on."},
    {"ChatGPT was closed to protect your prompts",
     "Another program is using the connection Quillshade needs. ChatGPT will reopen once it is free."},
    {"Reopening ChatGPT", "The connection is free again. Quillshade is reopening ChatGPT."},
    {"Quillshade is connected to ChatGPT", "ChatGPT is ready to use."},
    {"Quillshade is still running", "It is in the tray and still protecting ChatGPT. Quit is on the tray menu."},
};

const NoticeText& text_of(NoticeKind kind) { return kTexts[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string_view notice_title(NoticeKind kind) { return text_of(kind).title; }

std::string_view notice_body(NoticeKind kind) { return text_of(kind).body; }

std::string_view notice_tone(NoticeKind kind) { return kind == NoticeKind::ClosedPortBusy ? "warn" : "info"; }

// Depends on the order of the enum: values below Connected (0 to 3) stay 45 seconds, Connected and
// later ones 7. A new kind gets its lifetime from where it is inserted.
std::chrono::seconds notice_lifetime(NoticeKind kind) {
  return static_cast<int>(kind) < static_cast<int>(NoticeKind::Connected) ? std::chrono::seconds(45)
                                                                            : std::chrono::seconds(7);
}

std::string notice_payload_json(NoticeKind kind) {
  // nlohmann's object keeps its keys sorted, which is the order the page expects.
  const nlohmann::json payload = {
      {"title", notice_title(kind)},
      {"body", notice_body(kind)},
      {"tone", notice_tone(kind)},
      {"edge", "bottom"},
  };
  return payload.dump();
}

// dump() quotes and escapes the texts, so the payload can stand in the script as an object
// literal.
std::string notice_init_script(NoticeKind kind) { return "window.__notice = " + notice_payload_json(kind) + ";"; }

}  // namespace qs::notice
