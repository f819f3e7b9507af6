#include <algorithm>
#include <cmath>

#include "config/app_config.hpp"

namespace qs::config {
namespace {

constexpr int kSize = 32;

// The shield outline: straight sides over the upper half, then curving to a
// point at the bottom. Coordinates are pixel centres, 0..32.
bool inside_shield(double x, double y, double inset) {
  const double top = 3.0 + inset;
  const double bottom = 30.0 - inset;
  const double half_width = 12.0 - inset;
  const double centre = 16.0;
  if (y < top || y > bottom) return false;
  // The top edge dips slightly in the middle, like a crest.
  const double dip = 1.5 * (1.0 - std::pow(std::abs(x - centre) / half_width, 2.0));
  if (y < top + dip) return false;
  const double shoulder = 16.0;
  if (y <= shoulder) return std::abs(x - centre) <= half_width;
  const double t = (y - shoulder) / (bottom - shoulder);
  return std::abs(x - centre) <= half_width * std::sqrt(std::max(0.0, 1.0 - t * t));
}

}  // namespace

fw::Icon default_window_icon() {
  fw::Icon icon;
  icon.width = kSize;
  icon.height = kSize;
  icon.rgba.assign(kSize * kSize * 4, 0);
  // A deep blue shield with a lighter inner field and a white quill stroke.
  for (int row = 0; row < kSize; ++row) {
    for (int col = 0; col < kSize; ++col) {
      const double x = col + 0.5;
      const double y = row + 0.5;
      std::uint8_t* pixel = &icon.rgba[(row * kSize + col) * 4];
      if (!inside_shield(x, y, 0.0)) continue;
      const bool inner = inside_shield(x, y, 2.0);
      const bool quill = std::abs((x - 16.0) + (y - 16.0) * 0.6) < 1.1 && y > 8.0 && y < 25.0;
      if (quill && inner) {
        pixel[0] = 255, pixel[1] = 255, pixel[2] = 255;
      } else if (inner) {
        pixel[0] = 59, pixel[1] = 130, pixel[2] = 246;
      } else {
        pixel[0] = 30, pixel[1] = 58, pixel[2] = 138;
      }
      pixel[3] = 255;
    }
  }
  return icon;
}

}  // namespace qs::config
