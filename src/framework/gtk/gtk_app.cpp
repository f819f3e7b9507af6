/*
 * Runs the application's life on the GTK loop: it builds the configured windows, runs the setup,
 * enters gtk_main and tears everything down in finish. Calls that may come from other threads are
 * posted or called through the UI thread object, with a shared pointer to the application captured
 * so that it outlives the queued work. The window and tray lists are shared under mutex_, while
 * the run flags and the web context belong to the UI thread and have no lock. Window and tray
 * methods run outside the lock where they may call back into this class.
 */
#include "framework/gtk/gtk_app.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/log.hpp"
#include "framework/freed_memory.hpp"
#include "framework/gtk/asset_scheme.hpp"
#include "framework/gtk/bridge.hpp"
#include "framework/gtk/display_loss.hpp"
#include "framework/gtk/paths.hpp"
#include "framework/gtk/pixbuf.hpp"
#include "framework/gtk/single_instance.hpp"
#include "framework/gtk/tray_icon.hpp"
#include "framework/gtk/web_window.hpp"

namespace qs::fw::gtk {
namespace {

// Fixed folders under the data folder keep local storage across runs.
GObjectPtr<WebKitWebContext> make_web_context(const std::optional<std::filesystem::path>& data_folder) {
  GObjectPtr<WebKitWebsiteDataManager> data;
  if (data_folder) {
    const auto stored = (*data_folder / "webview" / "data").string();
    const auto cache = (*data_folder / "webview" / "cache").string();
    data = adopt(webkit_website_data_manager_new("base-data-directory", stored.c_str(), "base-cache-directory",
                                                 cache.c_str(), nullptr));
  } else {
    // Without a data folder, the website data stays in memory and is lost with the context.
    data = adopt(webkit_website_data_manager_new_ephemeral());
  }
  auto context = adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  // Two small local pages: no page cache, no memory held for back/forward.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

}  // namespace

GtkApp::GtkApp(Context context, BuilderParts parts)
    : context_(std::move(context)), parts_(std::move(parts)), ui_(std::make_shared<UiThread>()) {
  // An icon that cannot be converted is only logged: window_icon_ stays null and the application
  // starts without it.
  if (!context_.default_window_icon.rgba.empty()) {
    if (auto icon = pixbuf_from_icon(context_.default_window_icon))
      window_icon_ = std::move(*icon);
    else
      log::framework().warn("window icon: {}", icon.error().message);
  }
}

GtkApp::~GtkApp() = default;

WebKitWebContext* GtkApp::web_context() {
  if (!web_context_) {
    web_context_ = make_web_context(user_data_folder());
    // The scheme is registered per context, so one made after page_released dropped its
    // predecessor needs it again before a page can load from it.
    register_asset_scheme(web_context_.get(), context_.assets, context_.config.content_security_policy);
  }
  return web_context_.get();
}

void GtkApp::page_released() {
  // What the page and the page engine freed, given back once their teardown has run.
  ui_->post(give_freed_memory_back);
  {
    // One window that still holds a page is enough to keep the context. The lock covers only the
    // scan, as web_context_ is touched on the UI thread alone.
    std::lock_guard lock(mutex_);
    if (std::ranges::any_of(windows_, [](const auto& window) { return window->holds_page(); })) return;
  }
  web_context_.reset();
}

bool GtkApp::has_facility(Facility facility) const {
  return std::ranges::find(parts_.facilities, facility) != parts_.facilities.end();
}

std::shared_ptr<Window> GtkApp::get_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  for (const auto& window : windows_)
    if (window->label() == label) return window;
  return nullptr;
}

std::vector<std::shared_ptr<Window>> GtkApp::windows() const {
  std::lock_guard lock(mutex_);
  return {windows_.begin(), windows_.end()};
}

Result<std::shared_ptr<Window>> GtkApp::build_window(const WindowSpec& blueprint) {
  auto self = shared();
  // The blueprint is captured by copy, so the work does not depend on the caller's object.
  return ui_->call<std::shared_ptr<Window>>([self, blueprint]() -> Result<std::shared_ptr<Window>> {
    auto built = self->build_window_here(blueprint);
    if (!built) return fail(built.error());
    return std::shared_ptr<Window>(*built);
  });
}

Result<std::shared_ptr<WebWindow>> GtkApp::build_window_here(const WindowSpec& blueprint) {
  if (exiting_) return fail("the application is exiting");
  if (blueprint.label.empty()) return fail("a window needs a label");
  // get_window takes mutex_ itself, and the mutex is not recursive, so this check must come before
  // the lock below. No other window can take the label in between by another thread, because
  // building happens on the UI thread.
  if (get_window(blueprint.label)) return fail(fmt::format("a window with the label {} already exists", blueprint.label));
  auto window = WebWindow::create(*this, blueprint);
  if (!window) return window;
  // The window is listed only once it was created, so a failed attempt leaves its label free for
  // another try.
  std::lock_guard lock(mutex_);
  windows_.push_back(*window);
  return window;
}

void GtkApp::forget_window(const WebWindow& window) {
  bool none_left = false;
  {
    std::lock_guard lock(mutex_);
    // Matched by address, not label. The list is examined under the same lock, but the exit is
    // posted after it is released.
    std::erase_if(windows_, [&](const auto& entry) { return entry.get() == &window; });
    none_left = windows_.empty();
  }
  // Like every desktop program without a window left: the application ends.
  if (none_left && running_ && !exiting_) {
    // Posted rather than called, so finish does not tear things down in the middle of the caller's
    // own work.
    auto self = shared();
    ui_->post([self] { self->finish(std::nullopt, 0); });
  }
}

Result<std::optional<Monitor>> GtkApp::primary_monitor() const {
  return ui_->call<std::optional<Monitor>>([]() -> Result<std::optional<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("there is no display");
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // A display without a primary monitor gives an empty value, not an error.
    if (!monitor) return std::optional<Monitor>();
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    // GDK measures in logical pixels; the monitor record is physical.
    const int scale = gdk_monitor_get_scale_factor(monitor);
    // With scale 2, a work area of 1920 by 1050 at (0, 30) becomes 3840 by 2100 at (0, 60).
    return std::optional<Monitor>(
        Monitor{{area.x * scale, area.y * scale, area.width * scale, area.height * scale}, double(scale)});
  });
}

