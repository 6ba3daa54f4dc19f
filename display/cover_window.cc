/*
 * Blacks out the monitors other than the one PrimaryMonitor picks and passes input over them to a
 * callback. Cover connects to the screen's change signal once, then rebuilds the whole set of
 * windows. A monitor change by itself only runs on_monitors_; the covers are rebuilt when Cover is
 * called again. Uncover, which the destructor also runs, undoes both.
 */
#include "display/cover_window.h"

#include <gdk/gdkwayland.h>

#include <utility>

GdkMonitor* PrimaryMonitor(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

CoverWindows::CoverWindows(std::function<void()> on_input,
                           std::function<void()> on_monitors)
    : on_input_(std::move(on_input)), on_monitors_(std::move(on_monitors)) {}

CoverWindows::~CoverWindows() { Uncover(); }

void CoverWindows::Uncover() {
  // The handler holds a bare pointer to this object and the screen can outlive it, so a connection
  // left behind would call into freed memory.
  if (screen_) g_signal_handlers_disconnect_by_data(screen_, this);
  screen_ = nullptr;
  DestroyWindows();
}

void CoverWindows::DestroyWindows() {
  for (GtkWidget* window : windows_) gtk_widget_destroy(window);
  windows_.clear();
}

void CoverWindows::Cover(GdkDisplay* display) {
  // A set screen_ also means the handler is connected; connecting on each call would run
  // on_monitors_ several times per change.
  if (!screen_) {
    screen_ = gdk_display_get_default_screen(display);
    g_signal_connect_swapped(
        screen_, "monitors-changed",
        G_CALLBACK(+[](CoverWindows* covers) { covers->on_monitors_(); }),
        this);
  }
  DestroyWindows();
  GdkMonitor* primary = PrimaryMonitor(display);
  GdkCursor* blank = gdk_cursor_new_for_display(display, GDK_BLANK_CURSOR);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    // Skipping shifts the positions: with monitor 0 of three as primary, windows_[0] covers
    // monitor 1.
    if (monitor == primary) continue;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // A Wayland client cannot place a window of its own; it asks the
    // compositor for a full-screen toplevel on that output instead. On X a
    // popup is moved and sized to the monitor, which works with or without
    // a window manager.
    const bool wayland = GDK_IS_WAYLAND_DISPLAY(display);
    GtkWidget* window =
        gtk_window_new(wayland ? GTK_WINDOW_TOPLEVEL : GTK_WINDOW_POPUP);
    if (wayland) {
      gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
      gtk_window_fullscreen_on_monitor(GTK_WINDOW(window), screen_, i);
    }
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "draw",
                     G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) {
                       cairo_set_source_rgb(cr, 0, 0, 0);
                       cairo_paint(cr);
                       // TRUE ends the emission, so GTK's own drawing does not follow.
                       return TRUE;
                     }),
                     nullptr);
    gtk_widget_add_events(window, GDK_POINTER_MOTION_MASK |
                                      GDK_BUTTON_PRESS_MASK | GDK_SCROLL_MASK |
                                      GDK_SMOOTH_SCROLL_MASK |
                                      GDK_KEY_PRESS_MASK);
    for (const char* signal : {"motion-notify-event", "button-press-event",
                               "scroll-event", "key-press-event"})
      g_signal_connect(window, signal, G_CALLBACK(OnInput), this);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_move(GTK_WINDOW(window), area.x, area.y);
    gtk_window_resize(GTK_WINDOW(window), area.width, area.height);
    // The GdkWindow exists only once the widget is realized, and the cursor is set on it before
    // the cover appears.
    gtk_widget_realize(window);
    gdk_window_set_cursor(gtk_widget_get_window(window), blank);
    gtk_widget_show(window);
    windows_.push_back(window);
  }
  // Each window holds its own reference to the cursor.
  g_object_unref(blank);
}

gboolean CoverWindows::OnInput(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<CoverWindows*>(self)->on_input_();
  return FALSE;
}
