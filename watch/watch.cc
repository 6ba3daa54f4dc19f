#include "watch/watch.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "platform/read_link.h"
#include "platform/scoped_fd.h"
#include "watch/idle_source.h"
#include "watch/idle_sources.h"
#include "watch/inhibitors.h"

namespace {

// The lock that keeps a second watch of the same user and display from
// running: its name carries the display, so that two sessions of one user
// each have their own.
std::string LockPath() {
  const char* display = getenv("WAYLAND_DISPLAY");
  if (!display || !*display) display = getenv("DISPLAY");
  std::string name = display && *display ? display : "none";
  std::replace(name.begin(), name.end(), '/', '_');
  return std::string(g_get_user_runtime_dir()) + "/talvenna-saver-watch-" +
         name + ".lock";
}

// The first idle source the session offers, with `*name` saying which;
// null, with every reason on one line in `*err`, when none can be had.
std::unique_ptr<IdleSource> OpenIdleSource(GDBusConnection* bus,
                                           unsigned timeout_ms,
                                           IdleSource::Delegate* delegate,
                                           const char** name,
                                           std::string* err) {
  std::string reasons;
  if (bus) {
    *name = "mutter's idle monitor";
    if (auto source = OpenMutterIdle(bus, timeout_ms, delegate, err))
      return source;
    reasons = *err + "; ";
  }
  std::unique_ptr<IdleSource> source;
  const char* wayland = getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) {
    // X clients of a Wayland session hear nothing of the input to Wayland
    // clients, so the X server's idle counter would count a user typing in
    // them as idle: no fallback to it.
    *name = "the Wayland idle protocol";
    source = OpenWaylandIdle(timeout_ms, delegate, err);
  } else {
    *name = "the X server's idle counter";
    source = OpenXSyncIdle(timeout_ms, delegate, err);
  }
  if (!source) *err = reasons + *err;
  return source;
}

}  // namespace

Watch::Watch(const std::string& app_name, std::vector<std::string> saver,
             unsigned timeout_ms)
    : app_name_(app_name),
      saver_(std::move(saver)),
      timeout_ms_(timeout_ms),
      loop_(g_main_loop_new(nullptr, FALSE)) {}

Watch::~Watch() {
  CancelRecheck();
  g_main_loop_unref(loop_);
}

int Watch::Run() {
  const guint term = g_unix_signal_add(SIGTERM, OnStopSignal, this);
  const guint intr = g_unix_signal_add(SIGINT, OnStopSignal, this);
  if (!stopping_ || saver_pid_) g_main_loop_run(loop_);
  g_source_remove(term);
  g_source_remove(intr);
  return status_;
}

void Watch::Stop(int status) {
  if (!stopping_) status_ = status;
  stopping_ = true;
  if (saver_pid_) {
    kill(saver_pid_, SIGTERM);
  } else {
    g_main_loop_quit(loop_);
  }
}

void Watch::OnIdle() {
  idle_ = true;
  if (!Inhibited()) StartSaver();
}

void Watch::OnActive() {
  idle_ = false;
  CancelRecheck();
  if (saver_pid_) kill(saver_pid_, SIGTERM);
}

void Watch::OnLost(const std::string& reason) {
  fprintf(stderr, "%s: %s\n", app_name_.c_str(), reason.c_str());
  Stop(1);
}

void Watch::OnInhibitionChanged() {
  if (Inhibited()) {
    CancelRecheck();
    return;
  }
  // An idle time that ended while inhibited started nothing: the user gets
  // a whole watch time more, and input within it cancels the start.
  if (idle_ && !saver_pid_ && !recheck_) {
    recheck_ = g_timeout_add(timeout_ms_, OnRecheck, this);
  }
}

bool Watch::Inhibited() const {
  return inhibitors_ && inhibitors_->inhibited();
}

void Watch::CancelRecheck() {
  if (recheck_) g_source_remove(recheck_);
  recheck_ = 0;
}

