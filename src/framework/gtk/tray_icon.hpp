#pragma once
// The tray icon on GTK: a GtkStatusIcon, which reports presses and releases
// of every button ("activate" and "popup-menu" come on top). Ayatana
// AppIndicator reports no clicks at all, so it could not toggle the window.
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "framework/gtk/gobject.hpp"
#include "framework/gtk/ui_thread.hpp"
#include "framework/tray.hpp"

namespace qs::fw::gtk {

class GtkApp;

class StatusTrayIcon final : public TrayIcon, public std::enable_shared_from_this<StatusTrayIcon> {
 public:
  // UI thread only.
  static Result<std::shared_ptr<StatusTrayIcon>> create(GtkApp& app, TrayIconSpec blueprint);
  ~StatusTrayIcon() override;

  std::string id() const override { return spec_.id; }
  AppHandle app() const override;
  // Read back from the menu's own widgets.
  std::vector<MenuItem> menu_items() const override;
  bool shows_menu_on_left_click() const override { return spec_.show_menu_on_left_click; }
  void deliver_icon_event(const TrayIconEvent& event) override;
  void deliver_menu_event(const MenuEvent& event) override;

  // Takes the icon off the panel; UI thread.
  void remove();

 private:
  StatusTrayIcon(GtkApp& app, TrayIconSpec blueprint);
  void build_menu();
  void popup_menu(guint button, guint32 time);

  static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static void on_activate(GtkStatusIcon*, gpointer self);
  static void on_popup_menu(GtkStatusIcon*, guint button, guint32 time, gpointer self);
  static void on_menu_item(GtkMenuItem* item, gpointer self);

  std::weak_ptr<GtkApp> app_;
  std::shared_ptr<UiThread> ui_;
  TrayIconSpec spec_;
  GObjectPtr<GtkStatusIcon> icon_;
  GObjectPtr<GtkWidget> menu_;
};

}  // namespace qs::fw::gtk
