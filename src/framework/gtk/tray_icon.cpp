/*
 * Shows a GtkStatusIcon with an optional menu and turns GTK signals into tray callbacks. create
 * builds the widgets and connects the signals with a plain pointer to the object, so they have to
 * be disconnected before it dies; remove does this, or the destructor when remove was never
 * called. Clicks and menu choices pass through the deliver methods, which run the callbacks from
 * the spec on the UI thread, directly or by waiting for it. Opening the menu is a separate path,
 * through "activate" and "popup-menu".
 */
#include "framework/gtk/tray_icon.hpp"

#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/pixbuf.hpp"

// GtkStatusIcon is deprecated in GTK 3 but is the only tray API that reports clicks.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace qs::fw::gtk {
namespace {

constexpr const char* kItemIdKey = "qs-menu-item-id";

// Buttons past the third, such as the side buttons of a mouse, give nullopt and so produce no
// event.
std::optional<MouseButton> button_of(guint number) {
  switch (number) {
    case 1:
      return MouseButton::Left;
    case 2:
      return MouseButton::Middle;
    case 3:
      return MouseButton::Right;
    default:
      return std::nullopt;
  }
}

}  // namespace

StatusTrayIcon::StatusTrayIcon(GtkApp& app, TrayIconSpec blueprint)
    : app_(app.shared()), ui_(app.ui()), spec_(std::move(blueprint)) {}

Result<std::shared_ptr<StatusTrayIcon>> StatusTrayIcon::create(GtkApp& app, TrayIconSpec blueprint) {
  auto pixbuf = pixbuf_from_icon(blueprint.icon);
  if (!pixbuf) return fail(pixbuf.error().wrapped("tray icon " + blueprint.id));
  // A shared_ptr has to own the object before any signal can arrive, because the handlers end in
  // shared_from_this().
  std::shared_ptr<StatusTrayIcon> tray(new StatusTrayIcon(app, std::move(blueprint)));
  tray->icon_ = adopt(gtk_status_icon_new_from_pixbuf(pixbuf->get()));
  auto* icon = tray->icon_.get();
  gtk_status_icon_set_name(icon, tray->spec_.id.c_str());
  gtk_status_icon_set_tooltip_text(icon, tray->spec_.tooltip.c_str());
  tray->build_menu();
  g_signal_connect(icon, "button-press-event", G_CALLBACK(on_button_press), tray.get());
  g_signal_connect(icon, "button-release-event", G_CALLBACK(on_button_release), tray.get());
  g_signal_connect(icon, "activate", G_CALLBACK(on_activate), tray.get());
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup_menu), tray.get());
  // Shown last, once the menu and handlers are in place.
  gtk_status_icon_set_visible(icon, TRUE);
  return tray;
}

StatusTrayIcon::~StatusTrayIcon() {
  // The application removes its icons on the UI thread before it lets them go;
  // this only covers an icon that was never removed.
  if (!icon_ && !menu_) return;
  if (icon_) g_signal_handlers_disconnect_by_data(icon_.get(), this);
  // The raw pointers are taken out so that the cleanup doesn't refer to this object, which is gone
  // by the time a queued cleanup runs.
  auto* icon = icon_.release();
  auto* menu = menu_.release();
  auto release = [icon, menu] {
    if (icon) {
      gtk_status_icon_set_visible(icon, FALSE);
      g_object_unref(icon);
    }
    if (menu) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
  };
  // The cleanup runs exactly once: here when this is the UI thread or the loop has ended,
  // otherwise as the queued job, whether that job is run or dropped.
  if (ui_->is_current() || !ui_->post(release, release)) release();
}

void StatusTrayIcon::build_menu() {
  // Leaves menu_ null, which popup_menu and menu_items both test for.
  if (spec_.menu.empty()) return;
  // A new GTK widget starts with a floating reference; sinking it gives us a real one for the
  // pointer to own.
  menu_ = adopt(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  for (const auto& entry : spec_.menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
    // The item keeps its own copy of the id, freed along with it. on_menu_item and menu_items read
    // it back from there.
    g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), item);
    gtk_widget_show(item);
  }
}

// Both pointers are cleared, so a second call does nothing and the destructor finds nothing left
// to release.
void StatusTrayIcon::remove() {
  if (icon_) {
    g_signal_handlers_disconnect_by_data(icon_.get(), this);
    gtk_status_icon_set_visible(icon_.get(), FALSE);
    icon_.reset();
  }
  if (menu_) {
    // Dropping our reference alone might not end the menu; destroying it makes GTK let go of it
    // and its items first.
    gtk_widget_destroy(menu_.get());
    menu_.reset();
  }
}

