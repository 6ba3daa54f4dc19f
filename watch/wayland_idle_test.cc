#include <glib.h>
#include <unistd.h>
#include <wayland-server.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ext-idle-notify-v1-client-protocol.h"
#include "gtest/gtest.h"
#include "tests/temp_dir.h"
#include "watch/idle_source.h"

// The idle source in the compositors that offer its protocols runs in
// watch/wayland_test/; here are the compositors it must refuse, and the
// rules of what it tells.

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

// A compositor of its own thread that offers a seat, ext-idle-notify-v1,
// both or neither, and nothing else. Its idle notifications say what the
// test tells it to, whatever their timeout: the real compositors of
// watch/wayland_test/ decide when, this one lets a test see the rules of
// the source in any order of events.
class TestCompositor {
 public:
  TestCompositor(bool seat, bool notifier) : display_(wl_display_create()) {
    if (seat) wl_global_create(display_, &wl_seat_interface, 1, this, BindSeat);
    if (notifier) {
      wl_global_create(display_, &ext_idle_notifier_v1_interface, 1, this,
                       BindNotifier);
    }
    socket_ = wl_display_add_socket_auto(display_);
    if (pipe(commands_) == 0) {
      wl_event_loop_add_fd(wl_display_get_event_loop(display_), commands_[0],
                           WL_EVENT_READABLE, OnCommand, this);
    }
    thread_ = std::thread([this] { wl_display_run(display_); });
  }
  ~TestCompositor() {
    Send("q");
    thread_.join();
    wl_display_destroy_clients(display_);
    wl_display_destroy(display_);
    close(commands_[0]);
    close(commands_[1]);
  }
  const char* socket() const { return socket_; }

  // Commands, a letter each, done in turn on the compositor's thread:
  // i idled and r resumed to every idle notification, x every client's
  // connection closed, q the compositor stopped.
  void Send(const std::string& commands) {
    ASSERT_EQ(write(commands_[1], commands.data(), commands.size()),
              static_cast<ssize_t>(commands.size()));
  }

 private:
  // The requests of ext_idle_notifier_v1 and ext_idle_notification_v1, in
  // the order of the protocol.
  struct NotifierRequests {
    void (*destroy)(wl_client*, wl_resource*);
    void (*get_idle_notification)(wl_client*, wl_resource*, uint32_t id,
                                  uint32_t timeout, wl_resource* seat);
  };
  struct NotificationRequests {
    void (*destroy)(wl_client*, wl_resource*);
  };
  static void Destroy(wl_client*, wl_resource* resource) {
    wl_resource_destroy(resource);
  }
  static void GetIdleNotification(wl_client* client, wl_resource* notifier,
                                  uint32_t id, uint32_t, wl_resource*) {
    auto* self =
        static_cast<TestCompositor*>(wl_resource_get_user_data(notifier));
    wl_resource* notification =
        wl_resource_create(client, &ext_idle_notification_v1_interface, 1, id);
    static constexpr NotificationRequests kRequests = {Destroy};
    wl_resource_set_implementation(notification, &kRequests, self,
                                   ForgetNotification);
    self->notifications_.push_back(notification);
  }
  static void ForgetNotification(wl_resource* notification) {
    auto* self =
        static_cast<TestCompositor*>(wl_resource_get_user_data(notification));
    std::erase(self->notifications_, notification);
  }
  static void BindSeat(wl_client* client, void*, uint32_t version,
                       uint32_t id) {
    wl_resource_create(client, &wl_seat_interface, version, id);
  }
  static void BindNotifier(wl_client* client, void* data, uint32_t version,
                           uint32_t id) {
    wl_resource* notifier = wl_resource_create(
        client, &ext_idle_notifier_v1_interface, version, id);
    static constexpr NotifierRequests kRequests = {Destroy,
                                                   GetIdleNotification};
    wl_resource_set_implementation(notifier, &kRequests, data, nullptr);
  }
  static int OnCommand(int fd, uint32_t, void* data) {
    auto* self = static_cast<TestCompositor*>(data);
    char command;
    if (read(fd, &command, 1) != 1) return 0;
    // The opcodes of the events idled and resumed.
    if (command == 'i' || command == 'r') {
      for (wl_resource* notification : self->notifications_)
        wl_resource_post_event(notification, command == 'i' ? 0 : 1);
    } else if (command == 'x') {
      wl_display_destroy_clients(self->display_);
    } else if (command == 'q') {
      wl_display_terminate(self->display_);
    }
    return 0;
  }

  wl_display* display_;
  const char* socket_ = nullptr;
  int commands_[2] = {-1, -1};
  std::vector<wl_resource*> notifications_;
  std::thread thread_;
};

