#include <glib.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ext-idle-notify-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"
#include "watch/idle_source.h"

namespace {

class WaylandIdle final : public IdleSource {
 public:
  WaylandIdle(wl_display* display, Delegate* delegate)
      : display_(display), delegate_(delegate) {}
  ~WaylandIdle() override;

  // Binds the globals and asks for the timeout; false with `*err` when the
  // compositor offers neither protocol or no seat.
  bool Start(unsigned timeout_ms, std::string* err);

 private:
  enum class Change { kIdle, kActive };

  // The display's fd in the main context: the usual prepare-read, poll,
  // read, dispatch cycle of a Wayland client, so events are read only when
  // the compositor sent some.
  struct Source {
    GSource base;
    WaylandIdle* owner;
    GPollFD fd;
    // Between a successful wl_display_prepare_read and its read or cancel.
    bool reading;
    // A flush or a read failed; dispatch reports it.
    bool failed;
  };
  static gboolean Prepare(GSource* base, gint* timeout);
  static gboolean Check(GSource* base);
  static gboolean Dispatch(GSource* base, GSourceFunc, gpointer);
  static constexpr GSourceFuncs kSourceFuncs = {Prepare, Check, Dispatch};

  static void OnGlobal(void* data, wl_registry* registry, uint32_t name,
                       const char* interface, uint32_t version);
  static void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
  static constexpr wl_registry_listener kRegistryListener = {OnGlobal,
                                                             OnGlobalRemove};
  static void OnIdled(void* data, ext_idle_notification_v1*) {
    static_cast<WaylandIdle*>(data)->changes_.push_back(Change::kIdle);
  }
  static void OnResumed(void* data, ext_idle_notification_v1*) {
    static_cast<WaylandIdle*>(data)->changes_.push_back(Change::kActive);
  }
  static constexpr ext_idle_notification_v1_listener kNotificationListener = {
      OnIdled, OnResumed};
  static void OnKdeIdle(void* data, org_kde_kwin_idle_timeout*) {
    static_cast<WaylandIdle*>(data)->changes_.push_back(Change::kIdle);
  }
  static void OnKdeResumed(void* data, org_kde_kwin_idle_timeout*) {
    static_cast<WaylandIdle*>(data)->changes_.push_back(Change::kActive);
  }
  static constexpr org_kde_kwin_idle_timeout_listener kKdeTimeoutListener = {
      OnKdeIdle, OnKdeResumed};

  // Dispatches what was read and tells the delegate; false once the
  // connection is gone, after OnLost. The delegate may destroy this
  // source in any of its calls.
  bool DispatchEvents(bool failed);
  // Why the connection ended, on one line.
  std::string LostReason() const;

  wl_display* display_;
  Delegate* delegate_;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  ext_idle_notifier_v1* notifier_ = nullptr;
  ext_idle_notification_v1* notification_ = nullptr;
  org_kde_kwin_idle* kde_idle_ = nullptr;
  org_kde_kwin_idle_timeout* kde_timeout_ = nullptr;
  Source* source_ = nullptr;
  // Changes that the listeners heard during one dispatch, told to the
  // delegate after it: a delegate that destroys the source must not do it
  // inside libwayland's dispatch.
  std::vector<Change> changes_;
  bool idle_ = false;
  // Set by the destructor when it runs inside DispatchEvents.
  bool* destroyed_ = nullptr;
};

WaylandIdle::~WaylandIdle() {
  if (destroyed_) *destroyed_ = true;
  if (source_) {
    if (source_->reading) wl_display_cancel_read(display_);
    g_source_destroy(&source_->base);
    g_source_unref(&source_->base);
  }
  if (notification_) ext_idle_notification_v1_destroy(notification_);
  if (notifier_) ext_idle_notifier_v1_destroy(notifier_);
  if (kde_timeout_) org_kde_kwin_idle_timeout_release(kde_timeout_);
  if (kde_idle_) org_kde_kwin_idle_destroy(kde_idle_);
  if (seat_) wl_seat_destroy(seat_);
  if (registry_) wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
}

void WaylandIdle::OnGlobal(void* data, wl_registry* registry, uint32_t name,
                           const char* interface, uint32_t) {
  auto* self = static_cast<WaylandIdle*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
    self->seat_ = static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0 &&
             !self->notifier_) {
    self->notifier_ = static_cast<ext_idle_notifier_v1*>(
        wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
  } else if (std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0 &&
             !self->kde_idle_) {
    self->kde_idle_ = static_cast<org_kde_kwin_idle*>(
        wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
  }
}

bool WaylandIdle::Start(unsigned timeout_ms, std::string* err) {
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &kRegistryListener, this);
  if (wl_display_roundtrip(display_) < 0) {
    *err = LostReason();
    return false;
  }
  if (!notifier_ && !kde_idle_) {
    *err =
        "the Wayland compositor offers neither ext-idle-notify-v1 nor "
        "org_kde_kwin_idle";
    return false;
  }
  if (!seat_) {
    *err = "the Wayland compositor offers no seat";
    return false;
  }
  if (notifier_) {
    notification_ = ext_idle_notifier_v1_get_idle_notification(
        notifier_, timeout_ms, seat_);
    ext_idle_notification_v1_add_listener(notification_, &kNotificationListener,
                                          this);
  } else {
    kde_timeout_ =
        org_kde_kwin_idle_get_idle_timeout(kde_idle_, seat_, timeout_ms);
    org_kde_kwin_idle_timeout_add_listener(kde_timeout_, &kKdeTimeoutListener,
                                           this);
  }
  // A compositor that refuses the request says so before the source is
  // handed out.
  if (wl_display_roundtrip(display_) < 0) {
    *err = LostReason();
    return false;
  }
  // An idle period shorter than the open took is told at the first
  // dispatch, like any later one.
  source_ = reinterpret_cast<Source*>(
      g_source_new(const_cast<GSourceFuncs*>(&kSourceFuncs), sizeof(Source)));
  source_->owner = this;
  source_->fd = {wl_display_get_fd(display_),
                 static_cast<gushort>(G_IO_IN | G_IO_ERR | G_IO_HUP), 0};
  source_->reading = false;
  source_->failed = false;
  g_source_set_name(&source_->base, "Wayland idle");
  g_source_add_poll(&source_->base, &source_->fd);
  GMainContext* context = g_main_context_ref_thread_default();
  g_source_attach(&source_->base, context);
  g_main_context_unref(context);
  return true;
}

gboolean WaylandIdle::Prepare(GSource* base, gint* timeout) {
  auto* source = reinterpret_cast<Source*>(base);
  wl_display* display = source->owner->display_;
  *timeout = -1;
  if (source->failed || !source->owner->changes_.empty()) return TRUE;
  if (source->reading) return FALSE;
  // Events already queued are dispatched before the next read.
  if (wl_display_prepare_read(display) != 0) return TRUE;
  source->reading = true;
  // A full socket buffer (EAGAIN) drains as the compositor reads; the few
  // requests this client sends never wait on it.
  if (wl_display_flush(display) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display);
    source->reading = false;
    source->failed = true;
    return TRUE;
  }
  return FALSE;
}

