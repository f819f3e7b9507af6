#pragma once
#include <optional>
#include <string>

#include "core/result.hpp"

namespace qs::fw {

// A window at run time, as described by the configuration or by a notice.
// Sizes and positions are logical units.
struct WindowSpec {
  std::string label;
  std::string page = "index.html";  // a key of the embedded assets, without the leading "/"
  std::string title;
  std::string init_script;  // runs in the main frame before the page's own scripts
  double width = 800;
  double height = 600;
  std::optional<double> x;  // both or neither
  std::optional<double> y;
  bool center = false;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focused = true;
  bool focusable = true;
  bool shadow = true;
  bool visible_on_all_workspaces = false;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Result<> show() = 0;
  virtual Result<> hide() = 0;
  virtual Result<> set_focus() = 0;
  virtual Result<bool> is_visible() const = 0;
  // A close request: it passes the window-event hook, which may prevent it.
  virtual Result<> close() = 0;
  // The platform's own handle (HWND on Windows, the GtkWindow here).
  virtual Result<void*> native_handle() const = 0;
};

// What the window-event hook receives.
struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, Unfocused };
  Kind kind = Kind::CloseRequested;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

struct PhysicalRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct Monitor {
  PhysicalRect work_area;  // physical pixels
  double scale_factor = 1.0;
};

}  // namespace qs::fw
