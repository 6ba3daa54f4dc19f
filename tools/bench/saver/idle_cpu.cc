// Idle cost: what the saver costs the machine while nobody touches it, on
// the twelve pages of the demo site: at the default 7 s show period and on
// a still page (a show period of an hour, after the first page), each with
// the input watch and with the 20 ms pointer poll that the same build falls
// back to without XInput 2.2 (TALVENNA_INPUT_WATCH=poll). Beside the saver
// at 7 s, surf, a browser of the same engine with compositing off, shows
// the same pages at the same period, full screen. For each stretch: the CPU
// time of the program and all its web processes, and of the X server, as
// shares of one core; and the wake-ups per second (voluntary context
// switches) of the program's threads, of its web processes' and of the X
// server's. Each stretch starts once the program has shown its first pages.
// The saver at 7 s and surf take turns, twice each, so that both see the
// same machine; their figures are the means of their two stretches.
//
// A stretch lasts 84 s unless given: at 7 s, one round of the twelve
// pages, so that every page counts once. Without surf installed, its rows
// are left out.
//
//   build/tools/bench/saver/bench_idle_cpu [seconds]
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/temp_dir.h"
#include "tools/bench/saver/saver_bench.h"

namespace {

// A program, its web processes and the X server at one moment.
struct Sample {
  double when = 0;
  bench::TreeUsage shown;  // the program and its web processes
  bench::TreeUsage xserver;
  std::map<pid_t, bench::ThreadSwitches> threads;  // of each of them
};

Sample Take(pid_t shown, pid_t xserver) {
  Sample s;
  s.when = bench::Now();
  s.shown = bench::UsageOfTree(shown);
  s.xserver = bench::UsageOfProcess(xserver);
  for (pid_t pid : bench::ProcessTree(shown))
    s.threads[pid] = bench::SwitchesOfThreads(pid);
  s.threads[xserver] = bench::SwitchesOfThreads(xserver);
  return s;
}

struct Stretch {
  double shown = 0;    // share of one core, the program and its web processes
  double xserver = 0;  // share of one core
};

void Print(const char* what, const std::string& how, const Stretch& s) {
  printf("idle cpu, %s, %s: %.3f %% of one core; X server %.3f %%\n", what,
         how.c_str(), s.shown, s.xserver);
}

// Measures the program `shown` and the X server over `seconds`, calling
// `step` every `period` seconds when there is one, and prints the figures
// under the name `what`, `how`.
Stretch Measure(pid_t shown, pid_t xserver, const char* what,
                const std::string& how, double seconds, double period,
                const std::function<void()>& step) {
  Sample before = Take(shown, xserver);
  if (step) {
    for (double next = before.when + period; next <= before.when + seconds;
         next += period) {
      bench::SleepSeconds(next - bench::Now());
      step();
    }
  }
  bench::SleepSeconds(before.when + seconds - bench::Now());
  Sample after = Take(shown, xserver);
  printf("%s, %s, at the end:\n%s", what, how.c_str(),
         bench::DescribeTree(shown).c_str());

  const double wall = after.when - before.when;
  Stretch s;
  s.shown = 100 * (after.shown.cpu_seconds - before.shown.cpu_seconds) / wall;
  s.xserver =
      100 * (after.xserver.cpu_seconds - before.xserver.cpu_seconds) / wall;
  long web = 0;
  for (const auto& [pid, threads] : after.threads)
    if (pid != shown && pid != xserver)
      web += bench::WakeupsBetween(before.threads[pid], threads);
  auto wakeups = [&](pid_t pid) {
    return bench::WakeupsBetween(before.threads[pid], after.threads[pid]) /
           wall;
  };
  Print(what, how, s);
  printf(
      "wake-ups, %s, %s: program %.1f/s; web processes %.1f/s; X server "
      "%.1f/s\n",
      what, how.c_str(), wakeups(shown), web / wall, wakeups(xserver));
  fflush(stdout);
  return s;
}

// One stretch of the saver at `show_period`, with the watch or the poll;
// `how` names it.
Stretch MeasureSaver(bench::SaverWorld& world, bench::XProbe& x, pid_t xserver,
                     const char* what, const std::string& how, int show_period,
                     bool poll, double seconds) {
  world.SetShowPeriod(show_period);
  ScopedEnv watch("TALVENNA_INPUT_WATCH", poll ? "poll" : nullptr);
  bench::Child saver({bench::SaverPath(), "/s"}, world.path());
  if (x.WaitForColour(bench::kBandRow, bench::kBandColour, true, 30) < 0)
    bench::Fail("the saver showed nothing within 30 s");
  // Past the start: the failed first update, the first show step at 1 s
  // and, at 7 s, the second at 8 s.
  bench::SleepSeconds(10);
  const Stretch s =
      Measure(saver.pid(), xserver, what, how, seconds, 0, nullptr);
  if (saver.Ended()) bench::Fail("the saver ended during the measurement");
  // The next stretch starts on a screen without this saver.
  saver.Stop(SIGTERM, 5);
  x.WaitForColour(bench::kBandRow, bench::kBandColour, false, 5);
  return s;
}

// The window's title as its client sets it (_NET_WM_NAME), or "".
std::string TitleOf(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long items, left;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window,
                         XInternAtom(display, "_NET_WM_NAME", False), 0, 1024,
                         False, AnyPropertyType, &type, &format, &items, &left,
                         &data) == Success &&
      data) {
    if (format == 8) title.assign(reinterpret_cast<char*>(data), items);
    XFree(data);
  }
  return title;
}

