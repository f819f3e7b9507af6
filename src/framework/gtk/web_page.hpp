#pragma once
// The page of a window: a WebKitWebView with a content manager of its own
// (so a script message always tells which window sent it) and the guard that
// keeps it on the program's own page. A window makes its page when it is
// first shown and lets it go after it has been hidden for a while; letting it
// go ends the page's web process. UI thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/gtk/gobject.hpp"
#include "framework/window.hpp"

namespace qs::fw::gtk {

class GtkApp;
class PageGuard;

// What the page tells its window.
struct PageHooks {
  std::function<void(JSCValue* message, WebKitScriptMessageReply* reply)> on_call;
  // The page has drawn its first frame since it was loaded.
  std::function<void()> on_drawn;
  // The document is gone, and its listeners with it: a new one starts, or
  // its web process ended (whether or not it is loaded again).
  std::function<void()> on_document_gone;
};

class WebPage {
 public:
  // Adds the view to `window` and starts loading the blueprint's page.
  WebPage(GtkApp& app, const WindowSpec& blueprint, GtkWidget* window, PageHooks hooks);
  ~WebPage();  // takes the view out of its window
  WebPage(const WebPage&) = delete;
  WebPage& operator=(const WebPage&) = delete;

  bool shows_own_page() const;
  void run_script(const std::string& script);
  // Key presses the view has passed on to its document since it was loaded.
  std::uint64_t keys_passed_on() const { return keys_passed_on_; }

 private:
  static gboolean on_key_press(GtkWidget*, GdkEventKey* key, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  // The message itself carries nothing.
  static void on_drawn_message(WebKitUserContentManager*, gpointer message, gpointer self);

  PageHooks hooks_;
  GObjectPtr<WebKitUserContentManager> content_;
  WebKitWebView* view_ = nullptr;  // held by the guard's reference
  std::unique_ptr<PageGuard> guard_;
  std::uint64_t keys_passed_on_ = 0;
  // WebKit sends a key its document left unhandled through the window once
  // more: the same press (its time and key), not a new one.
  std::array<std::pair<guint32, guint16>, 16> recent_keys_{};
};

}  // namespace qs::fw::gtk
