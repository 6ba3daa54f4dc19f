// The window that a screen-saver daemon hands to the display mode it runs
// (README, "Running it from a screen-saver daemon"): xscreensaver names it
// in XSCREENSAVER_WINDOW, and its settings program names a small preview
// window both there and by a "--window-id" argument. The saver's window is
// then a popup reparented into it; the daemon's window speaks no XEMBED,
// so nothing maps or sizes a window inside it but its owner. DaemonWindow
// does both, and follows the daemon window's size.
//
// The daemon destroys its window when it ends the display mode, with ours
// inside, often before the signal that ends the program arrives. X tells
// of our window's end before the daemon's; GDK, had it seen it, would warn
// on the daemon's terminal of a window it did not destroy itself. So
// DaemonWindow takes that news from GDK and tells its owner, which ends
// the showing as a signal would. An X error that nobody catches ends a GTK
// program at once, before it can stop its update and move the unfinished
// set aside, and every request on the vanished windows fails; so while
// attached, X errors of the saver's connection are caught and ignored.
//
// Thread: the GTK main thread only; GTK must be initialised first.
#ifndef TALVENNA_DISPLAY_DAEMON_WINDOW_H_
#define TALVENNA_DISPLAY_DAEMON_WINDOW_H_

#include <gtk/gtk.h>

#include <functional>

// Where a daemon has the saver show: in the window `xid` of the daemon's,
// 0 for none (the saver's own full-screen window then), and whether that is
// a preview, which only shows once its data folder holds a set
// (core/saver_session.h).
struct DaemonPlace {
  unsigned long xid = 0;
  bool preview = false;
};

// The place of a saver on `display`. Its window is `preview_window`, the
// one named by the preview's window-id argument (0 when there is none),
// else the one named by XSCREENSAVER_WINDOW (as "0x" and hex digits, or
// decimal); none when neither names a window that exists on `display`, or
// `display` is not an X11 display. It is a preview when `preview_window`
// is not 0, or when the window is smaller than the monitor it is on, in
// width or in height: xscreensaver-settings shows a display mode in a
// small window of its own, and names it in both ways; the daemon's own
// windows each cover a monitor.
DaemonPlace DaemonPlaceOf(GdkDisplay* display, unsigned long preview_window);

class DaemonWindow {
 public:
  DaemonWindow() = default;
  // Stops following the daemon's window and catching X errors.
  ~DaemonWindow();
  DaemonWindow(const DaemonWindow&) = delete;
  DaemonWindow& operator=(const DaemonWindow&) = delete;

  // Realizes `window` (a GTK_WINDOW_POPUP not yet realized, borrowed; it
  // must outlive this object), moves it into window `xid` of its display
  // at 0, 0 with that window's size and shows it; `on_size` is called with
  // that size now and again with every new size of the daemon's window.
  // `on_gone` is called once, from the main loop, when the daemon's window
  // or one of ours in it is destroyed by someone else; the windows of ours
  // are then gone for X and not yet for GDK, and the owner should end the
  // showing and destroy `window`. Neither call may destroy this object.
  // Returns false, changing nothing, when the daemon's window no longer
  // exists. From then on until destruction, X errors on the window's
  // display are ignored. Call once.
  bool Attach(GtkWidget* window, unsigned long xid,
              std::function<void(int width, int height)> on_size,
              std::function<void()> on_gone);

 private:
  static GdkFilterReturn OnXEvent(GdkXEvent* xevent, GdkEvent*, gpointer self);
  // Gives the window the size `width` x `height` and tells on_size_.
  void Fit(int width, int height);
  // Tells on_gone_, the first time only.
  void Gone();

  GtkWidget* window_ = nullptr;
  GdkWindow* own_window_ = nullptr;     // window_'s; owned reference
  GdkWindow* daemon_window_ = nullptr;  // owned reference
  std::function<void(int, int)> on_size_;
  std::function<void()> on_gone_;  // empty once called
};

#endif  // TALVENNA_DISPLAY_DAEMON_WINDOW_H_
