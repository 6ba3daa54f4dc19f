#include "display/daemon_window.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstdlib>

#include "platform/text.h"

namespace {

// The id of the window named by XSCREENSAVER_WINDOW; 0 when the variable
// is unset or not a whole number.
unsigned long EnvironmentWindowId() {
  const char* text = std::getenv("XSCREENSAVER_WINDOW");
  return text ? WindowIdOf(text) : 0;
}

// Whether `window` is narrower or lower than the monitor it is on.
bool SmallerThanItsMonitor(GdkDisplay* display, GdkWindow* window) {
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, window);
  if (!monitor) return false;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  return gdk_window_get_width(window) < area.width ||
         gdk_window_get_height(window) < area.height;
}

}  // namespace

DaemonPlace DaemonPlaceOf(GdkDisplay* display, unsigned long preview_window) {
  DaemonPlace place{.preview = preview_window != 0};
  const unsigned long id =
      preview_window ? preview_window : EnvironmentWindowId();
  if (id == 0 || !GDK_IS_X11_DISPLAY(display)) return place;
  // A window that is already gone would leave the saver in a window nobody
  // sees; the caller then shows its own window instead.
  GdkWindow* window = gdk_x11_window_foreign_new_for_display(display, id);
  if (!window) return place;
  place.xid = id;
  place.preview = place.preview || SmallerThanItsMonitor(display, window);
  g_object_unref(window);
  return place;
}

DaemonWindow::~DaemonWindow() {
  if (!daemon_window_) return;
  gdk_window_remove_filter(daemon_window_, OnXEvent, this);
  gdk_x11_display_error_trap_pop_ignored(
      gdk_window_get_display(daemon_window_));
  g_object_unref(daemon_window_);
}

bool DaemonWindow::Attach(GtkWidget* window, unsigned long xid,
                          std::function<void(int, int)> on_size) {
  GdkWindow* daemon_window = gdk_x11_window_foreign_new_for_display(
      gtk_widget_get_display(window), xid);
  if (!daemon_window) return false;
  window_ = window;
  daemon_window_ = daemon_window;
  gdk_x11_display_error_trap_push(gdk_window_get_display(daemon_window_));
  on_size_ = std::move(on_size);

  // Size changes of the daemon's window come as its ConfigureNotify
  // events, which only a client that selected them receives.
  gdk_window_set_events(
      daemon_window_,
      static_cast<GdkEventMask>(gdk_window_get_events(daemon_window_) |
                                GDK_STRUCTURE_MASK));
  gdk_window_add_filter(daemon_window_, OnXEvent, this);

  // A popup is placed and sized by its owner alone, with or without a
  // window manager; once realized it moves into the daemon's window.
  gtk_widget_realize(window_);
  XReparentWindow(GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(window_)),
                  gdk_x11_window_get_xid(gtk_widget_get_window(window_)), xid,
                  0, 0);
  int x = 0, y = 0, width = 0, height = 0;
  gdk_window_get_geometry(daemon_window_, &x, &y, &width, &height);
  Fit(width, height);
  gtk_widget_show(window_);
  return true;
}

void DaemonWindow::Fit(int width, int height) {
  on_size_(width, height);
  gtk_window_move(GTK_WINDOW(window_), 0, 0);
  gtk_window_resize(GTK_WINDOW(window_), width, height);
}

GdkFilterReturn DaemonWindow::OnXEvent(GdkXEvent* xevent, GdkEvent*,
                                       gpointer self) {
  auto* event = static_cast<XEvent*>(xevent);
  auto* follower = static_cast<DaemonWindow*>(self);
  if (event->type == ConfigureNotify &&
      event->xconfigure.window ==
          gdk_x11_window_get_xid(follower->daemon_window_))
    follower->Fit(event->xconfigure.width, event->xconfigure.height);
  return GDK_FILTER_CONTINUE;
}
