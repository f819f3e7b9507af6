/* The floor of the benchmark: what GTK 3 and WebKitGTK cost a tray program
 * before it opens any page. It links both libraries (and makes the dynamic
 * linker load WebKitGTK by asking its version), makes a hidden 400x780 window
 * and a status icon, and writes one line at its first idle moment in the
 * event loop:
 *
 *   floor idle <microseconds since the epoch>
 *
 * bench/run builds it with cc and pkg-config and measures it beside the
 * program; built with -DFLOOR_GTK_ONLY it leaves WebKitGTK out, for what GTK
 * alone costs. */
#include <gtk/gtk.h>
#include <stdio.h>
#ifndef FLOOR_GTK_ONLY
#include <webkit2/webkit2.h>
#endif

static gboolean mark_first_idle(gpointer unused) {
  (void)unused;
  fprintf(stderr, "floor idle %lld\n", (long long)g_get_real_time());
  fflush(stderr);
  return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
#ifndef FLOOR_GTK_ONLY
  fprintf(stderr, "floor links WebKitGTK %u.%u\n", webkit_get_major_version(), webkit_get_minor_version());
#endif
  gtk_init(&argc, &argv);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 780);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_widget_realize(window);

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  /* A 32x32 image made in memory, as the program makes its own. */
  GdkPixbuf *image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
  gdk_pixbuf_fill(image, 0x2f6fb0ff);
  GtkStatusIcon *icon = gtk_status_icon_new_from_pixbuf(image);
  gtk_status_icon_set_tooltip_text(icon, "Floor");
  gtk_status_icon_set_visible(icon, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS

  g_idle_add(mark_first_idle, NULL);
  gtk_main();
  return 0;
}
