/*
 * Answers the calls a page's script makes to native code, and builds the scripts that carry events
 * the other way. handle_page_call parses the message and picks a path in a fixed order: foreign
 * pages are refused, keepsake commands are handled without the permission table, other plugin
 * commands must pass it before run_builtin, and the rest goes to the application's invoke handler.
 * All paths answer through one ScriptReplyResponder, which lets the first answer through and drops
 * later ones.
 */
#include "framework/gtk/bridge.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "framework/freed_memory.hpp"
#include "framework/gtk/gobject.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/web_window.hpp"

namespace qs::fw::gtk {
namespace {

using nlohmann::json;

// Below this a hand-over leaves too little free to be worth a walk of the heap.
constexpr std::size_t kLargeHandOverBytes = 1024 * 1024;

// The replace handler turns invalid UTF-8 into U+FFFD, where the default handler would throw.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// One page call's reply channel; lives and dies on the UI thread. An answer
// that comes after its page was let go is dropped.
class PendingReply {
 public:
  // Takes its own references to the reply and the context, since a command may answer long after
  // the signal that delivered them has returned. The page is held weakly, so a waiting command
  // does not keep it alive.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, std::weak_ptr<const WebPage> page)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        page_(std::move(page)) {}
  ~PendingReply() {
    // Unanswered, WebKit settles the promise with undefined, which the page reads as dropped.
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const std::string& envelope) {
    if (page_.expired()) return;
    auto value = adopt(jsc_value_new_string(context_, envelope.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::weak_ptr<const WebPage> page_;
};

// Lets a command answer from another thread: the envelope is built where the answer is given, and
// sending is posted to the UI thread when that is a different one.
class ScriptReplyResponder final : public Responder {
 public:
  ScriptReplyResponder(std::shared_ptr<UiThread> ui, std::shared_ptr<PendingReply> reply)
      : ui_(std::move(ui)), reply_(std::move(reply)) {}
  ~ScriptReplyResponder() override {
    // A command that was dropped without an answer still holds the reply here. Off the UI thread
    // it is posted there with an empty envelope, which sends nothing.
    if (reply_ && !ui_->is_current()) hand_to_ui(std::move(reply_), {});
  }

  // The value is spliced in as it stands, so it must already be valid JSON: "7" gives
  // {"ok":true,"value":7}.
  void resolve_json(std::string value_json) override { answer(R"({"ok":true,"value":)" + value_json + "}"); }
  void reject_json(std::string error_json) override { answer(R"({"ok":false,"error":)" + error_json + "}"); }

 private:
  void answer(std::string envelope) {
    std::shared_ptr<PendingReply> reply;
    {
      std::lock_guard lock(mutex_);
      // Moving the reply out under the lock leaves null behind, so of two threads answering at
      // once only one gets it. The lock is released before anything is sent.
      reply = std::move(reply_);
    }
    if (!reply) return;  // answered before: later answers are dropped
    if (ui_->is_current()) {
      reply->send(envelope);
      return;
    }
    hand_to_ui(std::move(reply), std::move(envelope));
  }

  void hand_to_ui(std::shared_ptr<PendingReply> reply, std::string envelope) {
    ui_->post(
        [reply, envelope = std::move(envelope)] {
          if (!envelope.empty()) reply->send(envelope);
        },
        [reply] {});
  }

  std::shared_ptr<UiThread> ui_;
  std::mutex mutex_;
  std::shared_ptr<PendingReply> reply_;
};

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// The arguments come from the page and may be any JSON value, so the object test has to come
// before the key is looked up.
Result<std::string> text_arg(const json& args, std::string_view command, const char* key) {
  if (!args.is_object() || !args.contains(key))
    return fail(invalid_args(command, key, fmt::format("command {} missing required key {}", command, key)));
  const auto& value = args.at(key);
  if (!value.is_string()) return fail(invalid_args(command, key, "expected a string"));
  return value.get<std::string>();
}

Result<std::uint32_t> id_arg(const json& args, std::string_view command, const char* key) {
  if (!args.is_object() || !args.contains(key))
    return fail(invalid_args(command, key, fmt::format("command {} missing required key {}", command, key)));
  const auto& value = args.at(key);
  // Accepts 0 to 4294967295; -1, 4294967296 and 1.0 are refused. An unsigned number too large for
  // 64 signed bits turns negative in the conversion and fails the test against zero.
  if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
      value.get<std::int64_t>() > std::numeric_limits<std::uint32_t>::max())
    return fail(invalid_args(command, key, "expected an unsigned 32-bit integer"));
  return static_cast<std::uint32_t>(value.get<std::int64_t>());
}

// Takes the argument as a Result, so a missing or wrong argument is rejected here for both
// commands that open links. The scheme is checked before the address goes to the system's handler.
void open_link(GtkApp& app, std::string_view command, const Result<std::string>& url, Responder& responder) {
  if (!url) return responder.reject(url.error().message);
  if (!is_link_address(*url))
    return responder.reject(fmt::format("{} only opens http, https, mailto and tel addresses", command));
  if (auto opened = app.open_url(*url); !opened) return responder.reject(opened.error().message);
  responder.resolve(nullptr);
}

void run_builtin(GtkApp& app, WebWindow& window, const std::string& command, const json& args,
                 const std::shared_ptr<Responder>& responder) {
  if (command == "plugin:event|listen") {
    auto event = text_arg(args, command, "event");
    // Both arguments are read before either is judged; when both are bad, the page hears about the
    // event name.
    auto handler = id_arg(args, command, "handler");
    if (!event) return responder->reject(event.error().message);
    if (!handler) return responder->reject(handler.error().message);
    if (!is_valid_event_name(*event)) return responder->reject(fmt::format("invalid event name {}", *event));
    window.add_listener(*event, *handler);
    // The handler number doubles as the listener's id: the page gets it back here and passes it as
    // "eventId" to stop listening.
    return responder->resolve(*handler);
  }
  if (command == "plugin:event|unlisten") {
    auto event = text_arg(args, command, "event");
    auto id = id_arg(args, command, "eventId");
    if (!event) return responder->reject(event.error().message);
    if (!id) return responder->reject(id.error().message);
    window.remove_listener(*event, *id);
    return responder->resolve(nullptr);
  }
  if (command == "plugin:window|close") {
    // Answered before the close is posted, because an answer that comes after the page is gone is
    // dropped.
    responder->resolve(nullptr);
    // Not inside the web view's own signal: the close may destroy it.
    std::weak_ptr<WebWindow> target = std::static_pointer_cast<WebWindow>(window.shared_from_this());
    // Holds the window weakly: it may be gone by the time the posted work runs, and then nothing
    // is left to close.
    app.ui()->post([target] {
      if (auto alive = target.lock()) alive->request_close();
    });
    return;
  }
  // Show and hide act on the caller's own window, like close.
  if (command == "plugin:window|show" || command == "plugin:window|hide") {
    auto done = command == "plugin:window|show" ? window.show() : window.hide();
    if (!done) return responder->reject(done.error().message);
    return responder->resolve(nullptr);
  }
  if (command == "plugin:shell|open") return open_link(app, command, text_arg(args, command, "path"), *responder);
  if (command == "plugin:opener|open_url") return open_link(app, command, text_arg(args, command, "url"), *responder);
  responder->reject(fmt::format("Command {} not found", command));
}

}  // namespace

bool is_link_address(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme(url.substr(0, colon));
  // The character is taken as unsigned char because tolower is undefined for negative values other
  // than EOF.
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 4> allowed{"http", "https", "mailto", "tel"};
  return std::ranges::find(allowed, scheme) != allowed.end();
}

bool is_valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

std::string event_delivery_script(std::string_view event, const std::vector<std::uint32_t>& listener_ids,
                                  std::string_view payload_json) {
  // JSON literals only: nothing the page receives is evaluated as code.
  return fmt::format("window.__QS_INTERNALS__&&window.__QS_INTERNALS__.deliver({},{},{});",
                     compact(json(std::string(event))), compact(json(listener_ids)), payload_json);
}

std::string event_delivery_after_keys_script(std::string_view event, const std::vector<std::uint32_t>& listener_ids,
                                             std::string_view payload_json, std::uint64_t keys,
                                             std::chrono::milliseconds give_up) {
  // The key count and the waiting limit in milliseconds come first in the script call, unlike in
  // this function's own parameters.
  return fmt::format("window.__QS_INTERNALS__&&window.__QS_INTERNALS__.deliverAfterKeys({},{},{},{},{});", keys,
                     give_up.count(), compact(json(std::string(event))), compact(json(listener_ids)), payload_json);
}

void handle_page_call(GtkApp& app, WebWindow& window, JSCValue* message, WebKitScriptMessageReply* reply) {
  auto responder = std::make_shared<ScriptReplyResponder>(
      app.ui(), std::make_shared<PendingReply>(reply, jsc_value_get_context(message), window.page()));

  // Starts as discarded, which is not an object: a message that is no string and text that fails
  // to parse both end in the same rejection below, without an exception.
  json call = json::value_t::discarded;
  std::size_t message_bytes = 0;
  if (jsc_value_is_string(message)) {
    GCharPtr text(jsc_value_to_string(message));
    message_bytes = std::strlen(text.get());
    call = json::parse(text.get(), nullptr, false);
  }
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string())
    return responder->reject("invalid command message");
  const auto command = call["cmd"].get<std::string>();

