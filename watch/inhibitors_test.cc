#include "watch/inhibitors.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "watch/test_bus.h"

namespace {

class Counter : public Inhibitors::Delegate {
 public:
  void OnInhibitionChanged() override { ++changes; }
  int changes = 0;
};

// Each test has a session bus of its own, started and ended with it.
class InhibitorsTest : public testing::Test {
 protected:
  InhibitorsTest() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
    g_test_dbus_up(bus_);
    address_ = g_test_dbus_get_bus_address(bus_);
    watch_bus_ = Connect(address_.c_str());
  }
  ~InhibitorsTest() override {
    for (GDBusConnection* c : {watch_bus_, player_, other_}) {
      if (c) g_object_unref(c);
    }
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  // Starts the watch's inhibitors and waits until they serve the name.
  void StartServing(Inhibitors** inhibitors) {
    *inhibitors = new Inhibitors(watch_bus_, &counter_);
    ASSERT_TRUE(
        SpinUntil([&] { return NameOwned(watch_bus_, kScreenSaverName); }));
  }

  GTestDBus* const bus_;
  std::string address_;
  GDBusConnection* watch_bus_ = nullptr;
  GDBusConnection* player_ = nullptr;
  GDBusConnection* other_ = nullptr;
  Counter counter_;
};

TEST_F(InhibitorsTest, ACookieCountsUntilItsOwnCallerReleasesIt) {
  Inhibitors* raw = nullptr;
  StartServing(&raw);
  std::unique_ptr<Inhibitors> inhibitors(raw);
  player_ = Connect(address_.c_str());
  other_ = Connect(address_.c_str());
  EXPECT_FALSE(inhibitors->inhibited());

  const guint32 cookie = Inhibit(player_);
  EXPECT_NE(cookie, 0u);
  EXPECT_TRUE(inhibitors->inhibited());
  EXPECT_EQ(counter_.changes, 1);
  // The other path serves the same interface, and a second cookie of the
  // same caller is another.
  const guint32 second = Inhibit(player_, "/ScreenSaver");
  EXPECT_NE(second, 0u);
  EXPECT_NE(second, cookie);

  // Another caller's UnInhibit of the player's cookie, or of one nobody
  // holds, releases nothing.
  UnInhibit(other_, cookie);
  UnInhibit(other_, second);
  UnInhibit(player_, 987654);
  EXPECT_TRUE(inhibitors->inhibited());

  UnInhibit(player_, cookie);
  EXPECT_TRUE(inhibitors->inhibited());
  UnInhibit(player_, second);
  EXPECT_FALSE(inhibitors->inhibited());
  EXPECT_EQ(counter_.changes, 2);
  // Released once is released.
  UnInhibit(player_, second);
  EXPECT_EQ(counter_.changes, 2);
}

TEST_F(InhibitorsTest, ACallerThatLeavesTheBusReleasesItsCookies) {
  Inhibitors* raw = nullptr;
  StartServing(&raw);
  std::unique_ptr<Inhibitors> inhibitors(raw);
  player_ = Connect(address_.c_str());
  other_ = Connect(address_.c_str());
  Inhibit(player_);
  Inhibit(player_);
  const guint32 kept = Inhibit(other_);
  const std::string player = g_dbus_connection_get_unique_name(player_);
  g_dbus_connection_close_sync(player_, nullptr, nullptr);
  // The bus tells the watch's connection of the player's leaving before it
  // answers it that the name has no owner.
  ASSERT_TRUE(
      SpinUntil([&] { return !NameOwned(watch_bus_, player.c_str()); }));
  // The other caller's cookie still holds; once it is released, nothing
  // does, so the player's went with it.
  EXPECT_TRUE(inhibitors->inhibited());
  UnInhibit(other_, kept);
  EXPECT_FALSE(inhibitors->inhibited());

  Inhibit(other_);
  g_dbus_connection_close_sync(other_, nullptr, nullptr);
  EXPECT_TRUE(SpinUntil([&] { return !inhibitors->inhibited(); }));
}

TEST_F(InhibitorsTest, TheNameOfAnotherOwnerIsLeftToIt) {
  other_ = Connect(address_.c_str());
  GVariant* reply =
      Call(other_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
           "org.freedesktop.DBus", "RequestName",
           g_variant_new("(su)", kScreenSaverName, 4));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  Inhibitors inhibitors(watch_bus_, &counter_);
  player_ = Connect(address_.c_str());
  // The call goes to the other owner, which serves no such object.
  std::string err;
  EXPECT_EQ(Call(player_, kScreenSaverName, kScreenSaverPath, kScreenSaverName,
                 "Inhibit", g_variant_new("(ss)", "player", "a film"), &err),
            nullptr);
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(inhibitors.inhibited());
}

// gnome-session as the watch meets it: IsInhibited(flags) on its object,
// and InhibitorAdded and InhibitorRemoved as its inhibitors change.
class FakeSessionManager {
 public:
  explicit FakeSessionManager(GDBusConnection* bus) : bus_(bus) {
    static const char kXml[] =
        "<node><interface name='org.gnome.SessionManager'>"
        "<method name='IsInhibited'><arg type='u' direction='in'/>"
        "<arg type='b' direction='out'/></method>"
        "<signal name='InhibitorAdded'><arg type='o'/></signal>"
        "<signal name='InhibitorRemoved'><arg type='o'/></signal>"
        "</interface></node>";
    static const GDBusInterfaceVTable kVtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*,
           GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakeSessionManager*>(data);
          guint32 flags = 0;
          g_variant_get(args, "(u)", &flags);
          self->asked_flags = flags;
          g_dbus_method_invocation_return_value(
              invocation,
              g_variant_new("(b)", self->idle_inhibited && (flags & 8)));
        },
        nullptr,
        nullptr,
        {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    object_ = g_dbus_connection_register_object(
        bus_, "/org/gnome/SessionManager", node->interfaces[0], &kVtable, this,
        nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* reply =
        Call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus", "RequestName",
             g_variant_new("(su)", "org.gnome.SessionManager", 4));
    EXPECT_NE(reply, nullptr);
    if (reply) g_variant_unref(reply);
  }
  ~FakeSessionManager() { g_dbus_connection_unregister_object(bus_, object_); }

