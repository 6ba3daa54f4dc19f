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
  gdk_window_remove_filter(nullptr, OnXEvent, this);
  gdk_x11_display_error_trap_pop_ignored(
      gdk_window_get_display(daemon_window_));
  g_object_unref(own_window_);
  g_object_unref(daemon_window_);
}

bool DaemonWindow::Attach(GtkWidget* window, unsigned long xid,
                          std::function<void(int, int)> on_size,
                          std::function<void()> on_gone) {
  GdkWindow* daemon_window = gdk_x11_window_foreign_new_for_display(
      gtk_widget_get_display(window), xid);
  if (!daemon_window) return false;
  window_ = window;
  daemon_window_ = daemon_window;
  gdk_x11_display_error_trap_push(gdk_window_get_display(daemon_window_));
  on_size_ = std::move(on_size);
  on_gone_ = std::move(on_gone);

  // Size changes and the end of the daemon's window come as its
  // ConfigureNotify and DestroyNotify events, which only a client that
  // selected them receives. The filter sees every event before GDK does,
  // those of our own windows too.
  gdk_window_set_events(
      daemon_window_,
      static_cast<GdkEventMask>(gdk_window_get_events(daemon_window_) |
                                GDK_STRUCTURE_MASK));
  gdk_window_add_filter(nullptr, OnXEvent, this);

  // A popup is placed and sized by its owner alone, with or without a
  // window manager; once realized it moves into the daemon's window.
  gtk_widget_realize(window_);
  own_window_ = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window_)));
  XReparentWindow(GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(window_)),
                  gdk_x11_window_get_xid(own_window_), xid, 0, 0);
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

void DaemonWindow::Gone() {
  if (!on_gone_) return;
  auto on_gone = std::move(on_gone_);
  on_gone_ = nullptr;
  on_gone();
}

GdkFilterReturn DaemonWindow::OnXEvent(GdkXEvent* xevent, GdkEvent*,
                                       gpointer self) {
  auto* event = static_cast<XEvent*>(xevent);
  auto* follower = static_cast<DaemonWindow*>(self);
  const Window daemon = gdk_x11_window_get_xid(follower->daemon_window_);
  if (event->type == ConfigureNotify && event->xconfigure.window == daemon) {
    follower->Fit(event->xconfigure.width, event->xconfigure.height);
    return GDK_FILTER_CONTINUE;
  }
  // A window's end comes to the window itself, and again to its parent for
  // a client that watches the parent's children.
  const XDestroyWindowEvent& end = event->xdestroywindow;
  if (event->type != DestroyNotify || end.event != end.window)
    return GDK_FILTER_CONTINUE;
  if (end.window == daemon) {
    follower->Gone();
    return GDK_FILTER_CONTINUE;
  }
  // One of ours that GDK has not destroyed itself went with the daemon's.
  // GDK is not told, as it would warn of it; the owner ends the showing and
  // destroys the window as it always does.
  GdkWindow* ours = gdk_x11_window_lookup_for_display(
      gdk_window_get_display(follower->daemon_window_), end.window);
  if (!ours || gdk_window_is_destroyed(ours) ||
      gdk_window_get_toplevel(ours) != follower->own_window_)
    return GDK_FILTER_CONTINUE;
  follower->Gone();
  return GDK_FILTER_REMOVE;
}
