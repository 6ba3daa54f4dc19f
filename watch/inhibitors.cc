#include "watch/inhibitors.h"

namespace {

constexpr char kSessionName[] = "org.gnome.SessionManager";
constexpr char kSessionPath[] = "/org/gnome/SessionManager";
// gnome-session's flag of an inhibitor that keeps the session from idling.
constexpr guint32 kInhibitIdle = 8;

constexpr char kScreenSaverName[] = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPaths[] = {"/org/freedesktop/ScreenSaver",
                                             "/ScreenSaver"};
constexpr char kScreenSaverXml[] =
    "<node><interface name='org.freedesktop.ScreenSaver'>"
    "<method name='Inhibit'>"
    "<arg type='s' name='application_name' direction='in'/>"
    "<arg type='s' name='reason_for_inhibit' direction='in'/>"
    "<arg type='u' name='cookie' direction='out'/></method>"
    "<method name='UnInhibit'>"
    "<arg type='u' name='cookie' direction='in'/></method>"
    "</interface></node>";

}  // namespace

Inhibitors::Inhibitors(GDBusConnection* bus, Delegate* delegate)
    : bus_(bus), delegate_(delegate), cancel_(g_cancellable_new()) {
  session_signals_ = g_dbus_connection_signal_subscribe(
      bus_, kSessionName, kSessionName, nullptr, kSessionPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, OnSessionSignal, this, nullptr);
  session_watch_ = g_bus_watch_name_on_connection(
      bus_, kSessionName, G_BUS_NAME_WATCHER_FLAGS_NONE, OnSessionAppeared,
      OnSessionVanished, this, nullptr);
  owner_id_ = g_bus_own_name_on_connection(
      bus_, kScreenSaverName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      OnNameAcquired, OnNameLost, this, nullptr);
}

Inhibitors::~Inhibitors() {
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  g_dbus_connection_signal_unsubscribe(bus_, session_signals_);
  g_bus_unwatch_name(session_watch_);
  g_bus_unown_name(owner_id_);
  Unregister();
  for (const auto& [caller, watch] : callers_) g_bus_unwatch_name(watch);
}

void Inhibitors::OnSessionAppeared(GDBusConnection*, const char*, const char*,
                                   gpointer data) {
  static_cast<Inhibitors*>(data)->AskSession();
}

void Inhibitors::OnSessionVanished(GDBusConnection*, const char*,
                                   gpointer data) {
  static_cast<Inhibitors*>(data)->SetSessionInhibited(false);
}

void Inhibitors::OnSessionSignal(GDBusConnection*, const char*, const char*,
                                 const char*, const char* signal, GVariant*,
                                 gpointer data) {
  if (g_str_equal(signal, "InhibitorAdded") ||
      g_str_equal(signal, "InhibitorRemoved")) {
    static_cast<Inhibitors*>(data)->AskSession();
  }
}

void Inhibitors::AskSession() {
  g_dbus_connection_call(bus_, kSessionName, kSessionPath, kSessionName,
                         "IsInhibited", g_variant_new("(u)", kInhibitIdle),
                         G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
                         cancel_, OnSessionAnswer, this);
}

void Inhibitors::OnSessionAnswer(GObject* bus, GAsyncResult* result,
                                 gpointer data) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) {
    // Cancelled means the object is gone; a session manager that does not
    // answer holds nothing back.
    const bool cancelled =
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (!cancelled) static_cast<Inhibitors*>(data)->SetSessionInhibited(false);
    return;
  }
  gboolean inhibited = FALSE;
  g_variant_get(reply, "(b)", &inhibited);
  g_variant_unref(reply);
  static_cast<Inhibitors*>(data)->SetSessionInhibited(inhibited);
}

void Inhibitors::SetSessionInhibited(bool inhibited) {
  if (session_inhibited_ == inhibited) return;
  session_inhibited_ = inhibited;
  delegate_->OnInhibitionChanged();
}

void Inhibitors::OnNameAcquired(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<Inhibitors*>(data);
  static const GDBusInterfaceVTable kVtable = {
      OnMethodCall, nullptr, nullptr, {}};
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kScreenSaverXml, nullptr);
  for (int i = 0; i < 2; ++i) {
    if (self->objects_[i]) continue;
    self->objects_[i] = g_dbus_connection_register_object(
        self->bus_, kScreenSaverPaths[i], node->interfaces[0], &kVtable, self,
        nullptr, nullptr);
  }
  g_dbus_node_info_unref(node);
}

void Inhibitors::OnNameLost(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<Inhibitors*>(data);
  self->Unregister();
  self->DropCookies([](const auto&) { return true; });
}

void Inhibitors::Unregister() {
  for (guint& object : objects_) {
    if (object) g_dbus_connection_unregister_object(bus_, object);
    object = 0;
  }
}

void Inhibitors::OnMethodCall(GDBusConnection*, const char* sender, const char*,
                              const char*, const char* method,
                              GVariant* parameters,
                              GDBusMethodInvocation* invocation,
                              gpointer data) {
  auto* self = static_cast<Inhibitors*>(data);
  if (g_str_equal(method, "Inhibit")) {
    const bool was_inhibited = self->inhibited();
    // 0 is no cookie to a caller; the count wraps only after four billion
    // calls, and then skips the cookies still held.
    do {
      ++self->last_cookie_;
    } while (self->last_cookie_ == 0 ||
             self->cookies_.count(self->last_cookie_));
    self->cookies_[self->last_cookie_] = sender;
    if (!self->callers_.count(sender)) {
      self->callers_[sender] = g_bus_watch_name_on_connection(
          self->bus_, sender, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
          OnCallerVanished, self, nullptr);
    }
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u)", self->last_cookie_));
    if (!was_inhibited) self->delegate_->OnInhibitionChanged();
    return;
  }
  // UnInhibit, the one other method of the interface.
  guint32 cookie = 0;
  g_variant_get(parameters, "(u)", &cookie);
  const std::string caller = sender;
  self->DropCookies([&](const auto& entry) {
    return entry.first == cookie && entry.second == caller;
  });
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void Inhibitors::OnCallerVanished(GDBusConnection*, const char* name,
                                  gpointer data) {
  const std::string caller = name;
  static_cast<Inhibitors*>(data)->DropCookies(
      [&](const auto& entry) { return entry.second == caller; });
}

template <typename Pred>
void Inhibitors::DropCookies(Pred drop) {
  const bool was_inhibited = inhibited();
  std::erase_if(cookies_, drop);
  for (auto it = callers_.begin(); it != callers_.end();) {
    bool holds = false;
    for (const auto& [cookie, caller] : cookies_) holds |= caller == it->first;
    if (holds) {
      ++it;
    } else {
      g_bus_unwatch_name(it->second);
      it = callers_.erase(it);
    }
  }
  if (was_inhibited && !inhibited()) delegate_->OnInhibitionChanged();
}
