// A client of org.freedesktop.ScreenSaver for tests, as a video player is
// one: it connects to the session bus, then reads commands from standard
// input, one a line, and answers each on standard output:
//   inhibit       Inhibit("test", "a test holds it"); answers the cookie
//   uninhibit N   UnInhibit(N); answers "OK"
// A call the bus refuses answers "ERROR <reason>". At the end of its input
// it leaves the bus, which releases every cookie it still holds. Exit
// status 1 when there is no session bus.
#include <gio/gio.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

GVariant* Call(GDBusConnection* bus, const char* method, GVariant* args,
               const GVariantType* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
      "org.freedesktop.ScreenSaver", method, args, reply_type,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    std::cout << "ERROR " << error->message << std::endl;
    g_error_free(error);
  }
  return reply;
}

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    fprintf(stderr, "inhibit_client: %s\n", error->message);
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "inhibit") {
      GVariant* reply =
          Call(bus, "Inhibit", g_variant_new("(ss)", "test", "a test holds it"),
               G_VARIANT_TYPE("(u)"));
      if (!reply) continue;
      guint32 cookie = 0;
      g_variant_get(reply, "(u)", &cookie);
      g_variant_unref(reply);
      std::cout << cookie << std::endl;
    } else if (command == "uninhibit") {
      guint32 cookie = 0;
      words >> cookie;
      GVariant* reply =
          Call(bus, "UnInhibit", g_variant_new("(u)", cookie), nullptr);
      if (!reply) continue;
      g_variant_unref(reply);
      std::cout << "OK" << std::endl;
    } else {
      std::cout << "ERROR unknown command" << std::endl;
    }
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return 0;
}
