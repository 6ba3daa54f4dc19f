// The watch's cost while it waits: talvenna-saver --watch on a plain X
// server (its idle counter, XSync alarms) with a session bus of its own (so
// that it also serves org.freedesktop.ScreenSaver and watches for
// gnome-session, as in a user's session), and a watch time longer than the
// stretch, so that nobody's input and no saver come into it. Prints the
// wake-ups per second (voluntary context switches) of all the watch's
// threads over the stretch, its CPU time as a share of one core, and its
// memory at the end.
//
// A stretch lasts 60 s unless given.
//
//   build/tools/bench/saver/bench_watch_wakeups [seconds]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/temp_dir.h"
#include "tools/bench/saver/saver_bench.h"

namespace {

// The first line of `path` once it is a whole line, or "" after 10 s.
std::string FirstLine(const std::string& path) {
  for (double end = bench::Now() + 10; bench::Now() < end;
       bench::SleepSeconds(0.05)) {
    std::ifstream in(path);
    std::string line;
    if (std::getline(in, line) && !in.eof()) return line;
  }
  return "";
}

bool Contains(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  const std::string all((std::istreambuf_iterator<char>(in)),
                        std::istreambuf_iterator<char>());
  return all.find(text) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  bench::EnsureDisplay(argc, argv);
  const double seconds = argc > 1 ? atof(argv[1]) : 60;
  bench::SaverWorld world;
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);

  const std::string bus_log = world.path() + "/bus.log";
  bench::Child bus(
      {"dbus-daemon", "--session", "--nofork", "--print-address=1"},
      world.path(), bus_log);
  const std::string address = FirstLine(bus_log);
  if (address.empty()) bench::Fail("the session bus did not start");
  ScopedEnv bus_address("DBUS_SESSION_BUS_ADDRESS", address.c_str());

  const std::string log = world.path() + "/watch.log";
  bench::Child watch({bench::SaverPath(), "--watch", "600"}, world.path(), log);
  const std::string said = "watching the X server's idle counter";
  for (double end = bench::Now() + 10; !Contains(log, said);
       bench::SleepSeconds(0.05)) {
    if (bench::Now() > end || watch.Ended())
      bench::Fail("the watch did not start on the X server's idle counter");
  }
  // Past the start: the bus names taken and answered.
  bench::SleepSeconds(2);

  const double start = bench::Now();
  const bench::ThreadSwitches before = bench::SwitchesOfThreads(watch.pid());
  const bench::TreeUsage cpu_before = bench::UsageOfProcess(watch.pid());
  bench::SleepSeconds(seconds);
  const bench::ThreadSwitches after = bench::SwitchesOfThreads(watch.pid());
  const bench::TreeUsage cpu_after = bench::UsageOfProcess(watch.pid());
  const double wall = bench::Now() - start;
  if (watch.Ended()) bench::Fail("the watch ended while waiting");

  printf(
      "watch waiting, %.0f s, %zu threads: wake-ups %.3f/s; cpu %.4f %% of "
      "one core\n",
      wall, after.size(), bench::WakeupsBetween(before, after) / wall,
      100 * (cpu_after.cpu_seconds - cpu_before.cpu_seconds) / wall);
  // The windowed module's libraries are mapped, though no toolkit starts:
  // most of their pages are shared with every other program of the
  // desktop, which the proportional size counts.
  printf("watch memory: rss %ld KiB; pss %ld KiB\n", cpu_after.rss_kb,
         cpu_after.pss_kb);
  return 0;
}
