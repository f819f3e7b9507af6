/*
 * Builds the table that says which window labels may call which built-in commands. The lists are
 * grouped by family for reading, and build_runtime_acl flattens them into keys that join family
 * and command, each with a list of grants. The main window gets a grant for each listed command,
 * and the notice windows get a single one added at the end. A command left out of the lists has no
 * entry in the table.
 */
#include <initializer_list>
#include <string_view>

#include "config/app_config.hpp"

namespace qs::config {
namespace {

// Holds views only: the names are literals and the command arrays live as long as the static table
// below, so a Family made from shorter-lived data would dangle.
struct Family {
  std::string_view name;
  std::initializer_list<std::string_view> commands;
};

// Everything the main window may call; the notice windows may only close themselves.
const Family kMainWindowFamilies[] = {
    {"app",
     {"app_hide", "bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "framework_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"}},
    {"opener", {"open_url"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows",
      "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
      "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
      "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "show", "theme", "title"}},
};

// The family keeps equal command names apart: "close" becomes "plugin:resources|close" in one
// family and "plugin:window|close" in another.
std::string command_key(std::string_view family, std::string_view command) {
  std::string key = "plugin:";
  key += family;
  key += '|';
  key += command;
  return key;
}

}  // namespace

fw::RuntimeAcl build_runtime_acl() {
  std::map<std::string, std::vector<fw::Grant>> table;
  for (const auto& family : kMainWindowFamilies)
    for (const auto command : family.commands)
      table[command_key(family.name, command)].push_back(fw::Grant{true, {std::string(kMainWindowLabel)}});
  // The loop has already put the main window's grant under this key; push_back adds a second
  // beside it, where an assignment would take the first away.
  table[command_key("window", "close")].push_back(fw::Grant{true, {"notice-*"}});
  return fw::RuntimeAcl(std::move(table));
}

}  // namespace qs::config