  void Set(bool inhibited) {
    idle_inhibited = inhibited;
    g_dbus_connection_emit_signal(
        bus_, nullptr, "/org/gnome/SessionManager", "org.gnome.SessionManager",
        inhibited ? "InhibitorAdded" : "InhibitorRemoved",
        g_variant_new("(o)", "/org/gnome/SessionManager/Inhibitor1"), nullptr);
  }

  bool idle_inhibited = false;
  guint32 asked_flags = 0;

 private:
  GDBusConnection* const bus_;
  guint object_ = 0;
};

TEST_F(InhibitorsTest, GnomeSessionsIdleInhibitorsCountWhileItIsOnTheBus) {
  other_ = Connect(address_.c_str());
  FakeSessionManager session(other_);
  session.idle_inhibited = true;
  Inhibitors inhibitors(watch_bus_, &counter_);
  // Asked when the name is found, for the idle flag.
  EXPECT_TRUE(SpinUntil([&] { return inhibitors.inhibited(); }));
  EXPECT_EQ(session.asked_flags, 8u);
  session.Set(false);
  EXPECT_TRUE(SpinUntil([&] { return !inhibitors.inhibited(); }));
  session.Set(true);
  EXPECT_TRUE(SpinUntil([&] { return inhibitors.inhibited(); }));
  // gnome-session gone, its inhibitors are.
  g_dbus_connection_close_sync(other_, nullptr, nullptr);
  EXPECT_TRUE(SpinUntil([&] { return !inhibitors.inhibited(); }));
  EXPECT_EQ(counter_.changes, 4);
}

}  // namespace
