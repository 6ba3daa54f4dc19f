/* The floor for the saver's time to first paint: the least a WebKitGTK
 * program does to show one local page on the whole primary monitor. A
 * GtkWindow without decorations, placed at the monitor's geometry, holding
 * one WebKitWebView with default settings that loads the page file given
 * on the command line. SIGTERM, SIGINT and SIGHUP end it, so that a bench
 * stops it the way it stops the saver.
 *
 *   bare_webview PAGE_FILE
 */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static gboolean Quit(gpointer unused) {
  (void)unused;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: %s PAGE_FILE\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  char* path = g_canonicalize_filename(argv[1], NULL);
  char* uri = g_filename_to_uri(path, NULL, NULL);
  g_free(path);
  if (uri == NULL) {
    g_printerr("bare_webview: cannot make a URI of %s\n", argv[1]);
    return 2;
  }

  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == NULL) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_move(GTK_WINDOW(window), area.x, area.y);
  gtk_window_set_default_size(GTK_WINDOW(window), area.width, area.height);
  gtk_window_fullscreen(GTK_WINDOW(window));
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_unix_signal_add(SIGTERM, Quit, NULL);
  g_unix_signal_add(SIGINT, Quit, NULL);
  g_unix_signal_add(SIGHUP, Quit, NULL);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
