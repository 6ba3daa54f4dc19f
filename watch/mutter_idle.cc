#include <gio/gio.h>

#include "watch/idle_sources.h"

namespace {

constexpr char kName[] = "org.gnome.Mutter.IdleMonitor";
constexpr char kPath[] = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr char kInterface[] = "org.gnome.Mutter.IdleMonitor";

bool NameHasOwner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

class MutterIdle : public IdleSource {
 public:
  MutterIdle(GDBusConnection* bus, Delegate* delegate)
      : bus_(bus), delegate_(delegate), cancel_(g_cancellable_new()) {}

  ~MutterIdle() override {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    if (subscription_)
      g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    if (name_watch_) g_bus_unwatch_name(name_watch_);
    for (guint32 id : {idle_watch_, active_watch_}) {
      if (id) {
        g_dbus_connection_call(bus_, kName, kPath, kInterface, "RemoveWatch",
                               g_variant_new("(u)", id), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                               nullptr);
      }
    }
  }

  bool Start(unsigned timeout_ms, std::string* err) {
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kName, kInterface, "WatchFired", kPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, OnWatchFired, this, nullptr);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kName, kPath, kInterface, "AddIdleWatch",
        g_variant_new("(t)", static_cast<guint64>(timeout_ms)),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
      *err = std::string("mutter's idle monitor refused a watch: ") +
             error->message;
      g_error_free(error);
      return false;
    }
    g_variant_get(reply, "(u)", &idle_watch_);
    g_variant_unref(reply);
    name_watch_ = g_bus_watch_name_on_connection(
        bus_, kName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr, OnVanished, this,
        nullptr);
    return true;
  }

 private:
  static void OnWatchFired(GDBusConnection*, const char*, const char*,
                           const char*, const char*, GVariant* parameters,
                           gpointer data) {
    auto* self = static_cast<MutterIdle*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) return;
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    if (id == 0) return;
    if (id == self->idle_watch_) {
      // Input that came between the idle watch and the user-active watch
      // made no signal; the idle watch firing again tells of it.
      if (self->idle_) self->delegate_->OnActive();
      self->idle_ = true;
      self->AddActiveWatch();
      self->delegate_->OnIdle();
    } else if (id == self->active_watch_) {
      // mutter removes a user-active watch once it has fired.
      self->active_watch_ = 0;
      self->idle_ = false;
      self->delegate_->OnActive();
    }
  }

  void AddActiveWatch() {
    g_dbus_connection_call(bus_, kName, kPath, kInterface, "AddUserActiveWatch",
                           nullptr, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
                           OnActiveWatchAdded, this);
  }

  static void OnActiveWatchAdded(GObject* bus, GAsyncResult* result,
                                 gpointer data) {
    GVariant* reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    // Cancelled: the source is gone and `data` with it.
    if (!reply) return;
    g_variant_get(reply, "(u)", &static_cast<MutterIdle*>(data)->active_watch_);
    g_variant_unref(reply);
  }

  static void OnVanished(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<MutterIdle*>(data);
    g_bus_unwatch_name(self->name_watch_);
    self->name_watch_ = 0;
    self->idle_watch_ = self->active_watch_ = 0;
    self->delegate_->OnLost("mutter's idle monitor left the session bus");
  }

  GDBusConnection* const bus_;
  Delegate* const delegate_;
  GCancellable* const cancel_;
  guint subscription_ = 0;
  guint name_watch_ = 0;
  guint32 idle_watch_ = 0;
  guint32 active_watch_ = 0;
  bool idle_ = false;
};

}  // namespace

std::unique_ptr<IdleSource> OpenMutterIdle(GDBusConnection* bus,
                                           unsigned timeout_ms,
                                           IdleSource::Delegate* delegate,
                                           std::string* err) {
  if (!NameHasOwner(bus, kName)) {
    *err = std::string("no ") + kName + " on the session bus";
    return nullptr;
  }
  auto source = std::make_unique<MutterIdle>(bus, delegate);
  if (!source->Start(timeout_ms, err)) return nullptr;
  return source;
}
