// Idle cost with the monitors powered down: the CPU time that the saver
// and all its descendants (the web processes) spend while the X server's
// monitors are off, at the default 7 s show period on the twelve pages of
// the demo site, as a share of one core, with the wake-ups of the saver
// process's threads; then how soon the next page comes once they are back
// on.
//
// No virtual X server powers a monitor down, so the saver runs with
// dpms_off.so preloaded, which answers libXext's DPMS calls from a file
// that this bench writes ("on", "off"). Everything else is real: the
// saver reads the level on its own clock and decides what to do.
//
// The CPU time comes in clock ticks of 10 ms, so the default stretch of
// 120 s tells the share to within about 0.01 %.
//
//   build/tools/bench/saver/bench_dark_cpu [seconds]
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tools/bench/saver/saver_bench.h"

namespace {

// The longest the saver may take to read a new level.
constexpr double kReadSeconds = 10;

void WriteState(const std::string& path, const char* state) {
  std::ofstream out(path, std::ios::trunc);
  out << state << "\n";
  if (!out.flush()) bench::Fail("cannot write " + path);
}

// How often each thread of process `pid` has been switched to so far, by
// thread id: each time it wakes, or is woken, it counts once.
struct Thread {
  std::string name;
  long switches = 0;
};
std::map<pid_t, Thread> Threads(pid_t pid) {
  std::map<pid_t, Thread> threads;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    Thread& t = threads[atoi(task.path().filename().c_str())];
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Name:", 0) == 0) t.name = line.substr(6);
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        t.switches += atol(line.c_str() + line.find(':') + 1);
    }
  }
  return threads;
}

// A checksum of everything the screen shows.
uint64_t ScreenSum(Display* display) {
  const Window root = DefaultRootWindow(display);
  const int width = DisplayWidth(display, DefaultScreen(display));
  const int height = DisplayHeight(display, DefaultScreen(display));
  XImage* image =
      XGetImage(display, root, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) bench::Fail("cannot read the screen");
  uint64_t sum = 1469598103934665603ull;  // FNV-1a over the pixels
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      sum = (sum ^ (XGetPixel(image, x, y) & 0xFFFFFF)) * 1099511628211ull;
  XDestroyImage(image);
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  bench::EnsureDisplay(argc, argv);
  const double seconds = argc > 1 ? atof(argv[1]) : 120;
  bench::SaverWorld world;
  world.DownloadDemoSet();
  const std::string state = world.path() + "/dpms-state";
  WriteState(state, "on");
  Display* display = XOpenDisplay(nullptr);
  if (!display) bench::Fail("cannot open the X display");
  bench::XProbe x;

  setenv("TALVENNA_BENCH_DPMS_STATE", state.c_str(), 1);
  setenv("LD_PRELOAD", TALVENNA_DPMS_SHIM_PATH, 1);
  bench::Child saver({bench::SaverPath(), "/s"}, world.path());
  unsetenv("LD_PRELOAD");
  if (x.WaitForColour(bench::kBandRow, bench::kBandColour, true, 30) < 0)
    bench::Fail("the saver showed nothing within 30 s");
  // Past the start: the failed first update and the first show steps.
  bench::SleepSeconds(10);

  WriteState(state, "off");
  bench::SleepSeconds(kReadSeconds + 2);
  const uint64_t dark_screen = ScreenSum(display);
  printf("at the start:\n%s", bench::DescribeTree(saver.pid()).c_str());
  const bench::TreeUsage before = bench::UsageOfTree(saver.pid());
  const std::map<pid_t, Thread> threads_before = Threads(saver.pid());
  const double start = bench::Now();
  bench::SleepSeconds(seconds);
  const bench::TreeUsage after = bench::UsageOfTree(saver.pid());
  // Threads that ended meanwhile are left out.
  std::map<pid_t, Thread> threads = Threads(saver.pid());
  long wakeups = 0;
  for (auto& [tid, t] : threads) {
    auto it = threads_before.find(tid);
    if (it != threads_before.end()) t.switches -= it->second.switches;
    wakeups += t.switches;
  }
  const double wall = bench::Now() - start;
  if (saver.Ended()) bench::Fail("the saver ended during the measurement");
  const bool still = ScreenSum(display) == dark_screen;

  printf("at the end:\n%s", bench::DescribeTree(saver.pid()).c_str());
  printf("page changes in the dark: %s\n", still ? "none" : "SOME");
  printf("cpu %.2f s over %.1f s with the monitors off (7 s show period)\n",
         after.cpu_seconds - before.cpu_seconds, wall);
  for (const auto& [tid, t] : threads)
    if (t.switches > 0)
      printf("  thread %d %-16s %.2f wake-ups/s\n", tid, t.name.c_str(),
             t.switches / wall);
  printf("wake-ups of the saver's threads: %.2f/s\n", wakeups / wall);

  // Back on: the next page comes at the saver's next reading.
  WriteState(state, "on");
  const double on = bench::Now();
  double next = -1;
  for (const double end = on + kReadSeconds + 5; bench::Now() < end;
       bench::SleepSeconds(0.1)) {
    if (ScreenSum(display) != dark_screen) {
      next = bench::Now() - on;
      break;
    }
  }
  XCloseDisplay(display);
  if (next < 0)
    printf("next page after the monitors came back: none within %.0f s\n",
           kReadSeconds + 5);
  else
    printf(
        "next page after the monitors came back: %.1f s (read every %.0f "
        "s)\n",
        next, kReadSeconds);
  if (!still) bench::Fail("a page changed while the monitors were off");
  printf("dark cost: %.3f %% of one core\n",
         100 * (after.cpu_seconds - before.cpu_seconds) / wall);
  return 0;
}