Result<std::shared_ptr<TrayIcon>> GtkApp::create_tray_icon(TrayIconSpec blueprint) {
  auto self = shared();
  return ui_->call<std::shared_ptr<TrayIcon>>([self, blueprint = std::move(blueprint)]() -> Result<std::shared_ptr<TrayIcon>> {
    // As with windows, the lookup locks mutex_ itself and so runs before the lock taken for adding
    // the icon.
    if (self->tray_icon(blueprint.id)) return fail(fmt::format("a tray icon with the id {} already exists", blueprint.id));
    auto tray = StatusTrayIcon::create(*self, blueprint);
    if (!tray) return fail(tray.error());
    std::lock_guard lock(self->mutex_);
    self->tray_icons_.push_back(*tray);
    return std::shared_ptr<TrayIcon>(*tray);
  });
}

std::shared_ptr<TrayIcon> GtkApp::tray_icon(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const auto& tray : tray_icons_)
    if (tray->id() == id) return tray;
  return nullptr;
}

bool GtkApp::any_page_listens_to(std::string_view event) const {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(windows_, [&](const auto& window) { return window->listens_to(event); });
}

void GtkApp::emit_json(std::string_view event, std::string payload_json) {
  // Most events come while every page is gone (the window waits hidden in the
  // tray): those would wake the UI thread only to find nobody to hand them to.
  // A page that starts listening later cannot miss one sent after that.
  if (!any_page_listens_to(event)) return;
  auto self = shared();
  ui_->post([self, event = std::string(event), payload = std::move(payload_json)] {
    std::vector<std::shared_ptr<WebWindow>> targets;
    {
      // The copy lets scripts run without mutex_ held and keeps each window alive through the
      // loop, even if it leaves the list meanwhile.
      std::lock_guard lock(self->mutex_);
      targets = self->windows_;
    }
    for (const auto& window : targets) {
      // The ids are looked up now, not at emission: listeners may have come or gone while the
      // event was queued, and a window with none left is skipped.
      const auto ids = window->listeners_of(event);
      if (!ids.empty()) window->run_script(event_delivery_script(event, ids, payload));
    }
  });
}

std::optional<std::filesystem::path> GtkApp::resource_folder() const { return executable_folder(); }

std::optional<std::filesystem::path> GtkApp::user_data_folder() const {
  return user_data_folder_for(context_.config.identifier);
}