AppHandle StatusTrayIcon::app() const { return app_.lock(); }

std::vector<MenuItem> StatusTrayIcon::menu_items() const {
  auto self = shared_from_this();
  auto items = ui_->call<std::vector<MenuItem>>([self]() -> Result<std::vector<MenuItem>> {
    std::vector<MenuItem> found;
    if (!self->menu_) return found;
    GList* children = gtk_container_get_children(GTK_CONTAINER(self->menu_.get()));
    for (GList* node = children; node; node = node->next) {
      auto* item = GTK_MENU_ITEM(node->data);
      const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
      const char* text = gtk_menu_item_get_label(item);
      found.push_back(MenuItem{id ? id : "", text ? text : "", gtk_widget_get_sensitive(GTK_WIDGET(item)) != FALSE});
    }
    // Frees just the list nodes; the items still belong to the menu.
    g_list_free(children);
    return found;
  });
  // Once the loop has ended the call fails, and the caller gets an empty list, the same as for an
  // icon without a menu.
  return items ? std::move(*items) : std::vector<MenuItem>{};
}

void StatusTrayIcon::deliver_icon_event(const TrayIconEvent& event) {
  // The extra reference keeps the object alive during the callback, even if the callback drops the
  // last other one. The result is ignored, so an event after the loop has ended is lost silently.
  auto self = shared_from_this();
  std::ignore = ui_->call<void>([self, event]() -> Result<> {
    if (self->spec_.on_icon_event) self->spec_.on_icon_event(*self, event);
    return ok();
  });
}

void StatusTrayIcon::deliver_menu_event(const MenuEvent& event) {
  auto self = shared_from_this();
  std::ignore = ui_->call<void>([self, event]() -> Result<> {
    // Locked for the length of the callback; when the application is already gone, the event is
    // dropped.
    auto app = self->app_.lock();
    if (self->spec_.on_menu_event && app) self->spec_.on_menu_event(app, event);
    return ok();
  });
}

void StatusTrayIcon::popup_menu(guint button, guint32 time) {
  if (!menu_ || !icon_) return;
  // The button and time of the triggering event let GTK handle the pointer grab and the button's
  // release correctly.
  gtk_menu_popup(GTK_MENU(menu_.get()), nullptr, nullptr, gtk_status_icon_position_menu, icon_.get(), button, time);
}

gboolean StatusTrayIcon::on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  const auto button = button_of(event->button);
  if (!button) return FALSE;
  auto* tray = static_cast<StatusTrayIcon*>(self);
  // GDK reports a double click as press, release, press, double press, release. Listeners
  // therefore get Click down, Click up, Click down, DoubleClick down, Click up. A triple press
  // matches neither branch.
  if (event->type == GDK_BUTTON_PRESS)
    tray->deliver_icon_event({TrayIconEvent::Kind::Click, *button, ButtonState::Down});
  else if (event->type == GDK_2BUTTON_PRESS)
    tray->deliver_icon_event({TrayIconEvent::Kind::DoubleClick, *button, ButtonState::Down});
  return FALSE;  // "activate" and "popup-menu" still follow
}

gboolean StatusTrayIcon::on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  if (const auto button = button_of(event->button))
    static_cast<StatusTrayIcon*>(self)->deliver_icon_event({TrayIconEvent::Kind::Click, *button, ButtonState::Up});
  return FALSE;
}

void StatusTrayIcon::on_activate(GtkStatusIcon*, gpointer self) {
  auto* tray = static_cast<StatusTrayIcon*>(self);
  // "activate" carries no button or time, so the left button is assumed and the time comes from
  // the current event.
  if (tray->spec_.show_menu_on_left_click) tray->popup_menu(1, gtk_get_current_event_time());
}

void StatusTrayIcon::on_popup_menu(GtkStatusIcon*, guint button, guint32 time, gpointer self) {
  static_cast<StatusTrayIcon*>(self)->popup_menu(button, time);
}

void StatusTrayIcon::on_menu_item(GtkMenuItem* item, gpointer self) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  static_cast<StatusTrayIcon*>(self)->deliver_menu_event(MenuEvent{id ? id : ""});
}

}  // namespace qs::fw::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
