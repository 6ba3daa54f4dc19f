#include <X11/Xlib.h>
#include <X11/extensions/sync.h>
#include <glib-unix.h>

#include <cstring>

#include "watch/idle_sources.h"

namespace {

class XSyncIdle : public IdleSource {
 public:
  XSyncIdle(Display* display, XSyncCounter counter, int event_base,
            unsigned timeout_ms, Delegate* delegate)
      : display_(display),
        counter_(counter),
        event_base_(event_base),
        delegate_(delegate) {
    XSyncIntsToValue(&timeout_, timeout_ms, 0);
    ArmFor(/*idle=*/true);
    fd_source_ =
        g_unix_fd_add(ConnectionNumber(display_), G_IO_IN, OnReadable, this);
  }

  ~XSyncIdle() override {
    g_source_remove(fd_source_);
    XSyncDestroyAlarm(display_, alarm_);
    XCloseDisplay(display_);
  }

 private:
  // One alarm serves both edges: a positive transition at the timeout
  // while the user is active, a negative one (the counter falls back to
  // zero at the next input) once idle.
  void ArmFor(bool idle) {
    XSyncAlarmAttributes attributes;
    attributes.trigger.counter = counter_;
    attributes.trigger.value_type = XSyncAbsolute;
    attributes.trigger.wait_value = timeout_;
    attributes.trigger.test_type =
        idle ? XSyncPositiveTransition : XSyncNegativeTransition;
    XSyncIntToValue(&attributes.delta, 0);
    attributes.events = True;
    const unsigned long mask = XSyncCACounter | XSyncCAValueType |
                               XSyncCAValue | XSyncCATestType | XSyncCADelta |
                               XSyncCAEvents;
    if (alarm_ == None) {
      alarm_ = XSyncCreateAlarm(display_, mask, &attributes);
    } else {
      XSyncChangeAlarm(display_, alarm_, mask, &attributes);
    }
    awaiting_idle_ = idle;
    XFlush(display_);
  }

  // True when the counter stands below the timeout now: input came before
  // the negative transition was armed, which then would never fire.
  bool CameBack() {
    XSyncValue value;
    if (!XSyncQueryCounter(display_, counter_, &value)) return false;
    return XSyncValueLessThan(value, timeout_);
  }

  static gboolean OnReadable(int, GIOCondition, gpointer data) {
    auto* self = static_cast<XSyncIdle*>(data);
    // A connection that broke ends the process through Xlib's I/O error
    // handler, as every X client of the session ends with its server.
    while (XPending(self->display_)) {
      XEvent event;
      XNextEvent(self->display_, &event);
      if (event.type != self->event_base_ + XSyncAlarmNotify) continue;
      const auto& alarm = reinterpret_cast<XSyncAlarmNotifyEvent&>(event);
      if (alarm.alarm != self->alarm_) continue;
      self->OnAlarm();
    }
    return G_SOURCE_CONTINUE;
  }

  void OnAlarm() {
    if (awaiting_idle_) {
      ArmFor(/*idle=*/false);
      delegate_->OnIdle();
      if (CameBack()) {
        ArmFor(/*idle=*/true);
        delegate_->OnActive();
      }
    } else {
      ArmFor(/*idle=*/true);
      delegate_->OnActive();
    }
  }

  Display* const display_;
  const XSyncCounter counter_;
  const int event_base_;
  Delegate* const delegate_;
  XSyncValue timeout_;
  XSyncAlarm alarm_ = None;
  bool awaiting_idle_ = true;
  guint fd_source_ = 0;
};

}  // namespace

std::unique_ptr<IdleSource> OpenXSyncIdle(unsigned timeout_ms,
                                          IdleSource::Delegate* delegate,
                                          std::string* err) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    const char* name = getenv("DISPLAY");
    *err =
        std::string("cannot open the X display ") + (name ? name : "(unset)");
    return nullptr;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  XSyncCounter idle_counter = None;
  if (XSyncQueryExtension(display, &event_base, &error_base) &&
      XSyncInitialize(display, &major, &minor)) {
    int count = 0;
    XSyncSystemCounter* counters = XSyncListSystemCounters(display, &count);
    for (int i = 0; i < count; ++i) {
      if (strcmp(counters[i].name, "IDLETIME") == 0) {
        idle_counter = counters[i].counter;
      }
    }
    if (counters) XSyncFreeSystemCounterList(counters);
  }
  if (idle_counter == None) {
    *err = "the X server has no IDLETIME counter";
    XCloseDisplay(display);
    return nullptr;
  }
  return std::make_unique<XSyncIdle>(display, idle_counter, event_base,
                                     timeout_ms, delegate);
}
