#include "watch/watch.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "watch/inhibitors.h"
#include "watch/test_bus.h"

namespace {

// The watch's rules, told by hand what an idle source would tell it, with
// real inhibitors on a session bus of the test's own and a saver that is a
// plain process, /bin/sleep. The watch time is 1 s.
class WatchTest : public testing::Test {
 protected:
  static constexpr unsigned kTimeoutMs = 1000;

  WatchTest()
      : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)),
        watch_("talvenna-saver", {"/bin/sleep", "30"}, kTimeoutMs) {
    g_test_dbus_up(bus_);
    const char* address = g_test_dbus_get_bus_address(bus_);
    watch_bus_ = Connect(address);
    player_ = Connect(address);
    inhibitors_ = std::make_unique<Inhibitors>(watch_bus_, &watch_);
    watch_.set_inhibitors(inhibitors_.get());
    EXPECT_TRUE(
        SpinUntil([&] { return NameOwned(player_, kScreenSaverName); }));
  }

  ~WatchTest() override {
    watch_.Stop(0);
    SpinUntil([&] { return !watch_.saver_running(); });
    inhibitors_.reset();
    g_object_unref(player_);
    g_object_unref(watch_bus_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  // Runs the main context for `ms` milliseconds.
  static void Spin(unsigned ms) {
    const gint64 end = g_get_monotonic_time() + ms * 1000;
    SpinUntil([&] { return g_get_monotonic_time() >= end; });
  }

  GTestDBus* const bus_;
  Watch watch_;
  GDBusConnection* watch_bus_ = nullptr;
  GDBusConnection* player_ = nullptr;
  std::unique_ptr<Inhibitors> inhibitors_;
};

TEST_F(WatchTest, IdleStartsTheSaverAndInputEndsIt) {
  watch_.OnIdle();
  ASSERT_TRUE(watch_.saver_running());
  const int pid = watch_.saver_pid();
  // A second idle time while it runs starts no other.
  watch_.OnIdle();
  EXPECT_EQ(watch_.saver_pid(), pid);
  watch_.OnActive();
  EXPECT_TRUE(SpinUntil([&] { return !watch_.saver_running(); }));
  EXPECT_NE(kill(pid, 0), 0) << "the saver outlived the input";
  watch_.OnIdle();
  EXPECT_TRUE(watch_.saver_running());
  EXPECT_NE(watch_.saver_pid(), pid);
}

TEST_F(WatchTest, AnIdleTimeWhileInhibitedWaitsAWholeWatchTimeAfterTheRelease) {
  const guint32 cookie = Inhibit(player_);
  ASSERT_NE(cookie, 0u);
  watch_.OnIdle();
  Spin(2 * kTimeoutMs);
  EXPECT_FALSE(watch_.saver_running());

  UnInhibit(player_, cookie);
  // Not at once: a whole watch time after the release.
  Spin(kTimeoutMs / 4);
  EXPECT_FALSE(watch_.saver_running());
  EXPECT_TRUE(SpinUntil([&] { return watch_.saver_running(); }));
}

TEST_F(WatchTest, InputOrANewInhibitorInTheWaitAfterTheReleaseStartsNothing) {
  const struct {
    const char* name;
    bool input;  // else a new inhibitor
  } rows[] = {{"input", true}, {"a new inhibitor", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const guint32 cookie = Inhibit(player_);
    watch_.OnIdle();
    UnInhibit(player_, cookie);
    guint32 again = 0;
    if (row.input) {
      watch_.OnActive();
    } else {
      again = Inhibit(player_);
    }
    Spin(2 * kTimeoutMs);
    EXPECT_FALSE(watch_.saver_running());
    if (again) UnInhibit(player_, again);
    watch_.OnActive();
  }
}

TEST_F(WatchTest, StopEndsTheSaverAndTheRunWithItsStatus) {
  watch_.OnIdle();
  ASSERT_TRUE(watch_.saver_running());
  const int pid = watch_.saver_pid();
  watch_.Stop(0);
  EXPECT_EQ(watch_.Run(), 0);
  EXPECT_FALSE(watch_.saver_running());
  EXPECT_NE(kill(pid, 0), 0);
  // Nothing starts once stopped.
  watch_.OnIdle();
  EXPECT_FALSE(watch_.saver_running());
}

TEST_F(WatchTest, ALostSourceEndsTheRunWithOne) {
  watch_.OnLost("mutter's idle monitor left the session bus");
  EXPECT_EQ(watch_.Run(), 1);
}

}  // namespace