  // Only the program's own pages reach native code; a page that navigated
  // elsewhere gets nothing.
  if (!window.shows_own_page())
    return responder->reject(fmt::format("{} refused: the page is not one of the program's own", command));

  // A page's keepsake is its own window's memory and reaches nothing else, so
  // every window may keep one without a grant.
  if (is_keepsake_command(command)) {
    // The size is taken before and after the command, as the difference shows how much the
    // keepsake let go.
    const auto kept_before = window.keepsake().bytes();
    run_keepsake_command(window.keepsake(), command, call.value("args", json::object()), *responder);
    // A large hand-over (kept, refused or answered) leaves its copies and its
    // parsed form free once this call is over: given back after it, as the
    // allocator would keep them for a program that may now wait hidden.
    const auto kept_after = window.keepsake().bytes();
    // The largest of three sizes counts: the incoming message, what the keepsake shrank by, and
    // what a take left in place. Going from 3 MiB to 0 counts as 3 MiB and passes the 1 MiB limit.
    // The comparison before subtracting keeps the unsigned difference from wrapping when the
    // keepsake grew.
    const auto moved = std::max({message_bytes, kept_before > kept_after ? kept_before - kept_after : 0,
                                 command == "plugin:keepsake|take" ? kept_after : 0});
    if (moved >= kLargeHandOverBytes) app.ui()->post(give_freed_memory_back);
    return;
  }
  if (command == "plugin:keepsake|handed") {
    // The round number travels with the posted work, so the window can tell which hand-over the
    // page is reporting.
    auto round = id_arg(call.value("args", json::object()), command, "round");
    if (!round) return responder->reject(round.error().message);
    responder->resolve(nullptr);
    // Not inside the web view's own signal: letting go of the page ends the view.
    std::weak_ptr<WebWindow> target = std::static_pointer_cast<WebWindow>(window.shared_from_this());
    app.ui()->post([target, round = *round] {
      if (auto alive = target.lock()) alive->keepsake_handed_over(round);
    });
    return;
  }
  // Every command with this prefix ends here, allowed or not, so the application's handler never
  // sees one.
  if (command.starts_with("plugin:")) {
    if (!app.context().acl.allows(command, window.label()))
      return responder->reject(fmt::format("{} not allowed on window {}", command, window.label()));
    return run_builtin(app, window, command, call.value("args", json::object()), responder);
  }

