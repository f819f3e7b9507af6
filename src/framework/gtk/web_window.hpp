#pragma once
// One window of the program: a GtkWindow holding a WebKitWebView with a
// content manager of its own, so a script message always tells which window
// sent it. Window operations may be called from any thread; they run on the
// UI thread and wait for it.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/gtk/gobject.hpp"
#include "framework/gtk/ui_thread.hpp"
#include "framework/window.hpp"

namespace qs::fw::gtk {

class GtkApp;
class PageGuard;

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  // UI thread only.
  static Result<std::shared_ptr<WebWindow>> create(GtkApp& app, const WindowSpec& blueprint);
  ~WebWindow() override;

  std::string label() const override { return label_; }
  Result<> show() override;
  Result<> hide() override;
  Result<> set_focus() override;
  Result<bool> is_visible() const override;
  Result<> close() override;
  Result<void*> native_handle() const override;

  // The rest is for the backend, UI thread only.
  // A close request: the window-event hook runs first and may keep the window.
  void request_close();
  // Ends the window without asking the hook (the application is exiting).
  void destroy();
  bool shows_own_page() const;
  void run_script(const std::string& script);

  void add_listener(const std::string& event, std::uint32_t id) { listeners_.emplace(event, id); }
  void remove_listener(const std::string& event, std::uint32_t id);
  std::vector<std::uint32_t> listeners_of(const std::string& event) const;

 private:
  WebWindow(GtkApp& app, std::string label);
  template <class T>
  Result<T> on_ui(std::function<Result<T>(WebWindow&)> work) const;
  void build(const WindowSpec& blueprint);
  void notify(WindowEvent::Kind kind);
  void on_destroyed();

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);

  std::weak_ptr<GtkApp> app_;
  std::shared_ptr<UiThread> ui_;
  std::string label_;
  GtkWidget* window_ = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view_ = nullptr;
  GObjectPtr<WebKitUserContentManager> content_;
  std::unique_ptr<PageGuard> guard_;  // lives as long as the view
  std::multimap<std::string, std::uint32_t> listeners_;
};

}  // namespace qs::fw::gtk
