#include "framework/gtk/web_window.hpp"

#include <algorithm>
#include <chrono>

#include "core/log.hpp"
#include "framework/gtk/bridge.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/web_page.hpp"

namespace qs::fw::gtk {
namespace {

using namespace std::chrono_literals;

// A page that has not drawn by then is shown as it is.
constexpr auto kLongestWaitForFirstFrame = 1s;

// Sent to the page alone, with the round's number; it answers with
// plugin:keepsake|handed once its last keep calls are out.
constexpr std::string_view kKeepsakeDue = "keepsake:due";

}  // namespace

WebWindow::WebWindow(GtkApp& app, const WindowSpec& blueprint)
    : app_(app.shared()), ui_(app.ui()), label_(blueprint.label), blueprint_(blueprint) {}

WebWindow::~WebWindow() {
  if (!page_ || ui_->is_current()) return;
  // The last handle may be dropped on any thread; WebKit objects go on the UI thread.
  auto leftover = std::make_shared<std::shared_ptr<WebPage>>(std::move(page_));
  auto release = [leftover] { leftover->reset(); };
  if (!ui_->post(release, release)) release();
}

Result<std::shared_ptr<WebWindow>> WebWindow::create(GtkApp& app, const WindowSpec& blueprint) {
  std::shared_ptr<WebWindow> window(new WebWindow(app, blueprint));
  window->build();
  return window;
}

void WebWindow::build() {
  auto app = app_.lock();
  const auto& blueprint = blueprint_;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* gtk_window = GTK_WINDOW(window_);
  gtk_window_set_title(gtk_window, blueprint.title.c_str());
  if (app->window_icon()) gtk_window_set_icon(gtk_window, app->window_icon());

  gtk_window_set_default_size(gtk_window, static_cast<int>(blueprint.width), static_cast<int>(blueprint.height));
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
  if (!blueprint.resizable) gtk_window_set_resizable(gtk_window, FALSE);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);

  // Realized even while hidden, so the window has its native side from the start.
  gtk_widget_realize(window_);
  if (blueprint.visible) {
    // Shown at once, page and all, as a notice must be.
    make_page();
    if (blueprint.focused && blueprint.focusable)
      gtk_window_present(gtk_window);
    else
      gtk_widget_show(window_);
  }
}

void WebWindow::make_page() {
  auto app = app_.lock();
  if (!app || page_) return;
  PageHooks hooks;
  hooks.on_call = [this](JSCValue* message, WebKitScriptMessageReply* reply) {
    if (auto owner = app_.lock()) owner->handle_script_message(*this, message, reply);
  };
  hooks.on_drawn = [this] {
    if (reveal_timer_.active()) reveal();
  };
  hooks.on_document_gone = [this] { listeners_.clear(); };
  page_ = std::make_shared<WebPage>(*app, blueprint_, window_, std::move(hooks));
}

void WebWindow::ask_for_last_keepsake() {
  if (!page_) return;
  auto app = app_.lock();
  // A page that keeps nothing has nothing to hand over.
  if (!app || !listens_to(kKeepsakeDue)) return release_page();
  hand_over_round_ += 1;
  const auto wait = app->page_hand_over_wait();
  // Keys typed just before the hide may still be on their way to the page:
  // the ask comes after them, so the last one typed is in the keepsake.
  run_script(event_delivery_after_keys_script(kKeepsakeDue, listeners_of(std::string(kKeepsakeDue)),
                                              std::to_string(hand_over_round_), page_->keys_passed_on(), wait / 2));
  hand_over_timer_.start(wait, [this, wait] {
    log::framework().info("window {}: its page did not hand its keepsake over within {} ms", label_, wait.count());
    release_page();
  });
}

void WebWindow::keepsake_handed_over(std::uint64_t round) {
  // An answer to an ask that a show has called off is no reason to let go.
  if (round != hand_over_round_ || !hand_over_timer_.active()) return;
  release_page();
}

void WebWindow::release_page() {
  hand_over_timer_.cancel();
  if (!page_) return;
  page_.reset();
  listeners_.clear();
  log::framework().info("window {}: hidden a while, its page is released", label_);
  if (auto app = app_.lock()) app->page_released();
}

void WebWindow::show_window() {
  release_timer_.cancel();
  hand_over_timer_.cancel();
  if (!page_) {
    make_page();
    // Mapped at once (the page only draws on screen), but see-through until
    // it has drawn, so nobody sees an empty window.
    gtk_widget_set_opacity(window_, 0.0);
    reveal_timer_.start(kLongestWaitForFirstFrame, [this] { reveal(); });
  }
  gtk_widget_show(window_);
}

void WebWindow::hide_window() {
  gtk_widget_hide(window_);
  reveal();
  auto app = app_.lock();
  if (page_ && app) release_timer_.start(app->page_release_delay(), [this] { ask_for_last_keepsake(); });
}

void WebWindow::reveal() {
  reveal_timer_.cancel();
  gtk_widget_set_opacity(window_, 1.0);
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
    self.show_window();
    return ok();
  });
}

Result<> WebWindow::hide() {
  return on_ui<void>([](WebWindow& self) -> Result<> {
    self.hide_window();
    return ok();
  });
}

Result<> WebWindow::set_focus() {
  return on_ui<void>([](WebWindow& self) -> Result<> {
    // Presenting shows a hidden window: it needs its page like any show.
    self.show_window();
    gtk_window_present(GTK_WINDOW(self.window_));
    return ok();
  });
}

Result<bool> WebWindow::is_visible() const {
  return on_ui<bool>([](WebWindow& self) -> Result<bool> { return gtk_widget_get_visible(self.window_) != FALSE; });
}

Result<bool> WebWindow::has_page() const {
  return on_ui<bool>([](WebWindow& self) -> Result<bool> { return self.page_ != nullptr; });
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

bool WebWindow::shows_own_page() const { return page_ && page_->shows_own_page(); }

void WebWindow::run_script(const std::string& script) {
  if (page_) page_->run_script(script);
}

void WebWindow::notify(WindowEvent::Kind kind) {
  WindowEvent event{kind};
  if (auto app = app_.lock()) app->notify_window_event(*this, event);
}

void WebWindow::on_destroyed() {
  auto keep = shared_from_this();
  reveal_timer_.cancel();
  release_timer_.cancel();
  hand_over_timer_.cancel();
  const bool had_page = page_ != nullptr;
  page_.reset();  // its view went with the window
  window_ = nullptr;
  listeners_.clear();
  auto app = app_.lock();
  if (app) app->forget_window(*this);
  // A notice closed after the main window let its page go may hold the last page.
  if (app && had_page) app->page_released();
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

}  // namespace qs::fw::gtk
