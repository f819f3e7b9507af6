/*
 * Turns raw RGBA icon pixels into a GdkPixbuf, checking the sizes first because GdkPixbuf reads
 * rows by the width and height it is told.
 */
#include "framework/gtk/pixbuf.hpp"

#include <fmt/format.h>

namespace qs::fw::gtk {

Result<GObjectPtr<GdkPixbuf>> pixbuf_from_icon(const Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0) return fail("the icon has no pixels");
  // Four bytes a pixel, so a 16x16 icon needs exactly 1024. Each side is widened before
  // multiplying to avoid int overflow.
  const auto expected = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4;
  if (icon.rgba.size() != expected)
    return fail(fmt::format("the {}x{} icon has {} bytes of pixels instead of {}", icon.width, icon.height,
                            icon.rgba.size(), expected));
  GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  auto pixbuf = adopt(gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                icon.width * 4));
  // The pixbuf keeps its own reference to the bytes, so dropping ours leaves its pixels valid.
  g_bytes_unref(pixels);
  if (!pixbuf) return fail("could not make an image of the icon");
  return pixbuf;
}

}  // namespace qs::fw::gtk
