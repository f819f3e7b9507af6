#pragma once
// The native side of the page bridge: a page posts {"cmd", "args"} (or
// "bytes") as JSON text to the script-message channel and gets a promise that
// this side settles. "plugin:" commands are the framework's own, checked
// against the permission table for the calling window; every other name goes
// to the program's command handler.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

namespace qs::fw::gtk {

class GtkApp;
class WebWindow;

// UI thread. Takes its own reference on `reply` when the answer comes later.
void handle_page_call(GtkApp& app, WebWindow& window, JSCValue* message, WebKitScriptMessageReply* reply);

// The script that hands one event to the page's listeners with these ids.
std::string event_delivery_script(std::string_view event, const std::vector<std::uint32_t>& listener_ids,
                                  std::string_view payload_json);

// The same, once the page has taken `keys` key presses (those the window has
// passed on so far), or after `give_up` if some never reach the document.
std::string event_delivery_after_keys_script(std::string_view event, const std::vector<std::uint32_t>& listener_ids,
                                             std::string_view payload_json, std::uint64_t keys,
                                             std::chrono::milliseconds give_up);

// Links may only hand http, https, mailto and tel addresses to the system.
bool is_link_address(std::string_view url);

// Event names: letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

}  // namespace qs::fw::gtk
