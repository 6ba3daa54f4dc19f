// What the benchmarks of the saver display share: a display to run on and
// its X server's process, a scratch world for one saver (settings store,
// data folder, caches), child processes, the CPU time, memory and wake-ups
// of processes from /proc, and a probe of the X screen (colours on a row,
// the window that covers the screen, XTest pointer moves).
//
// Every bench drives the real programs from outside, as a user's desktop
// would: the talvenna-saver built with the project, and the bare WebKitGTK
// window beside it. Nothing here changes the environment the saver itself
// runs in beyond the locations of its files and an unreachable proxy.
//
// Thread: the bench's main thread only. Failure: any step that cannot be
// done (no X server, a child that cannot start, a page set that cannot be
// built) prints why and exits the bench with status 1; a bench never prints
// a figure it could not measure.
#ifndef TALVENNA_TOOLS_BENCH_SAVER_SAVER_BENCH_H_
#define TALVENNA_TOOLS_BENCH_SAVER_SAVER_BENCH_H_

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/temp_dir.h"

namespace bench {

// The programs under test, as built with the project.
std::string SaverPath();     // build/talvenna-saver
std::string BareViewPath();  // the bare WebKitGTK window
std::string SourceDir();     // the source tree
// Whether surf, a browser of the same engine that the benches run as a
// peer, is on the PATH (tools/bench/run installs it).
bool HaveSurf();

// When DISPLAY is unset, runs this program again under a private X server
// (xvfb-run, a black root window of 1280 × 1024) and never returns;
// otherwise returns at once.
void EnsureDisplay(int argc, char** argv);

// The process of the X server that DISPLAY names: the peer of its local
// socket. Fails for a display that is not on this machine.
pid_t XServerPid();

// Seconds on the monotonic clock.
double Now();
void SleepSeconds(double seconds);
double Median(std::vector<double> values);

// A scratch directory that holds one saver's settings store, data folder
// and caches, removed with everything in it at the end. Construction points
// this process's XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_DATA_HOME into it,
// sets http_proxy to a closed loopback port (so the saver's own updates fail
// at once and leave the set on show alone) and removes the other proxy
// variables; the children started afterwards inherit all of it. The store
// gets "Main path" = MainPath(). One world per bench process.
class SaverWorld {
 public:
  SaverWorld();
  SaverWorld(const SaverWorld&) = delete;
  SaverWorld& operator=(const SaverWorld&) = delete;

  const std::string& path() const { return tmp_.path(); }
  std::string MainPath() const { return tmp_.Sub("Data"); }
  // Stores "Show period" in seconds.
  void SetShowPeriod(int seconds);
  // Builds the page set of the bundled demo site (twelve Russian news pages
  // with photos) in the data folder: starts the demo site on loopback and
  // runs `talvenna-saver -D` through it. Returns the set's directory.
  std::string DownloadDemoSet();

 private:
  TempDir tmp_;
};

// A child process started from `argv` in directory `cwd`, inheriting this
// process's environment; its output goes to `log` (appended) when that is
// not empty. The object owns the process: the destructor ends it with
// SIGTERM (SIGKILL after 5 s) and reaps it.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& cwd,
        const std::string& log = "");
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Whether the process has ended (it is reaped then); never blocks.
  bool Ended();
  // Waits up to `timeout` seconds for the end; returns the exit status, or
  // -1 when it did not end or ended by a signal.
  int Wait(double timeout);
  // Sends `signal` and waits up to `timeout` seconds for the end; returns
  // whether it ended.
  bool Stop(int signal, double timeout);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;  // from waitpid, once reaped
};

// What a process and all its descendants use at one moment.
struct TreeUsage {
  int processes = 0;
  // utime + stime of the live processes plus the cutime + cstime they hold
  // for children they have reaped; differences of two samples are the CPU
  // time spent between them.
  double cpu_seconds = 0;
  long rss_kb = 0;  // VmRSS, summed
  long pss_kb = 0;  // Pss from smaps_rollup, summed (shared pages split)
};
TreeUsage UsageOfProcess(pid_t pid);
TreeUsage UsageOfTree(pid_t root);
// `root` and all its descendants, `root` first.
std::vector<pid_t> ProcessTree(pid_t root);
// One line per process of the tree: pid, command name and its usage so far.
std::string DescribeTree(pid_t root);

// The voluntary context switches of each thread of a process, by thread id:
// each one is a time the thread went to sleep, and so a wake-up.
using ThreadSwitches = std::map<pid_t, long>;
ThreadSwitches SwitchesOfThreads(pid_t pid);
// The wake-ups between two samples of one process: for each thread of
// `after`, its count less its count in `before` (0 for a thread born
// meanwhile). A thread that ended meanwhile is not counted.
long WakeupsBetween(const ThreadSwitches& before, const ThreadSwitches& after);

// An X connection to the display the saver runs on.
class XProbe {
 public:
  XProbe();
  ~XProbe();
  XProbe(const XProbe&) = delete;
  XProbe& operator=(const XProbe&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  // Whether any pixel of screen row `y` has the colour 0xRRGGBB.
  bool RowHasColour(int y, uint32_t rgb);
  // Polls row `y` about every millisecond until it does (or, with `present`
  // false, until it no longer does); returns the time it was seen, or -1
  // after `timeout` seconds.
  double WaitForColour(int y, uint32_t rgb, bool present, double timeout);
  // The mapped top-level window that covers the whole screen, or 0. Drops
  // the window notices received so far, so that WaitGone sees only later
  // ones.
  Window CoveringWindow();
  // Moves the pointer through XTest, as a device would.
  void MovePointerTo(int x, int y);
  // Grabs the pointer to the root window, as an open menu of another
  // client holds it, or lets it go again; true when granted.
  bool GrabPointer(bool grab);
  // Waits until `window` is unmapped or destroyed; returns the time it was
  // seen gone, or -1 after `timeout` seconds.
  double WaitGone(Window window, double timeout);

 private:
  Display* display_ = nullptr;
  Window root_ = 0;
  int width_ = 0;
  int height_ = 0;
};

// The band colour at the top of the waiting page (and of the demo pages).
inline constexpr uint32_t kBandColour = 0x669966;
// The screen row the first-paint and latency benches watch: inside the band.
inline constexpr int kBandRow = 4;

// Prints a message with the reason and exits with status 1.
[[noreturn]] void Fail(const std::string& why);

}  // namespace bench

#endif  // TALVENNA_TOOLS_BENCH_SAVER_SAVER_BENCH_H_
