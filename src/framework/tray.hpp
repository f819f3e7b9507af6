#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/icon.hpp"

namespace qs::fw {

class App;
using AppHandle = std::shared_ptr<App>;

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;  // clicks only
  ButtonState state = ButtonState::Up;     // single clicks only
};

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct MenuEvent {
  std::string id;
};

class TrayIcon;

struct TrayIconSpec {
  std::string id;
  Icon icon;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool show_menu_on_left_click = true;
  std::function<void(const AppHandle&, const MenuEvent&)> on_menu_event;
  std::function<void(TrayIcon&, const TrayIconEvent&)> on_icon_event;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual std::string id() const = 0;
  virtual AppHandle app() const = 0;
  virtual std::vector<MenuItem> menu_items() const = 0;
  virtual bool shows_menu_on_left_click() const = 0;
  // The backend turns the desktop's clicks and menu choices into these two
  // calls; tests call them directly, no panel needed.
  virtual void deliver_icon_event(const TrayIconEvent& event) = 0;
  virtual void deliver_menu_event(const MenuEvent& event) = 0;
};

}  // namespace qs::fw
