// What the watch's tests share: calls on a session bus of the test's own
// (GTestDBus), made while the default main context runs, since the watch
// answers on that context in the same thread, and org.freedesktop.ScreenSaver
// as a video player calls it.
#ifndef TALVENNA_WATCH_TEST_BUS_H_
#define TALVENNA_WATCH_TEST_BUS_H_

#include <gio/gio.h>

#include <functional>
#include <string>

inline constexpr char kScreenSaverName[] = "org.freedesktop.ScreenSaver";
inline constexpr char kScreenSaverPath[] = "/org/freedesktop/ScreenSaver";

// Runs the default main context until `done` or 5 s have passed; whether
// `done` came.
bool SpinUntil(const std::function<bool()>& done);

// A connection of its own to the bus at `address`, as another program has
// one; the caller owns it.
GDBusConnection* Connect(const char* address);

// Calls `method` of `interface` at `name` and `path` from `connection`;
// the reply (the caller's), or null with the error's text in `*err`.
GVariant* Call(GDBusConnection* connection, const char* name, const char* path,
               const char* interface, const char* method, GVariant* args,
               std::string* err = nullptr);

// Inhibit("player", "a film") at `path`; the cookie, or 0 on an error.
guint32 Inhibit(GDBusConnection* connection,
                const char* path = kScreenSaverPath);
// UnInhibit(cookie); fails the test on an error.
void UnInhibit(GDBusConnection* connection, guint32 cookie);

// Whether `name` has an owner on the bus of `connection`.
bool NameOwned(GDBusConnection* connection, const char* name);

#endif  // TALVENNA_WATCH_TEST_BUS_H_
