// MonitorPower: whether the X server has powered its monitors down, so
// that the saver paints nothing that nobody can see (what the saver does
// then: SetScreenDark, core/saver_session.h). The DPMS levels standby,
// suspend and off are dark. Nothing announces a change, so the level is
// read at Start and then every 10 s, the one periodic wake-up the watch
// costs. Where it cannot be read (Wayland, an X server without DPMS such as
// Xvfb) the watch does nothing at all.
//
// Ownership: the watch owns its timer; the display and the callback are
// borrowed until Stop or destruction.
//
// Thread: the GTK main thread only; the callback runs there, from the main
// loop or from Start.
//
// Failure: nothing is reported; a level that cannot be read counts as on.
#ifndef TALVENNA_DISPLAY_MONITOR_POWER_H_
#define TALVENNA_DISPLAY_MONITOR_POWER_H_

#include <gdk/gdk.h>

#include <functional>

class MonitorPower {
 public:
  MonitorPower() = default;
  // Stops the watch.
  ~MonitorPower();
  MonitorPower(const MonitorPower&) = delete;
  MonitorPower& operator=(const MonitorPower&) = delete;

  // Starts watching the monitors of `display`: when the level can be read
  // there, reads it now, calls `on_change(true)` at once when the monitors
  // are dark, and then every 10 s reads it again and calls `on_change` with
  // the new state whenever it changed. Otherwise does nothing, starts no
  // timer and never calls. Replaces a watch already running.
  void Start(GdkDisplay* display, std::function<void(bool dark)> on_change);
  // Stops the timer; `on_change` is not called after this returns.
  void Stop();

  // Whether the level is being read (the timer runs).
  bool Watching() const { return source_ != 0; }
  // The state last read; false when not watching.
  bool Dark() const { return dark_; }

 private:
  static gboolean OnRead(gpointer self);
  // Reads the level again and tells on_change_ when the state changed.
  void Read();

  GdkDisplay* display_ = nullptr;
  std::function<void(bool)> on_change_;
  guint source_ = 0;
  bool dark_ = false;
};

#endif  // TALVENNA_DISPLAY_MONITOR_POWER_H_