// One stretch of surf showing `pages` in turn, a new one every
// `show_period` seconds, on the whole screen. surf loads the address that
// its window's _SURF_GO property is set to; without a window manager it
// keeps its own size, so the bench gives it the screen's.
Stretch MeasureSurf(bench::SaverWorld& world, bench::XProbe& x, pid_t xserver,
                    const char* what, const std::string& how,
                    const std::vector<std::string>& pages, int show_period,
                    double seconds) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) bench::Fail("cannot open the X display");
  const std::string log = world.path() + "/surf.log";
  std::filesystem::remove(log);
  // surf keeps its cookies and caches under $HOME (a scratch one in
  // tools/bench/run).
  ScopedEnv compositing("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  bench::Child surf({"surf", "-w", pages[0]}, world.path(), log);
  // -w prints the window's number first.
  Window window = 0;
  for (const double end = bench::Now() + 10; !window && bench::Now() < end;
       bench::SleepSeconds(0.05)) {
    std::ifstream in(log);
    unsigned long id = 0;
    if (in >> id) window = id;
  }
  if (!window) bench::Fail("surf printed no window within 10 s");
  XMoveResizeWindow(display, window, 0, 0, x.width(), x.height());
  XSync(display, False);
  if (x.WaitForColour(bench::kBandRow, bench::kBandColour, true, 30) < 0)
    bench::Fail("surf showed nothing within 30 s");
  bench::SleepSeconds(10);

  const Atom go = XInternAtom(display, "_SURF_GO", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  std::set<std::string> titles;
  size_t next = 1;
  auto step = [&] {
    const std::string title = TitleOf(display, window);
    if (!title.empty()) titles.insert(title);
    const std::string& page = pages[next++ % pages.size()];
    XChangeProperty(display, window, go, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(page.c_str()),
                    static_cast<int>(page.size()));
    XFlush(display);
  };
  const Stretch s =
      Measure(surf.pid(), xserver, what, how, seconds, show_period, step);
  if (surf.Ended()) bench::Fail("surf ended during the measurement");
  // A surf that did not follow its property would have shown one page.
  if (titles.size() < 2) bench::Fail("surf did not change its page");
  surf.Stop(SIGTERM, 5);
  XCloseDisplay(display);
  x.WaitForColour(bench::kBandRow, bench::kBandColour, false, 5);
  return s;
}

// The addresses of the set's pages, in the order the saver shows them.
std::vector<std::string> PagesOf(const std::string& set) {
  std::vector<std::string> pages;
  for (int i = 0;
       std::filesystem::exists(set + "/" + std::to_string(i) + ".html"); ++i)
    pages.push_back("file://" + set + "/" + std::to_string(i) + ".html");
  if (pages.empty()) bench::Fail("the demo set has no pages");
  return pages;
}

}  // namespace

int main(int argc, char** argv) {
  bench::EnsureDisplay(argc, argv);
  const double seconds = argc > 1 ? atof(argv[1]) : 84;
  bench::SaverWorld world;
  const std::vector<std::string> pages = PagesOf(world.DownloadDemoSet());
  bench::XProbe x;
  const pid_t xserver = bench::XServerPid();
  printf("X server: pid %d; %.0f s a stretch\n", xserver, seconds);

  const char* kShown = "7 s show period";
  const bool surf = bench::HaveSurf();
  if (!surf) printf("surf is not installed: no figures of it\n");
  Stretch watch, poll, peer;
  auto add = [](Stretch& mean, const Stretch& one) {
    mean.shown += one.shown / 2;
    mean.xserver += one.xserver / 2;
  };
  for (int turn = 1; turn <= 2; ++turn) {
    const std::string n = ", turn " + std::to_string(turn);
    add(watch, MeasureSaver(world, x, xserver, kShown, "watch" + n, 7, false,
                            seconds));
    if (surf)
      add(peer, MeasureSurf(world, x, xserver, kShown, "surf" + n, pages, 7,
                            seconds));
    if (turn == 1)
      poll = MeasureSaver(world, x, xserver, kShown, "poll", 7, true, seconds);
  }
  // The means of the two turns.
  Print(kShown, "watch", watch);
  printf("ratio watch/poll, %s: %.2f; X server %.2f\n", kShown,
         watch.shown / poll.shown, watch.xserver / poll.xserver);
  if (surf) {
    Print(kShown, "surf", peer);
    printf("ratio saver/surf, %s: %.2f; with the X server %.2f\n", kShown,
           watch.shown / peer.shown,
           (watch.shown + watch.xserver) / (peer.shown + peer.xserver));
  }

  const char* kStill = "still page";
  const Stretch still_watch =
      MeasureSaver(world, x, xserver, kStill, "watch", 3600, false, seconds);
  const Stretch still_poll =
      MeasureSaver(world, x, xserver, kStill, "poll", 3600, true, seconds);
  printf("ratio watch/poll, %s: %.2f; X server %.2f\n", kStill,
         still_watch.shown / still_poll.shown,
         still_watch.xserver / still_poll.xserver);
  return 0;
}