gboolean WaylandIdle::Check(GSource* base) {
  auto* source = reinterpret_cast<Source*>(base);
  wl_display* display = source->owner->display_;
  if (source->reading) {
    source->reading = false;
    if (source->fd.revents & G_IO_IN) {
      if (wl_display_read_events(display) < 0) source->failed = true;
    } else {
      wl_display_cancel_read(display);
    }
  }
  if (source->fd.revents & (G_IO_ERR | G_IO_HUP)) source->failed = true;
  return source->failed || source->fd.revents != 0;
}

gboolean WaylandIdle::Dispatch(GSource* base, GSourceFunc, gpointer) {
  auto* source = reinterpret_cast<Source*>(base);
  return source->owner->DispatchEvents(source->failed) ? G_SOURCE_CONTINUE
                                                       : G_SOURCE_REMOVE;
}

bool WaylandIdle::DispatchEvents(bool failed) {
  // Events read before a hang-up are still told, in order, before OnLost.
  if (wl_display_dispatch_pending(display_) < 0) failed = true;
  bool destroyed = false;
  destroyed_ = &destroyed;
  std::vector<Change> changes = std::exchange(changes_, {});
  for (Change change : changes) {
    // Only changes reach the delegate, so that it hears idle and active
    // in turn whatever a compositor repeats.
    if ((change == Change::kIdle) == idle_) continue;
    idle_ = change == Change::kIdle;
    if (idle_) {
      delegate_->OnIdle();
    } else {
      delegate_->OnActive();
    }
    if (destroyed) return false;
  }
  destroyed_ = nullptr;
  if (!failed) return true;
  // The source is gone from the context once this returns; the rest of
  // the object stays until its owner destroys it.
  g_source_unref(&source_->base);
  source_ = nullptr;
  delegate_->OnLost(LostReason());
  return false;
}

std::string WaylandIdle::LostReason() const {
  int error = wl_display_get_error(display_);
  if (error == EPROTO) {
    const wl_interface* interface = nullptr;
    uint32_t id = 0;
    uint32_t code = wl_display_get_protocol_error(display_, &interface, &id);
    return "the Wayland compositor reported protocol error " +
           std::to_string(code) + " on " +
           (interface ? interface->name : "an unknown object");
  }
  if (error == 0 || error == EPIPE || error == ECONNRESET)
    return "the Wayland compositor closed the connection";
  return std::string("the connection to the Wayland compositor failed: ") +
         std::strerror(error);
}

}  // namespace

std::unique_ptr<IdleSource> OpenWaylandIdle(unsigned timeout_ms,
                                            IdleSource::Delegate* delegate,
                                            std::string* err) {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) {
    *err = "WAYLAND_DISPLAY is not set";
    return nullptr;
  }
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    *err = std::string("cannot connect to the Wayland compositor ") + name +
           ": " + std::strerror(errno);
    return nullptr;
  }
  auto source = std::make_unique<WaylandIdle>(display, delegate);
  if (!source->Start(timeout_ms, err)) return nullptr;
  return source;
}
