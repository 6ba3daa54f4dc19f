// DaemonWindow under X: a plain window of another client stands in for the
// daemon's, as xscreensaver and its settings program make one.
#include "display/daemon_window.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <string>

#include "display/test_support.h"

namespace {

class DaemonWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getenv("DISPLAY"), nullptr)
        << "the daemon window tests need an X display: run them under "
           "xvfb-run";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr))
        << "cannot open the display " << getenv("DISPLAY");
    daemon_display_ = XOpenDisplay(nullptr);
    ASSERT_NE(daemon_display_, nullptr);
  }
  // GDK learns of the end of the daemon's windows it knows only from its
  // events: the next test's daemon may get the same window id.
  void TearDown() override {
    if (daemon_display_) XCloseDisplay(daemon_display_);
    gdk_display_sync(gdk_display_get_default());
    while (gtk_events_pending()) gtk_main_iteration();
  }

  // A mapped window of the daemon's connection, 320 x 240.
  Window MapDaemonWindow() {
    const Window window =
        XCreateSimpleWindow(daemon_display_, DefaultRootWindow(daemon_display_),
                            10, 20, 320, 240, 0, 0, 0);
    XMapWindow(daemon_display_, window);
    XSync(daemon_display_, False);
    return window;
  }

  // Whether `window` is viewable, as the daemon's connection sees it.
  bool Viewable(Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(daemon_display_, window, &attributes) &&
           attributes.map_state == IsViewable;
  }

  Display* daemon_display_ = nullptr;
};

// The daemon destroys its window with ours inside, or some client destroys
// ours alone: the owner hears of it once and soon, destroys its window as
// always, and neither GDK's warning of a window it did not destroy nor an X
// error reaches the standard error, which a daemon shows its user.
TEST_F(DaemonWindowTest,
       TheEndOfEitherWindowIsToldOnceAndGdkNeitherWarnsNorFails) {
  struct Row {
    const char* what;
    bool daemons;  // else the saver's own
  };
  const Row rows[] = {
      {"the daemon's window, with the saver's in it", true},
      {"the saver's window alone", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Window daemon = MapDaemonWindow();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_container_add(GTK_CONTAINER(window), gtk_label_new("saver"));
    gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(window)));
    int told = 0;
    testing::internal::CaptureStderr();
    {
      DaemonWindow attached;
      const bool ok = attached.Attach(
          window, daemon, [](int, int) {}, [&] { ++told; });
      EXPECT_TRUE(ok);
      const Window own = gdk_x11_window_get_xid(gtk_widget_get_window(window));
      EXPECT_TRUE(WaitUntil([&] { return Viewable(own); }, 3000));
      XDestroyWindow(daemon_display_, r.daemons ? daemon : own);
      XSync(daemon_display_, False);
      EXPECT_TRUE(WaitUntil([&] { return told > 0; }, 3000));
      // Whatever else is queued, the daemon's end included, comes too.
      WaitUntil([] { return false; }, 200);
      EXPECT_EQ(told, 1);
      gtk_widget_destroy(window);
      gdk_display_sync(gdk_display_get_default());
      while (gtk_events_pending()) gtk_main_iteration();
    }
    // The errors of the requests made while attached come back late, and
    // are still caught.
    gdk_display_sync(gdk_display_get_default());
    while (gtk_events_pending()) gtk_main_iteration();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("unexpectedly destroyed"), std::string::npos) << err;
    EXPECT_EQ(err.find("Gdk-"), std::string::npos) << err;
    EXPECT_EQ(err.find("X Window System error"), std::string::npos) << err;
    if (!r.daemons) XDestroyWindow(daemon_display_, daemon);
    XSync(daemon_display_, False);
  }
}

// A daemon's window that follows no end: a new size reaches the owner and
// the saver's window, and nothing is told of an end.
TEST_F(DaemonWindowTest, FollowsTheDaemonsSizeAndTellsNoEndWhileItLives) {
  const Window daemon = MapDaemonWindow();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  int width = 0, height = 0, told = 0;
  {
    DaemonWindow attached;
    ASSERT_TRUE(attached.Attach(
        window, daemon,
        [&](int w, int h) {
          width = w;
          height = h;
        },
        [&] { ++told; }));
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    XResizeWindow(daemon_display_, daemon, 200, 150);
    XSync(daemon_display_, False);
    EXPECT_TRUE(WaitUntil(
        [&] {
          return gdk_window_get_width(gtk_widget_get_window(window)) == 200 &&
                 gdk_window_get_height(gtk_widget_get_window(window)) == 150;
        },
        3000));
    EXPECT_EQ(width, 200);
    EXPECT_EQ(height, 150);
    EXPECT_EQ(told, 0);
    gtk_widget_destroy(window);
    gdk_display_sync(gdk_display_get_default());
    while (gtk_events_pending()) gtk_main_iteration();
  }
  XDestroyWindow(daemon_display_, daemon);
  XSync(daemon_display_, False);
}

// A window id that names no window: nothing changes, nothing is realized.
TEST_F(DaemonWindowTest, AWindowThatIsGoneIsRefusedAndChangesNothing) {
  const Window daemon = MapDaemonWindow();
  XDestroyWindow(daemon_display_, daemon);
  XSync(daemon_display_, False);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  {
    DaemonWindow attached;
    EXPECT_FALSE(attached.Attach(
        window, daemon, [](int, int) {}, [] {}));
    EXPECT_FALSE(gtk_widget_get_realized(window));
  }
  gtk_widget_destroy(window);
}

}  // namespace