Result<> GtkApp::open_url(std::string_view url) {
  const std::string address(url);
  GError* raw_error = nullptr;
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &raw_error)) {
    // GLib hands over ownership of the error. The message is copied into the result before the
    // pointer frees it.
    GErrorPtr error(raw_error);
    return fail(error ? error->message : "could not open " + address);
  }
  return ok();
}

void GtkApp::exit(int code) {
  auto self = shared();
  // When the post is refused, finish can no longer run, so the process ends here. _Exit runs no
  // destructors or exit handlers and need not flush streams, hence the two flushes before it.
  if (!ui_->post([self, code] { self->finish(code, code); })) {
    log::framework().error("failed to exit: the event loop has ended");
    log::framework().flush();
    std::fflush(nullptr);
    std::_Exit(code);
  }
}

void GtkApp::run_on_main_thread(std::function<void()> work) { ui_->post(std::move(work)); }

void GtkApp::receive_second_launch(Launch launch) {
  auto self = shared();
  ui_->post([self, launch = std::move(launch)] {
    if (self->parts_.on_second_instance) self->parts_.on_second_instance(self, launch.args, launch.cwd);
  });
}

void GtkApp::notify_window_event(Window& window, WindowEvent& event) {
  // While exiting, windows go without asking the program.
  if (exiting_ || !parts_.on_window_event) return;
  parts_.on_window_event(window, event);
}

void GtkApp::handle_script_message(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  handle_page_call(*this, window, value, reply);
}

void GtkApp::raise(RunEvent event) {
  if (on_run_event_) on_run_event_(shared(), event);
}

int GtkApp::run_until_exit(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  // Raised from inside Xlib on a broken connection; the program ends the process there.
  watch_display_loss(gdk_display_get_default(), [weak = std::weak_ptr<GtkApp>(shared())] {
    // The handler is process-wide and is not taken down, so a strong pointer in it would keep the
    // application alive for good.
    if (auto self = weak.lock()) self->raise(RunEvent{RunEvent::Kind::DisplayLost});
  });
  // Built before running_ is set, so a window that goes away again during this step does not end
  // the application through forget_window. One that fails is logged and the others are still
  // built.
  for (const auto& blueprint : context_.config.windows) {
    if (auto built = build_window_here(blueprint); !built)
      log::framework().error("could not create the window {}: {}", blueprint.label, built.error().message);
  }
  running_ = true;
  if (parts_.setup) {
    if (auto setup = parts_.setup(shared()); !setup) {
      log::framework().error("Failed to setup app: {}", setup.error().message);
      // Set before the teardown, so that closing windows neither ask the program nor post a
      // finish. This path returns 1 without raising Ready, ExitRequested or Exit.
      exiting_ = true;
      destroy_everything();
      ui_->close();
      ui_->drain();
      return 1;
    }
  }
  raise(RunEvent{RunEvent::Kind::Ready});
  // If finish has already run, its gtk_main_quit is past, and a loop entered now would wait for a
  // quit that does not come again.
  if (!exiting_) gtk_main();
  ui_->close();
  ui_->drain();
  return exit_code_;
}

void GtkApp::finish(std::optional<int> requested_code, int exit_code) {
  // The first request wins. If the last window closing has queued finish(nullopt, 0) and exit(3)
  // is queued behind it, the second call returns here and the exit code stays 0.
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = exit_code;
  // Both events are raised while the windows still exist. The requested code is empty when the
  // last window's closing caused the exit, and holds 3 after exit(3).
  raise(RunEvent{RunEvent::Kind::ExitRequested, requested_code});
  raise(RunEvent{RunEvent::Kind::Exit});
  destroy_everything();
  gtk_main_quit();
}

void GtkApp::destroy_everything() {
  std::vector<std::shared_ptr<WebWindow>> windows;
  std::vector<std::shared_ptr<StatusTrayIcon>> trays;
  {
    std::lock_guard lock(mutex_);
    // Copied, not moved, and destroyed outside the lock: forget_window locks mutex_ and erases
    // from windows_, so a window may report itself gone during destroy without a deadlock or a
    // broken loop.
    windows = windows_;
    trays = std::move(tray_icons_);
    tray_icons_.clear();
  }
  for (const auto& window : windows) window->destroy();
  for (const auto& tray : trays) tray->remove();
}

}  // namespace qs::fw::gtk
