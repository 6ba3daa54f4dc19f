// The watch of the monitors' power on the X server of the tests. Xvfb has
// no DPMS, so there the watch must do nothing at all: no timer that wakes
// the saver, and monitors that count as lit. What the saver does in the
// dark is the session's rule (core/saver_session_test.cc); a server that
// powers its monitors down on demand is not at hand in the tests.
#include "display/monitor_power.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines macros (None, Bool) that clash with its names.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

TEST(MonitorPowerTest, OnAServerWithoutDpmsNothingIsWatchedAndAllIsLit) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr))
      << "the display tests need an X display: run them under xvfb-run";
  GdkDisplay* display = gdk_display_get_default();
  ASSERT_TRUE(GDK_IS_X11_DISPLAY(display));
  int opcode = 0, event = 0, error = 0;
  if (XQueryExtension(GDK_DISPLAY_XDISPLAY(display), "DPMS", &opcode, &event,
                      &error))
    GTEST_SKIP() << "this X server has DPMS; the test needs one without";

  int calls = 0;
  MonitorPower power;
  power.Start(display, [&](bool) { ++calls; });
  EXPECT_FALSE(power.Watching()) << "no timer";
  EXPECT_FALSE(power.Dark());
  // Nothing is due, and nothing comes.
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(calls, 0);
  power.Stop();
  EXPECT_FALSE(power.Watching());
}

}  // namespace
