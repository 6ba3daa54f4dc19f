#include "watch/test_bus.h"

#include <gtest/gtest.h>

#include <chrono>

bool SpinUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

GDBusConnection* Connect(const char* address) {
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(
          G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  EXPECT_NE(connection, nullptr);
  return connection;
}

GVariant* Call(GDBusConnection* connection, const char* name, const char* path,
               const char* interface, const char* method, GVariant* args,
               std::string* err) {
  struct Answer {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  } answer;
  g_dbus_connection_call(
      connection, name, path, interface, method, args, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* answer = static_cast<Answer*>(data);
        GError* error = nullptr;
        answer->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source),
                                                      result, &error);
        if (error) {
          answer->error = error->message;
          g_error_free(error);
        }
        answer->done = true;
      },
      &answer);
  EXPECT_TRUE(SpinUntil([&] { return answer.done; }));
  if (err) *err = answer.error;
  return answer.reply;
}

guint32 Inhibit(GDBusConnection* connection, const char* path) {
  GVariant* reply = Call(connection, kScreenSaverName, path, kScreenSaverName,
                         "Inhibit", g_variant_new("(ss)", "player", "a film"));
  if (!reply) return 0;
  guint32 cookie = 0;
  g_variant_get(reply, "(u)", &cookie);
  g_variant_unref(reply);
  return cookie;
}

void UnInhibit(GDBusConnection* connection, guint32 cookie) {
  GVariant* reply =
      Call(connection, kScreenSaverName, kScreenSaverPath, kScreenSaverName,
           "UnInhibit", g_variant_new("(u)", cookie));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
}

bool NameOwned(GDBusConnection* connection, const char* name) {
  GVariant* reply =
      Call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
           "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name));
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply, "(b)", &owned);
  if (reply) g_variant_unref(reply);
  return owned;
}
