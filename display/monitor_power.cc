#include "display/monitor_power.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <gdk/gdkx.h>

namespace {

constexpr guint kReadSeconds = 10;

// Whether the X server of `xdisplay` tells the power level of its
// monitors.
bool HasLevel(Display* xdisplay) {
  int event_base = 0, error_base = 0;
  return DPMSQueryExtension(xdisplay, &event_base, &error_base) &&
         DPMSCapable(xdisplay);
}

// Whether the monitors of `xdisplay` are powered down: DPMS is on and its
// level is standby, suspend or off.
bool IsDark(Display* xdisplay) {
  CARD16 level = DPMSModeOn;
  BOOL enabled = False;
  return DPMSInfo(xdisplay, &level, &enabled) && enabled && level != DPMSModeOn;
}

}  // namespace

MonitorPower::~MonitorPower() { Stop(); }

void MonitorPower::Start(GdkDisplay* display,
                         std::function<void(bool dark)> on_change) {
  Stop();
  if (!GDK_IS_X11_DISPLAY(display) || !HasLevel(GDK_DISPLAY_XDISPLAY(display)))
    return;
  display_ = display;
  on_change_ = std::move(on_change);
  // Whole seconds, so that GLib wakes for it together with the other
  // timers of the process that fall in the same second.
  source_ = g_timeout_add_seconds(kReadSeconds, OnRead, this);
  Read();
}

void MonitorPower::Stop() {
  if (source_) g_source_remove(source_);
  source_ = 0;
  display_ = nullptr;
  on_change_ = nullptr;
  dark_ = false;
}

gboolean MonitorPower::OnRead(gpointer self) {
  static_cast<MonitorPower*>(self)->Read();
  return G_SOURCE_CONTINUE;
}

void MonitorPower::Read() {
  const bool dark = IsDark(GDK_DISPLAY_XDISPLAY(display_));
  if (dark == dark_) return;
  dark_ = dark;
  on_change_(dark_);
}
