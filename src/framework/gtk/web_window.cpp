#include "framework/gtk/web_window.hpp"

#include <algorithm>

#include "core/log.hpp"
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

WebWindow::WebWindow(GtkApp& app, std::string label) : app_(app.shared()), ui_(app.ui()), label_(std::move(label)) {}

WebWindow::~WebWindow() {
  if (!content_ && !guard_) return;
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
  // The last handle may be dropped on any thread; WebKit objects go on the UI thread.
  if (ui_->is_current()) return;
  auto leftovers = std::make_shared<std::pair<std::unique_ptr<PageGuard>, GObjectPtr<WebKitUserContentManager>>>(
      std::move(guard_), std::move(content_));
  auto release = [leftovers] {
    leftovers->first.reset();
    leftovers->second.reset();
  };
  if (!ui_->post(release, release)) release();
}

Result<std::shared_ptr<WebWindow>> WebWindow::create(GtkApp& app, const WindowSpec& blueprint) {
  std::shared_ptr<WebWindow> window(new WebWindow(app, blueprint.label));
  window->build(blueprint);
  return window;
}

void WebWindow::build(const WindowSpec& blueprint) {
  auto app = app_.lock();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* gtk_window = GTK_WINDOW(window_);
  gtk_window_set_title(gtk_window, blueprint.title.c_str());
  if (app->window_icon()) gtk_window_set_icon(gtk_window, app->window_icon());

  const int width = static_cast<int>(blueprint.width);
  const int height = static_cast<int>(blueprint.height);
  gtk_window_set_default_size(gtk_window, width, height);
  if (blueprint.x && blueprint.y) {
    gtk_window_move(gtk_window, static_cast<int>(*blueprint.x), static_cast<int>(*blueprint.y));
  } else if (blueprint.center) {
    gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  }
  gtk_window_set_decorated(gtk_window, blueprint.decorations);
  gtk_window_set_keep_above(gtk_window, blueprint.always_on_top);
  gtk_window_set_skip_taskbar_hint(gtk_window, blueprint.skip_taskbar);
  gtk_window_set_focus_on_map(gtk_window, blueprint.focused && blueprint.focusable);
  gtk_window_set_accept_focus(gtk_window, blueprint.focusable);
  if (blueprint.visible_on_all_workspaces) gtk_window_stick(gtk_window);
  if (blueprint.transparent) {
    // Without a compositor there is no RGBA visual; the window is then opaque.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
      gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
  }

  content_ = adopt(webkit_user_content_manager_new());
  const std::string channel(kIpcChannel);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), channel.c_str(), nullptr);
  g_signal_connect(content_.get(), ("script-message-with-reply-received::" + channel).c_str(),
                   G_CALLBACK(on_script_message), this);
  add_page_script(content_.get(), bridge_internals_script());
  if (app->has_facility(Facility::Shell)) add_page_script(content_.get(), shell_link_script());
  if (app->has_facility(Facility::Opener)) add_page_script(content_.get(), opener_link_script());
  if (!blueprint.init_script.empty()) add_page_script(content_.get(), blueprint.init_script);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->web_context(), "user-content-manager",
                                       content_.get(), nullptr));
  // WebKit then writes every page console message, uncaught errors included,
  // to standard error as a "CONSOLE ..." line: what a page reports shows in
  // the program's output without a web inspector.
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view_), TRUE);
  guard_ = std::make_unique<PageGuard>(view_, label_, page_address(blueprint.page));
  if (blueprint.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  if (!blueprint.resizable) {
    // A window that cannot be resized takes its size from its content.
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
    gtk_window_set_resizable(gtk_window, FALSE);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

  webkit_web_view_load_uri(view_, page_address(blueprint.page).c_str());
  // Realized even while hidden, so the window has its native side from the start.
  gtk_widget_realize(window_);
  if (blueprint.visible) {
    if (blueprint.focused && blueprint.focusable)
      gtk_window_present(gtk_window);
    else
      gtk_widget_show(window_);
  }
}

template <class T>
Result<T> WebWindow::on_ui(std::function<Result<T>(WebWindow&)> work) const {
  auto self = std::const_pointer_cast<WebWindow>(shared_from_this());
  return ui_->call<T>([self, work = std::move(work)]() -> Result<T> {
    if (!self->window_) return fail("the window " + self->label_ + " is closed");
    return work(*self);
  });
}

Result<> WebWindow::show() {
  return on_ui<void>([](WebWindow& self) -> Result<> {
    gtk_widget_show(self.window_);
    return ok();
  });
}

Result<> WebWindow::hide() {
  return on_ui<void>([](WebWindow& self) -> Result<> {
    gtk_widget_hide(self.window_);
    return ok();
  });
}

Result<> WebWindow::set_focus() {
  return on_ui<void>([](WebWindow& self) -> Result<> {
    gtk_window_present(GTK_WINDOW(self.window_));
    return ok();
  });
}

Result<bool> WebWindow::is_visible() const {
  return on_ui<bool>([](WebWindow& self) -> Result<bool> { return gtk_widget_get_visible(self.window_) != FALSE; });
}

Result<> WebWindow::close() {
  return on_ui<void>([](WebWindow& self) -> Result<> {
    self.request_close();
    return ok();
  });
}

Result<void*> WebWindow::native_handle() const {
  return on_ui<void*>([](WebWindow& self) -> Result<void*> { return static_cast<void*>(self.window_); });
}

void WebWindow::request_close() {
  if (!window_) return;
  auto keep = shared_from_this();
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  if (auto app = app_.lock()) app->notify_window_event(*this, event);
  if (!event.close_prevented) destroy();
}

void WebWindow::destroy() {
  if (window_) gtk_widget_destroy(window_);
}

bool WebWindow::shows_own_page() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri && is_own_page_address(uri);
}

void WebWindow::run_script(const std::string& script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void WebWindow::remove_listener(const std::string& event, std::uint32_t id) {
  auto [first, last] = listeners_.equal_range(event);
  for (auto it = first; it != last; ++it) {
    if (it->second == id) {
      listeners_.erase(it);
      return;
    }
  }
}

std::vector<std::uint32_t> WebWindow::listeners_of(const std::string& event) const {
  std::vector<std::uint32_t> ids;
  auto [first, last] = listeners_.equal_range(event);
  for (auto it = first; it != last; ++it) ids.push_back(it->second);
  return ids;
}

void WebWindow::notify(WindowEvent::Kind kind) {
  WindowEvent event{kind};
  if (auto app = app_.lock()) app->notify_window_event(*this, event);
}

void WebWindow::on_destroyed() {
  auto keep = shared_from_this();
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  guard_.reset();  // the view goes with the window
  window_ = nullptr;
  view_ = nullptr;
  listeners_.clear();
  if (auto app = app_.lock()) app->forget_window(*this);
  notify(WindowEvent::Kind::Destroyed);
}

gboolean WebWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  // The title bar's close button: the same request as close(); GTK never destroys on its own.
  static_cast<WebWindow*>(self)->request_close();
  return TRUE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) { static_cast<WebWindow*>(self)->on_destroyed(); }

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WebWindow*>(self)->notify(WindowEvent::Kind::Focused);
  return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WebWindow*>(self)->notify(WindowEvent::Kind::Unfocused);
  return FALSE;
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document starts without listeners; the old one's are gone with it.
  if (event == WEBKIT_LOAD_STARTED) static_cast<WebWindow*>(self)->listeners_.clear();
}

gboolean WebWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  if (auto app = window->app_.lock()) app->handle_script_message(*window, value, reply);
  return TRUE;
}

}  // namespace qs::fw::gtk