  Invoke invoke;
  invoke.command = command;
  // An array under "bytes" takes precedence over "args". An empty array gives an empty byte
  // payload; a "bytes" that is not an array is ignored and "args" is used.
  if (call.contains("bytes") && call["bytes"].is_array()) {
    RawBytes bytes;
    for (const auto& byte : call["bytes"]) {
      if (!byte.is_number_unsigned() || byte.get<unsigned>() > 255) return responder->reject("invalid byte payload");
      bytes.push_back(static_cast<std::uint8_t>(byte.get<unsigned>()));
    }
    invoke.payload = std::move(bytes);
  } else {
    invoke.payload = call.value("args", json::object());
  }
  invoke.window_label = window.label();  // from the web view that called, never from the page
  invoke.app = app.shared();
  // Shared, so a handler can keep the responder and answer after this call has returned.
  invoke.responder = responder;

  const auto& handler = app.invoke_handler();
  bool handled = false;
  try {
    // An empty handler counts as not handled. If a handler answers and then throws, the rejection
    // below is dropped as a second answer.
    handled = handler && handler(invoke);
  } catch (const std::exception& error) {
    // Nothing may unwind into WebKit's signal emission.
    log::framework().error("command {} failed: {}", command, error.what());
    return responder->reject(fmt::format("command {} failed: {}", command, error.what()));
  }
  // Handled means only that the command was recognised; its answer may still be on the way.
  if (!handled) responder->reject(fmt::format("Command {} not found", command));
}

}  // namespace qs::fw::gtk
