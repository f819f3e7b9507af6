#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "core/result.hpp"
#include "framework/gtk/gobject.hpp"
#include "framework/icon.hpp"

namespace qs::fw::gtk {

// The RGBA image as a pixbuf (the pixels are copied).
Result<GObjectPtr<GdkPixbuf>> pixbuf_from_icon(const Icon& icon);

}  // namespace qs::fw::gtk
