// InputWatch: how the saver hears that the user is back. Where the display
// can tell it, the watch hears it from events, so that the saver and the X
// server sleep while nobody touches anything; elsewhere its owner polls the
// pointer every 20 ms. By display:
// - X11 with XInput 2.2 or later: the raw motion, key press and button
//   press events of every master device (a wheel turn is a press of
//   buttons 4 to 7), selected on the root window and read through GDK's
//   own connection; they come wherever the pointer is and also under
//   another client's grab. A raw motion says that a device moved, not that
//   the pointer did (it may be held at the screen's edge): the owner reads
//   the pointer and decides.
// - Wayland: a client sees the pointer only over its own surfaces; the
//   watch takes the pointer's crossings of the window and its motions over
//   it, before the browser inside takes them. Keys, buttons and the wheel
//   reach the window itself there (display/saver_dlg.h).
// - Anything else, or TALVENNA_INPUT_WATCH=poll in the environment (read by
//   each Start; for the benchmarks' comparisons and the poll's tests, so
//   that one build is compared against itself): the poll.
//
// Ownership: the watch borrows the window given to Start, which must
// outlive the watch or a Stop; it owns its selection of raw events and its
// event handlers.
//
// Thread: the GTK main thread only; the callbacks run there, from the main
// loop's dispatch of the display's events.
//
// Failure: a display that cannot give events is not a failure: Start
// gives kPoll and changes nothing.
#ifndef TALVENNA_DISPLAY_INPUT_WATCH_H_
#define TALVENNA_DISPLAY_INPUT_WATCH_H_

#include <gtk/gtk.h>

#include <functional>

// The timer id of the owner's 20 ms pointer poll. It shares the view's
// timers with the session's (core/saver_session.h), whose ids it must not
// take.
enum : int { IDT_INPUT = 1 };

class InputWatch {
 public:
  enum class Source {
    kNone,           // not watching
    kRawEvents,      // XInput 2.2 raw events of the root window (X11)
    kSurfaceEvents,  // the window's own pointer events (Wayland)
    kPoll,           // nothing to hear: the owner polls the pointer
  };

  // `on_pointer` runs whenever the pointer may have moved: the owner reads
  // it and compares. `on_press` runs when a key or a button was pressed
  // anywhere on the display (raw events only).
  InputWatch(std::function<void()> on_pointer, std::function<void()> on_press);
  ~InputWatch();  // Stop
  InputWatch(const InputWatch&) = delete;
  InputWatch& operator=(const InputWatch&) = delete;

  // Starts watching the display of `window` (a GtkWindow), and on Wayland
  // the window itself, and returns the source: kRawEvents or
  // kSurfaceEvents when events come from now on, kPoll when they cannot
  // be had (then nothing is selected or connected). A watch that is
  // watching stops first.
  Source Start(GtkWidget* window);
  // Stops watching: what Start selected on the root window is taken back
  // (the selections of others stay) and no callback runs any more. A watch
  // that is not watching is left alone.
  void Stop();
  // What the watch listens to now: kNone before Start and after Stop.
  Source source() const { return source_; }

 private:
  static GdkFilterReturn OnXEvent(GdkXEvent* xevent, GdkEvent*, gpointer self);

  std::function<void()> on_pointer_;
  std::function<void()> on_press_;
  Source source_ = Source::kNone;
  GdkDisplay* display_ = nullptr;         // kRawEvents
  int xi_opcode_ = 0;                     // XInput's major opcode, kRawEvents
  GtkWidget* window_ = nullptr;           // kSurfaceEvents
  GtkEventController* motion_ = nullptr;  // kSurfaceEvents, owned
};

#endif  // TALVENNA_DISPLAY_INPUT_WATCH_H_
