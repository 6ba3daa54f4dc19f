// CoverWindows: black windows over every monitor but the one the saver
// shows its pages on, so that no part of the desktop stays visible. Each
// one hides the pointer and reports input over it; the set follows the
// monitors as they come, go or change place.
//
// The covers are undecorated popups that place and size themselves at
// their monitor's geometry: that works with or without a window manager,
// where a fullscreen request of a plain window needs one.
//
// Ownership: the object owns its windows. Thread: the GTK main thread
// only; GTK must be initialised first.
#ifndef TALVENNA_DISPLAY_COVER_WINDOW_H_
#define TALVENNA_DISPLAY_COVER_WINDOW_H_

#include <gtk/gtk.h>

#include <functional>
#include <vector>

// The primary monitor of `display`, else its first one; null on a display
// without any.
GdkMonitor* PrimaryMonitor(GdkDisplay* display);

class CoverWindows {
 public:
  // `on_input` runs on a pointer move, a button or key press or a wheel
  // turn over a cover; `on_monitors` after the display's monitors have
  // changed.
  CoverWindows(std::function<void()> on_input,
               std::function<void()> on_monitors);
  ~CoverWindows();
  CoverWindows(const CoverWindows&) = delete;
  CoverWindows& operator=(const CoverWindows&) = delete;

  // Replaces the covers there are by one shown over each monitor of
  // `display` but PrimaryMonitor, and from the first call on follows the
  // monitors of `display` (later calls must name the same display).
  void Cover(GdkDisplay* display);
  // Destroys the covers and stops following the monitors; a later Cover
  // starts again.
  void Uncover();
  // The covers, one per monitor but the primary, in monitor order.
  const std::vector<GtkWidget*>& windows() const { return windows_; }

 private:
  void DestroyWindows();
  static gboolean OnInput(GtkWidget*, GdkEvent*, gpointer self);

  std::function<void()> on_input_;
  std::function<void()> on_monitors_;
  GdkScreen* screen_ = nullptr;  // followed from the first Cover on
  std::vector<GtkWidget*> windows_;
};

#endif  // TALVENNA_DISPLAY_COVER_WINDOW_H_
