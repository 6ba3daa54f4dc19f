#include <wayland-server.h>

#include <string>
#include <thread>
#include <vector>

#include "ext-idle-notify-v1-client-protocol.h"
#include "gtest/gtest.h"
#include "tests/temp_dir.h"
#include "watch/idle_source.h"

// The idle source in the compositors that offer its protocols runs in
// watch/wayland_test/; here are the compositors it must refuse.

namespace {

class NoCalls : public IdleSource::Delegate {
 public:
  void OnIdle() override { ADD_FAILURE() << "OnIdle"; }
  void OnActive() override { ADD_FAILURE() << "OnActive"; }
  void OnLost(const std::string& reason) override {
    ADD_FAILURE() << "OnLost: " << reason;
  }
};

TEST(WaylandIdle, NoCompositorIsNullWithTheReason) {
  TempDir runtime;
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().c_str());
  struct Case {
    const char* wayland_display;
    std::string err;
  } cases[] = {
      {nullptr, "WAYLAND_DISPLAY is not set"},
      {"", "WAYLAND_DISPLAY is not set"},
      {"wayland-none",
       "cannot connect to the Wayland compositor wayland-none: No such file "
       "or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wayland_display ? c.wayland_display : "(unset)");
    ScopedEnv display("WAYLAND_DISPLAY", c.wayland_display);
    NoCalls delegate;
    std::string err;
    EXPECT_EQ(OpenWaylandIdle(1000, &delegate, &err), nullptr);
    EXPECT_EQ(err, c.err);
  }
}

// A compositor of its own thread that offers the globals named and nothing
// else; a client that binds one gets an object that takes no requests.
class BareCompositor {
 public:
  explicit BareCompositor(const std::vector<const wl_interface*>& globals)
      : display_(wl_display_create()) {
    for (const wl_interface* interface : globals)
      wl_global_create(display_, interface, 1, nullptr, Bind);
    socket_ = wl_display_add_socket_auto(display_);
    thread_ = std::thread([this] { wl_display_run(display_); });
  }
  ~BareCompositor() {
    wl_display_terminate(display_);
    thread_.join();
    wl_display_destroy_clients(display_);
    wl_display_destroy(display_);
  }
  const char* socket() const { return socket_; }

 private:
  static void Bind(wl_client* client, void* data, uint32_t version,
                   uint32_t id) {
    wl_resource_create(client, static_cast<const wl_interface*>(data), version,
                       id);
  }

  wl_display* display_;
  const char* socket_ = nullptr;
  std::thread thread_;
};

TEST(WaylandIdle, ACompositorWithoutAnIdleProtocolOrASeatIsNull) {
  TempDir runtime;
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().c_str());
  struct Case {
    const char* name;
    std::vector<const wl_interface*> globals;
    std::string err;
  } cases[] = {
      {"nothing",
       {},
       "the Wayland compositor offers neither ext-idle-notify-v1 nor "
       "org_kde_kwin_idle"},
      {"a seat only",
       {&wl_seat_interface},
       "the Wayland compositor offers neither ext-idle-notify-v1 nor "
       "org_kde_kwin_idle"},
      {"ext-idle-notify-v1 without a seat",
       {&ext_idle_notifier_v1_interface},
       "the Wayland compositor offers no seat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BareCompositor compositor(c.globals);
    ASSERT_NE(compositor.socket(), nullptr);
    ScopedEnv display("WAYLAND_DISPLAY", compositor.socket());
    NoCalls delegate;
    std::string err;
    EXPECT_EQ(OpenWaylandIdle(1000, &delegate, &err), nullptr);
    EXPECT_EQ(err, c.err);
  }
}

}  // namespace
