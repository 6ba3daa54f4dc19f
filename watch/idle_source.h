// IdleSource: what the watch hears of the user's idleness from the desktop.
//
// Each desktop service that knows when the user is idle is one IdleSource
// (which ones, in the order the watch tries them: README, "The idle
// watch"). A source never polls: it waits on the service's own events,
// attached to the thread-default GLib main context of the thread that
// opened it.
//
// Ownership: the opener owns the source; the delegate is borrowed and must
// outlive it. Destroying the source stops every call to the delegate.
//
// Thread: the thread that opened it, through its main context.
#ifndef TALVENNA_WATCH_IDLE_SOURCE_H_
#define TALVENNA_WATCH_IDLE_SOURCE_H_

#include <memory>
#include <string>

class IdleSource {
 public:
  // Told of each change once, in turn: OnIdle, OnActive, OnIdle again. A
  // desktop that holds idleness back while something inhibits it (the
  // Wayland idle-inhibit protocol, say) sends no OnIdle until it is
  // released and a whole timeout has passed.
  class Delegate {
   public:
    // The user has been idle for the source's timeout.
    virtual void OnIdle() = 0;
    // Input came after OnIdle.
    virtual void OnActive() = 0;
    // The service went away (the compositor or the bus connection closed);
    // no further call comes. `reason` is one line.
    virtual void OnLost(const std::string& reason) = 0;

   protected:
    ~Delegate() = default;
  };

  virtual ~IdleSource() = default;
};

// The Wayland idle protocols of the compositor named by WAYLAND_DISPLAY:
// ext-idle-notify-v1 where it is offered, else org_kde_kwin_idle, on the
// compositor's first seat, with a timeout of `timeout_ms`. Null when no
// compositor can be reached or it offers neither protocol (or no seat),
// with `*err` saying which on one line; the delegate is not called then.
std::unique_ptr<IdleSource> OpenWaylandIdle(unsigned timeout_ms,
                                            IdleSource::Delegate* delegate,
                                            std::string* err);

#endif  // TALVENNA_WATCH_IDLE_SOURCE_H_
