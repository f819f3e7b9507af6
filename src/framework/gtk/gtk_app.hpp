#pragma once
// The application on GTK: owns the web context (made with the first page,
// let go with the last), the windows, the tray icons and the run state. Constructed and run on the UI thread; the App
// operations may be called from any thread.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/app.hpp"
#include "framework/builder.hpp"
#include "framework/gtk/gobject.hpp"
#include "framework/gtk/ui_thread.hpp"

namespace qs::fw::gtk {

class WebWindow;
class StatusTrayIcon;
struct Launch;

class GtkApp final : public App {
 public:
  GtkApp(Context context, BuilderParts parts);
  ~GtkApp() override;

  std::shared_ptr<Window> get_window(std::string_view label) const override;
  std::vector<std::shared_ptr<Window>> windows() const override;
  Result<std::shared_ptr<Window>> build_window(const WindowSpec& blueprint) override;
  Result<std::optional<Monitor>> primary_monitor() const override;
  Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayIconSpec blueprint) override;
  std::shared_ptr<TrayIcon> tray_icon(std::string_view id) const override;
  void emit_json(std::string_view event, std::string payload_json) override;
  std::optional<std::filesystem::path> resource_folder() const override;
  std::optional<std::filesystem::path> user_data_folder() const override;
  Result<> open_url(std::string_view url) override;
  void exit(int code) override;
  void run_on_main_thread(std::function<void()> work) override;
  const Context& context() const override { return context_; }

  // Runs the event loop until the application exits; answers the exit code.
  int run_until_exit(RunEventHandler on_run_event);
  // A later launch handed over by the single-instance facility (any thread).
  void receive_second_launch(Launch launch);

  // For the windows and the bridge, UI thread only.
  const std::shared_ptr<UiThread>& ui() const { return ui_; }
  // Made on the first call: until a page is made, the page engine has no
  // process and no folder of its own.
  WebKitWebContext* web_context();
  // A window let its page go (or ended with it): with no page left anywhere, the context goes
  // too, and WebKit's network process with it; the next page makes a new one.
  void page_released();
  std::chrono::milliseconds page_release_delay() const { return context_.config.page_release_delay; }
  std::chrono::milliseconds page_hand_over_wait() const { return context_.config.page_hand_over_wait; }
  GdkPixbuf* window_icon() const { return window_icon_.get(); }
  bool has_facility(Facility facility) const;
  const InvokeHandler& invoke_handler() const { return parts_.invoke_handler; }
  void notify_window_event(Window& window, WindowEvent& event);
  void forget_window(const WebWindow& window);
  void handle_script_message(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
  std::shared_ptr<GtkApp> shared() { return std::static_pointer_cast<GtkApp>(shared_from_this()); }

 private:
  Result<std::shared_ptr<WebWindow>> build_window_here(const WindowSpec& blueprint);
  void finish(std::optional<int> requested_code, int exit_code);
  void destroy_everything();
  // Any thread.
  bool any_page_listens_to(std::string_view event) const;
  void raise(RunEvent event);

  Context context_;
  BuilderParts parts_;
  std::shared_ptr<UiThread> ui_;
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<GdkPixbuf> window_icon_;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<WebWindow>> windows_;
  std::vector<std::shared_ptr<StatusTrayIcon>> tray_icons_;

  // UI thread only.
  RunEventHandler on_run_event_;
  bool running_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;
};

}  // namespace qs::fw::gtk
