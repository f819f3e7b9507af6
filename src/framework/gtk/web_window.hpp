#pragma once
// One window of the program: a GtkWindow that exists from its creation (its
// label, native handle and events), and a page (web view) that exists only
// while it is needed. A window built visible gets its page at once; a hidden
// window gets it when it is first shown, and lets it go once it has been
// hidden for the application's release delay. Window operations may be
// called from any thread; they run on the UI thread and wait for it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/gtk/event_listeners.hpp"
#include "framework/gtk/one_shot_timer.hpp"
#include "framework/gtk/ui_thread.hpp"
#include "framework/keepsake.hpp"
#include "framework/window.hpp"

namespace qs::fw::gtk {

class GtkApp;
class WebPage;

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
  // Whether the window holds a page now.
  Result<bool> has_page() const;

  // The rest is for the backend, UI thread only.
  // A close request: the window-event hook runs first and may keep the window.
  void request_close();
  // Ends the window without asking the hook (the application is exiting).
  void destroy();
  bool shows_own_page() const;
  bool holds_page() const { return page_ != nullptr; }
  // Dropped when the window has no page.
  void run_script(const std::string& script);
  // The page now, to tell later whether it is still the same one.
  std::weak_ptr<const WebPage> page() const { return page_; }

  void add_listener(const std::string& event, std::uint32_t id) { listeners_.add(event, id); }
  void remove_listener(const std::string& event, std::uint32_t id) { listeners_.remove(event, id); }
  std::vector<std::uint32_t> listeners_of(const std::string& event) const { return listeners_.of(event); }
  // Any thread: whether the page listens for the event now.
  bool listens_to(std::string_view event) const { return listeners_.any_for(event); }
  // Outlives the window's pages: each new page gets back what the last one kept.
  Keepsake& keepsake() { return keepsake_; }
  // The page says it handed over all it keeps, answering the ask numbered `round`.
  void keepsake_handed_over(std::uint64_t round);

 private:
  WebWindow(GtkApp& app, const WindowSpec& blueprint);
  template <class T>
  Result<T> on_ui(std::function<Result<T>(WebWindow&)> work) const;
  void build();
  void make_page();
  // Before a page is let go it is asked for its last keepsake; it is let go
  // when it says it is done, or when it has not said so in time.
  void ask_for_last_keepsake();
  void release_page();
  // Maps the window; one without a page gets it, and stays see-through until
  // the page has drawn (or a second has passed).
  void show_window();
  void hide_window();
  void reveal();
  void notify(WindowEvent::Kind kind);
  void on_destroyed();

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);

  std::weak_ptr<GtkApp> app_;
  std::shared_ptr<UiThread> ui_;
  std::string label_;
  WindowSpec blueprint_;  // each new page is made from it
  GtkWidget* window_ = nullptr;  // owned by GTK until destroyed
  std::shared_ptr<WebPage> page_;  // shared only so replies can tell it is gone
  OneShotTimer reveal_timer_;
  OneShotTimer release_timer_;
  OneShotTimer hand_over_timer_;
  std::uint64_t hand_over_round_ = 0;
  EventListeners listeners_;
  Keepsake keepsake_;
};

}  // namespace qs::fw::gtk
