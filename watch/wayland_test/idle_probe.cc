// Opens the Wayland idle source of the compositor of WAYLAND_DISPLAY with
// the timeout given in milliseconds and prints each call of its delegate on
// a line of its own as it comes: "idle", "active" or "lost REASON". It ends
// after "lost" (status 0), at SIGTERM (status 0), or at once with the
// reason on standard error when the source does not open (status 1).
//   talvenna_idle_probe TIMEOUT_MS
#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "watch/idle_source.h"

namespace {

class Printer : public IdleSource::Delegate {
 public:
  explicit Printer(GMainLoop* loop) : loop_(loop) {}
  void OnIdle() override { Say("idle"); }
  void OnActive() override { Say("active"); }
  void OnLost(const std::string& reason) override {
    Say("lost " + reason);
    g_main_loop_quit(loop_);
  }

 private:
  static void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  GMainLoop* loop_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: talvenna_idle_probe TIMEOUT_MS\n");
    return 2;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Printer printer(loop);
  std::string err;
  auto source =
      OpenWaylandIdle(std::strtoul(argv[1], nullptr, 10), &printer, &err);
  if (!source) {
    std::fprintf(stderr, "talvenna_idle_probe: %s\n", err.c_str());
    return 1;
  }
  g_unix_signal_add(
      SIGTERM,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  source.reset();
  g_main_loop_unref(loop);
  return 0;
}
