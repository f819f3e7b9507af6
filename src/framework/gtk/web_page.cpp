#include "framework/gtk/web_page.hpp"

#include <algorithm>

#include "framework/gtk/asset_scheme.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/page_guard.hpp"
#include "framework/gtk/page_scripts.hpp"

namespace qs::fw::gtk {
namespace {

void add_page_script(WebKitUserContentManager* content, std::string_view source) {
  const std::string text(source);
  WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

WebPage::WebPage(GtkApp& app, const WindowSpec& blueprint, GtkWidget* window, PageHooks hooks)
    : hooks_(std::move(hooks)), content_(adopt(webkit_user_content_manager_new())) {
  const std::string channel(kIpcChannel);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), channel.c_str(), nullptr);
  g_signal_connect(content_.get(), ("script-message-with-reply-received::" + channel).c_str(),
                   G_CALLBACK(on_script_message), this);
  const std::string drawn(kDrawnChannel);
  webkit_user_content_manager_register_script_message_handler(content_.get(), drawn.c_str());
  g_signal_connect(content_.get(), ("script-message-received::" + drawn).c_str(), G_CALLBACK(on_drawn_message),
                   this);
  add_page_script(content_.get(), bridge_internals_script());
  add_page_script(content_.get(), first_frame_script());
  if (app.has_facility(Facility::Shell)) add_page_script(content_.get(), shell_link_script());
  if (app.has_facility(Facility::Opener)) add_page_script(content_.get(), opener_link_script());
  if (!blueprint.init_script.empty()) add_page_script(content_.get(), blueprint.init_script);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(), "user-content-manager",
                                       content_.get(), nullptr));
  // WebKit then writes every page console message, uncaught errors included,
  // to standard error as a "CONSOLE ..." line: what a page reports shows in
  // the program's output without a web inspector.
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // Our pages are small local documents that software painting draws at
  // once. The GPU compositor instead sets up a GL context in the web process
  // for every new page, so on every show after a release: with a software GL
  // driver that alone made a released page take several times as long to
  // draw as a kept one.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  guard_ = std::make_unique<PageGuard>(view_, blueprint.label, page_address(blueprint.page));
  if (blueprint.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  if (!blueprint.resizable) {
    // A window that cannot be resized takes its size from its content.
    gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(blueprint.width),
                                static_cast<int>(blueprint.height));
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(view_, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_ended), this);
  webkit_web_view_load_uri(view_, page_address(blueprint.page).c_str());
}

WebPage::~WebPage() {
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  g_signal_handlers_disconnect_by_data(view_, this);
  // With its window destroyed the view is out already.
  if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_)))
    gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view_));
  guard_.reset();  // the last reference: the view and its web process end
}

bool WebPage::shows_own_page() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && is_own_page_address(uri);
}

void WebPage::run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

gboolean WebPage::on_key_press(GtkWidget*, GdkEventKey* key, gpointer self) {
  auto* page = static_cast<WebPage*>(self);
  const std::pair<guint32, guint16> press{key->time, key->hardware_keycode};
  auto& recent = page->recent_keys_;
  if (std::find(recent.begin(), recent.end(), press) == recent.end()) {
    recent[page->keys_passed_on_ % recent.size()] = press;
    page->keys_passed_on_ += 1;
  }
  return FALSE;  // WebKit's own handler passes it on
}

void WebPage::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* page = static_cast<WebPage*>(self);
  // A new document counts its own keys.
  if (event == WEBKIT_LOAD_STARTED) page->keys_passed_on_ = 0, page->recent_keys_ = {};
  if (event == WEBKIT_LOAD_STARTED && page->hooks_.on_document_gone) page->hooks_.on_document_gone();
}

void WebPage::on_web_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  auto* page = static_cast<WebPage*>(self);
  if (page->hooks_.on_document_gone) page->hooks_.on_document_gone();
}

gboolean WebPage::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
  auto* page = static_cast<WebPage*>(self);
  if (page->hooks_.on_call) page->hooks_.on_call(value, reply);
  return TRUE;
}

void WebPage::on_drawn_message(WebKitUserContentManager*, gpointer, gpointer self) {
  auto* page = static_cast<WebPage*>(self);
  if (page->hooks_.on_drawn) page->hooks_.on_drawn();
}

}  // namespace qs::fw::gtk
