#include "display/input_watch.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

// After GDK: XInput2.h needs Xlib's types.
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The raw events the watch listens to.
constexpr int kRawEvents[] = {XI_RawMotion, XI_RawKeyPress, XI_RawButtonPress};

bool PollForced() {
  const char* value = getenv("TALVENNA_INPUT_WATCH");
  return value && strcmp(value, "poll") == 0;
}

// Whether the X server speaks XInput 2.2 or later; gives the extension's
// major opcode in `opcode`.
bool HasRawEvents(GdkDisplay* display, int* opcode) {
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  int event = 0, error = 0;
  if (!XQueryExtension(xdisplay, "XInputExtension", opcode, &event, &error))
    return false;
  // GDK has asked for its own version already; a server that cannot give
  // 2.2 after that answers with an error.
  int major = 2, minor = 2;
  gdk_x11_display_error_trap_push(display);
  const Status status = XIQueryVersion(xdisplay, &major, &minor);
  const int failed = gdk_x11_display_error_trap_pop(display);
  return status == Success && !failed && (major > 2 || minor >= 2);
}

// Adds the raw events to what this client has selected on the root window
// for all master devices, or with `on` false takes them out again, so that
// a selection of GDK's own there stays as it was.
void SelectRawEvents(GdkDisplay* display, bool on) {
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const Window root = DefaultRootWindow(xdisplay);
  unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
  gdk_x11_display_error_trap_push(display);
  int count = 0;
  if (XIEventMask* selected = XIGetSelectedEvents(xdisplay, root, &count)) {
    for (int i = 0; i < count; ++i)
      if (selected[i].deviceid == XIAllMasterDevices)
        memcpy(mask, selected[i].mask,
               std::min<size_t>(selected[i].mask_len, sizeof mask));
    XFree(selected);
  }
  for (int type : kRawEvents) {
    if (on)
      XISetMask(mask, type);
    else
      XIClearMask(mask, type);
  }
  XIEventMask select = {XIAllMasterDevices, sizeof mask, mask};
  XISelectEvents(xdisplay, root, &select, 1);
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace

InputWatch::InputWatch(std::function<void()> on_pointer,
                       std::function<void()> on_press)
    : on_pointer_(std::move(on_pointer)), on_press_(std::move(on_press)) {}

InputWatch::~InputWatch() { Stop(); }

InputWatch::Source InputWatch::Start(GtkWidget* window) {
  Stop();
  GdkDisplay* display = gtk_widget_get_display(window);
  if (PollForced()) {
    source_ = Source::kPoll;
  } else if (GDK_IS_X11_DISPLAY(display) &&
             HasRawEvents(display, &xi_opcode_)) {
    display_ = display;
    SelectRawEvents(display, true);
    gdk_window_add_filter(nullptr, OnXEvent, this);
    gdk_display_flush(display);
    source_ = Source::kRawEvents;
  } else if (GDK_IS_WAYLAND_DISPLAY(display)) {
    // A surface that appears under a still pointer has it enter; the
    // owner takes its first position there as the start.
    window_ = window;
    for (const char* signal : {"enter-notify-event", "leave-notify-event"})
      g_signal_connect_swapped(window, signal,
                               G_CALLBACK(+[](InputWatch* watch) -> gboolean {
                                 watch->on_pointer_();
                                 return FALSE;
                               }),
                               this);
    // The browser keeps the motions over it; the window sees them first,
    // on their way down to it.
    motion_ = gtk_event_controller_motion_new(window);
    gtk_event_controller_set_propagation_phase(motion_, GTK_PHASE_CAPTURE);
    g_signal_connect_swapped(
        motion_, "motion",
        G_CALLBACK(+[](InputWatch* watch) { watch->on_pointer_(); }), this);
    source_ = Source::kSurfaceEvents;
  } else {
    source_ = Source::kPoll;
  }
  return source_;
}

void InputWatch::Stop() {
  if (source_ == Source::kRawEvents) {
    gdk_window_remove_filter(nullptr, OnXEvent, this);
    SelectRawEvents(display_, false);
    gdk_display_flush(display_);
  }
  if (motion_) g_object_unref(motion_);
  motion_ = nullptr;
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
  window_ = nullptr;
  display_ = nullptr;
  source_ = Source::kNone;
}

GdkFilterReturn InputWatch::OnXEvent(GdkXEvent* xevent, GdkEvent*,
                                     gpointer self) {
  auto* watch = static_cast<InputWatch*>(self);
  const XGenericEventCookie& cookie = static_cast<XEvent*>(xevent)->xcookie;
  if (cookie.type != GenericEvent || cookie.extension != watch->xi_opcode_)
    return GDK_FILTER_CONTINUE;
  switch (cookie.evtype) {
    case XI_RawMotion:
      watch->on_pointer_();
      break;
    case XI_RawKeyPress:
    case XI_RawButtonPress:
      watch->on_press_();
      break;
  }
  // GDK makes nothing of raw events; others may.
  return GDK_FILTER_CONTINUE;
}