// Hears the source's calls as lines: "idle", "active", "lost REASON".
class Recorder : public IdleSource::Delegate {
 public:
  void OnIdle() override {
    calls.push_back("idle");
    if (destroy_on_idle) destroy_on_idle->reset();
  }
  void OnActive() override { calls.push_back("active"); }
  void OnLost(const std::string& reason) override {
    calls.push_back("lost " + reason);
  }

  std::vector<std::string> calls;
  // Destroyed in OnIdle when set, as a watch may do.
  std::unique_ptr<IdleSource>* destroy_on_idle = nullptr;
};

// Runs `context` until `calls` holds `count` lines, or for `ms` when it
// never does.
void RunUntil(GMainContext* context, const std::vector<std::string>& calls,
              size_t count, unsigned ms) {
  bool late = false;
  GSource* timer = g_timeout_source_new(ms);
  g_source_set_callback(
      timer,
      [](gpointer late) {
        *static_cast<bool*>(late) = true;
        return G_SOURCE_REMOVE;
      },
      &late, nullptr);
  g_source_attach(timer, context);
  while (!late && calls.size() < count) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
}

// The source attaches to the main context of the thread that opened it,
// which a test makes its own.
class WaylandIdleEvents : public testing::Test {
 protected:
  WaylandIdleEvents() { g_main_context_push_thread_default(context_); }
  ~WaylandIdleEvents() override {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  TempDir runtime_;
  ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
  TestCompositor compositor_{true, true};
  ScopedEnv display_{"WAYLAND_DISPLAY", compositor_.socket()};
  GMainContext* context_ = g_main_context_new();
  Recorder delegate_;
};

TEST_F(WaylandIdleEvents,
       EachChangeOnceInTurnThenLostOnceWhenTheCompositorCloses) {
  std::string err;
  auto source = OpenWaylandIdle(1000, &delegate_, &err);
  ASSERT_NE(source, nullptr) << err;
  // A resumed before any idled, and a repeated event, are no change.
  compositor_.Send("riirri");
  RunUntil(context_, delegate_.calls, 3, 5000);
  RunUntil(context_, delegate_.calls, 4, 200);
  EXPECT_EQ(delegate_.calls,
            (std::vector<std::string>{"idle", "active", "idle"}));
  compositor_.Send("x");
  RunUntil(context_, delegate_.calls, 4, 5000);
  RunUntil(context_, delegate_.calls, 5, 200);
  EXPECT_EQ(delegate_.calls,
            (std::vector<std::string>{
                "idle", "active", "idle",
                "lost the Wayland compositor closed the connection"}));
}

TEST_F(WaylandIdleEvents, ADelegateThatDestroysTheSourceInOnIdleHearsNoMore) {
  std::string err;
  auto source = OpenWaylandIdle(1000, &delegate_, &err);
  ASSERT_NE(source, nullptr) << err;
  delegate_.destroy_on_idle = &source;
  // Read in one go, so that the resumed comes in the dispatch that told
  // the idle.
  compositor_.Send("ir");
  RunUntil(context_, delegate_.calls, 1, 5000);
  RunUntil(context_, delegate_.calls, 2, 200);
  EXPECT_EQ(delegate_.calls, std::vector<std::string>{"idle"});
  EXPECT_EQ(source, nullptr);
  compositor_.Send("x");
  RunUntil(context_, delegate_.calls, 2, 200);
  EXPECT_EQ(delegate_.calls, std::vector<std::string>{"idle"});
}

TEST(WaylandIdle, ACompositorWithoutAnIdleProtocolOrASeatIsNull) {
  TempDir runtime;
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().c_str());
  struct Case {
    const char* name;
    bool seat, notifier;
    std::string err;
  } cases[] = {
      {"nothing", false, false,
       "the Wayland compositor offers neither ext-idle-notify-v1 nor "
       "org_kde_kwin_idle"},
      {"a seat only", true, false,
       "the Wayland compositor offers neither ext-idle-notify-v1 nor "
       "org_kde_kwin_idle"},
      {"ext-idle-notify-v1 without a seat", false, true,
       "the Wayland compositor offers no seat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCompositor compositor(c.seat, c.notifier);
    ASSERT_NE(compositor.socket(), nullptr);
    ScopedEnv display("WAYLAND_DISPLAY", compositor.socket());
    NoCalls delegate;
    std::string err;
    EXPECT_EQ(OpenWaylandIdle(1000, &delegate, &err), nullptr);
    EXPECT_EQ(err, c.err);
  }
}

}  // namespace