void Watch::StartSaver() {
  if (saver_pid_ || stopping_) return;
  std::vector<char*> argv;
  for (std::string& arg : saver_) argv.push_back(arg.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  GPid pid = 0;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                     nullptr, nullptr, &pid, &error)) {
    fprintf(stderr, "%s: cannot start the saver: %s\n", app_name_.c_str(),
            error->message);
    g_error_free(error);
    return;
  }
  saver_pid_ = pid;
  g_child_watch_add(pid, OnSaverEnded, this);
}

void Watch::OnSaverEnded(GPid pid, int status, gpointer data) {
  auto* self = static_cast<Watch*>(data);
  g_spawn_close_pid(pid);
  self->saver_pid_ = 0;
  if (WIFSIGNALED(status) && WTERMSIG(status) != SIGTERM) {
    fprintf(stderr, "%s: the saver ended on signal %d\n",
            self->app_name_.c_str(), WTERMSIG(status));
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s: the saver ended with status %d\n",
            self->app_name_.c_str(), WEXITSTATUS(status));
  }
  if (self->stopping_) g_main_loop_quit(self->loop_);
}

gboolean Watch::OnRecheck(gpointer data) {
  auto* self = static_cast<Watch*>(data);
  self->recheck_ = 0;
  if (self->idle_ && !self->Inhibited()) self->StartSaver();
  return G_SOURCE_REMOVE;
}

gboolean Watch::OnStopSignal(gpointer data) {
  static_cast<Watch*>(data)->Stop(0);
  return G_SOURCE_CONTINUE;
}

int RunWatch(const std::string& app_name, unsigned timeout_ms) {
  std::string saver, err;
  if (!RunningExecutablePath(&saver, &err)) {
    fprintf(stderr, "%s: cannot find the running executable: %s\n",
            app_name.c_str(), err.c_str());
    return 1;
  }
  // An upgrade replaced the program while the watch ran: the saver is the
  // program now in its place.
  constexpr std::string_view kDeleted = " (deleted)";
  if (saver.ends_with(kDeleted)) saver.resize(saver.size() - kDeleted.size());

  const std::string lock_path = LockPath();
  const ScopedFd lock(
      open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid()) {
    fprintf(stderr, "%s: %s: %s\n", app_name.c_str(), lock_path.c_str(),
            g_strerror(errno));
    return 1;
  }
  if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      fprintf(stderr, "%s: %s: %s\n", app_name.c_str(), lock_path.c_str(),
              g_strerror(errno));
      return 1;
    }
    fprintf(stderr, "%s: a watch already runs for this display\n",
            app_name.c_str());
    return 0;
  }

  // Without a session bus there is neither mutter's idle monitor nor an
  // inhibitor to hear of; the display's own source still serves. The bus
  // outlives the watch, whose source still speaks on it when it goes.
  const std::unique_ptr<GDBusConnection, void (*)(GDBusConnection*)> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr),
      [](GDBusConnection* bus) {
        if (bus) g_object_unref(bus);
      });
  Watch watch(app_name, {saver, "/s"}, timeout_ms);
  // Both tell the watch, so both go before it.
  const char* name = "";
  const std::unique_ptr<IdleSource> source =
      OpenIdleSource(bus.get(), timeout_ms, &watch, &name, &err);
  if (!source) {
    fprintf(stderr, "%s: no idle source: %s\n", app_name.c_str(), err.c_str());
    return 1;
  }
  // The one line of a start, for the journal or the session's error file.
  fprintf(stderr, "%s: watching %s for %g s of idle time\n", app_name.c_str(),
          name, timeout_ms / 1000.0);
  std::unique_ptr<Inhibitors> inhibitors;
  if (bus) {
    inhibitors = std::make_unique<Inhibitors>(bus.get(), &watch);
    watch.set_inhibitors(inhibitors.get());
  }
  return watch.Run();
}
