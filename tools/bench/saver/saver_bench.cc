#include "tools/bench/saver/saver_bench.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "app/saver_app.h"
#include "platform/protect.h"

// Handed to posix_spawnp, so that children see the variables changed with setenv here.
extern char** environ;

namespace bench {

namespace {

// A closed port on loopback: connections to it are refused at once.
constexpr char kUnreachableProxy[] = "http://127.0.0.1:9";

// Gives an empty string when the file cannot be opened, which the readers of /proc below take as a
// process that has gone.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fields of /proc/PID/stat after the command name, which may hold
// blanks and parentheses itself.
std::vector<std::string> StatFields(pid_t pid, std::string* comm) {
  const std::string stat =
      ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
  // The first opening and the last closing parenthesis bound the name: "12 (a) b) S 1" gives the
  // name "a) b" and the fields "S" and "1".
  const size_t open = stat.find('('), close = stat.rfind(')');
  std::vector<std::string> fields;
  if (open == std::string::npos || close == std::string::npos) return fields;
  if (comm) *comm = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;  // fields[0] is the state (field 3 of stat)
}

// Windows of other clients come and go while the probe looks at them; a
// request about one that is gone is not a failure of the bench.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The number after "name:" at the start of a line of `text`, 0 without one.
long NumberField(const std::string& text, const std::string& name) {
  const size_t at = text.find("\n" + name + ":");
  return at == std::string::npos ? 0
                                 : atol(text.c_str() + at + name.size() + 2);
}

}  // namespace

void Fail(const std::string& why) {
  fprintf(stderr, "bench: %s\n", why.c_str());
  exit(1);
}

std::string SaverPath() { return TALVENNA_SAVER_PATH; }
std::string BareViewPath() { return TALVENNA_BARE_VIEW_PATH; }
std::string SourceDir() { return TALVENNA_SOURCE_DIR; }
bool HaveSurf() { return system("command -v surf >/dev/null 2>&1") == 0; }

void EnsureDisplay(int argc, char** argv) {
  const char* display = getenv("DISPLAY");
  // An empty DISPLAY counts as unset. Under xvfb-run the variable is set, so the second start of
  // the program returns here.
  if (display && *display) return;
  std::vector<char*> args = {
      const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
      const_cast<char*>("-s"),
      const_cast<char*>("-screen 0 1280x1024x24 -nolisten tcp -br")};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  // On success execvp replaces this process, so the line after it runs only on failure.
  execvp(args[0], args.data());
  Fail(std::string("no DISPLAY, and xvfb-run cannot start: ") +
       strerror(errno));
}

pid_t XServerPid() {
  // ":N" or ":N.S", or "unix:N", with or without a host part before ":".
  const char* display = getenv("DISPLAY");
  const char* colon = display ? strrchr(display, ':') : nullptr;
  if (!colon) Fail("DISPLAY names no display");
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(atoi(colon + 1));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The file first, then the same name in the abstract namespace, where
  // an X server also listens.
  for (bool abstract : {false, true}) {
    memset(address.sun_path, 0, sizeof address.sun_path);
    memcpy(address.sun_path + abstract, path.c_str(), path.size());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address),
                sizeof address.sun_family + abstract + path.size()) == 0) {
      ucred peer = {};
      socklen_t size = sizeof peer;
      const bool known =
          getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
      close(fd);
      if (!known) break;
      return peer.pid;
    }
  }
  close(fd);
  Fail("cannot find the X server of " + std::string(display) + " at " + path);
}

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

void SleepSeconds(double seconds) {
  timespec t = {
      static_cast<time_t>(seconds),
      static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
  // After a signal nanosleep leaves the remaining time in t, so the loop sleeps only the rest. A
  // negative duration is refused with EINVAL, not EINTR, and so returns at once.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// Works on a copy, so the caller's samples keep their order. An even count averages the middle
// two: 4, 1, 3, 2 gives 2.5.
double Median(std::vector<double> values) {
  if (values.empty()) Fail("no samples");
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---- SaverWorld ------------------------------------------------------------

SaverWorld::SaverWorld() {
  setenv("XDG_CONFIG_HOME", tmp_.Sub("config").c_str(), 1);
  setenv("XDG_CACHE_HOME", tmp_.Sub("cache").c_str(), 1);
  setenv("XDG_DATA_HOME", tmp_.Sub("share").c_str(), 1);
  setenv("http_proxy", kUnreachableProxy, 1);
  for (const char* name :
       {"HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    unsetenv(name);
  CSaverApp store;
  store.app_name = "talvenna-saver";
  store.SetRegistryKey(kProductKey);
  if (!store.WriteProfileString("Settings", "Main path", MainPath()))
    Fail("cannot write the settings store in " + path());
}

void SaverWorld::SetShowPeriod(int seconds) {
  CSaverApp store;
  store.app_name = "talvenna-saver";
  store.SetRegistryKey(kProductKey);
  if (!store.WriteProfileInt("Settings", "Show period", seconds))
    Fail("cannot write the settings store in " + path());
}

std::string SaverWorld::DownloadDemoSet() {
  const std::string out = tmp_.Sub("site.out");
  // Lives until this function returns, so the site is stopped on return. Locals go in reverse
  // order, so the download ends before the site it reads from.
  Child site({"python3", SourceDir() + "/tools/demo-site/server.py"}, path(),
             out);
  std::string port;
  for (double end = Now() + 10; port.empty() && Now() < end;
       SleepSeconds(0.05)) {
    const std::string text = ReadSmallFile(out);
    // Waits for the whole line, as the file may be read while half written. "PORT 8123\n" has its
    // newline at 9, so 9 - 5 = 4 characters are taken.
    if (text.rfind("PORT ", 0) == 0 && text.find('\n') != std::string::npos)
      port = text.substr(5, text.find('\n') - 5);
  }
  if (port.empty()) Fail("the demo site did not start");
  // Has to be set before the download is spawned, and replaces the unreachable proxy for it.
  ScopedEnv proxy("http_proxy", ("http://127.0.0.1:" + port).c_str());
  Child download({SaverPath(), "-D"}, path(), tmp_.Sub("download.log"));
  if (download.Wait(60) != 0)
    Fail("talvenna-saver -D against the demo site failed");
  // The set may be in any of the three directories; the first one with a page 0.html is returned.
  for (const char* dir : {"0", "1", "2"}) {
    const std::string set = MainPath() + "/" + dir;
    if (access((set + "/0.html").c_str(), F_OK) == 0) return set;
  }
  Fail("the demo download left no page set");
}

// ---- Child -----------------------------------------------------------------

Child::Child(const std::vector<std::string>& argv, const std::string& cwd,
             const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order added, so a relative log path is resolved inside
  // cwd.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!log.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Follows the opening of descriptor 1, so that errors reach the log as well. Without a log the
    // child shares this process's output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Returns the error number itself instead of setting errno.
  const int err =
      posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) Fail("cannot start " + argv[0] + ": " + strerror(err));
}

Child::~Child() {
  if (!Stop(SIGTERM, 5)) Stop(SIGKILL, 5);
}

bool Child::Ended() {
  // Once reaped, the pid may be given to another process, so it is never waited for again and
  // status_ keeps its value.
  if (!reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return reaped_;
}

int Child::Wait(double timeout) {
  for (const double end = Now() + timeout; !Ended() && Now() < end;)
    SleepSeconds(0.001);
  // The last Ended call also catches a process that ended just at the deadline.
  return Ended() && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

bool Child::Stop(int signal, double timeout) {
  // Checked before kill, so that no signal goes to a pid already reaped. Until then an ended child
  // still holds its pid.
  if (Ended()) return true;
  kill(pid_, signal);
  Wait(timeout);
  // Wait's result cannot serve here: it is -1 both for a timeout and for an end by the signal just
  // sent.
  return Ended();
}

// ---- /proc -----------------------------------------------------------------

TreeUsage UsageOfProcess(pid_t pid) {
  static const double kTick = sysconf(_SC_CLK_TCK);
  TreeUsage u;
  const std::vector<std::string> f = StatFields(pid, nullptr);
  if (f.size() < 15) return u;  // gone meanwhile
  u.processes = 1;
  // utime, stime, cutime, cstime are fields 14 to 17 of stat.
  for (int i = 11; i <= 14; ++i) u.cpu_seconds += atol(f[i].c_str()) / kTick;
  const std::string dir = "/proc/" + std::to_string(pid);
  u.rss_kb = NumberField("\n" + ReadSmallFile(dir + "/status"), "VmRSS");
  u.pss_kb = NumberField("\n" + ReadSmallFile(dir + "/smaps_rollup"), "Pss");
  return u;
}

std::vector<pid_t> ProcessTree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  DIR* proc = opendir("/proc");
  if (!proc) Fail("cannot read /proc");
  while (dirent* e = readdir(proc)) {
    const pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    const std::vector<std::string> f = StatFields(pid, nullptr);
    if (f.size() > 1) children.emplace(atoi(f[1].c_str()), pid);
  }
  closedir(proc);
  std::vector<pid_t> tree = {root};
  for (size_t i = 0; i < tree.size(); ++i) {
    auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

TreeUsage UsageOfTree(pid_t root) {
  TreeUsage sum;
  for (pid_t pid : ProcessTree(root)) {
    const TreeUsage u = UsageOfProcess(pid);
    sum.processes += u.processes;
    sum.cpu_seconds += u.cpu_seconds;
    sum.rss_kb += u.rss_kb;
    sum.pss_kb += u.pss_kb;
  }
  return sum;
}

std::string DescribeTree(pid_t root) {
  std::string text;
  for (pid_t pid : ProcessTree(root)) {
    std::string comm;
    if (StatFields(pid, &comm).empty()) continue;
    const TreeUsage u = UsageOfProcess(pid);
    char line[200];
    snprintf(line, sizeof line,
             "  %7d %-16s cpu %7.2f s  rss %7ld KiB  pss %7ld KiB\n", pid,
             comm.c_str(), u.cpu_seconds, u.rss_kb, u.pss_kb);
    text += line;
  }
  return text;
}

ThreadSwitches SwitchesOfThreads(pid_t pid) {
  ThreadSwitches switches;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = opendir(dir.c_str());
  if (!tasks) return switches;  // gone
  while (dirent* e = readdir(tasks)) {
    const pid_t tid = atoi(e->d_name);
    if (tid <= 0) continue;
    const std::string status =
        "\n" + ReadSmallFile(dir + "/" + e->d_name + "/status");
    if (status.find("\nvoluntary_ctxt_switches:") != std::string::npos)
      switches[tid] = NumberField(status, "voluntary_ctxt_switches");
  }
  closedir(tasks);
  return switches;
}

long WakeupsBetween(const ThreadSwitches& before, const ThreadSwitches& after) {
  long wakeups = 0;
  for (const auto& [tid, count] : after) {
    const auto it = before.find(tid);
    wakeups += count - (it == before.end() ? 0 : it->second);
  }
  return wakeups;
}

// ---- XProbe ----------------------------------------------------------------

XProbe::XProbe() {
  // Opens the display named by DISPLAY.
  display_ = XOpenDisplay(nullptr);
  if (!display_) Fail("cannot open the X display");
  // Applies to the whole process. Xlib's default handler would exit on the first error; with this
  // one the failing call returns 0, which the callers test.
  XSetErrorHandler(IgnoreXError);
  int event, error, major, minor;
  if (!XTestQueryExtension(display_, &event, &error, &major, &minor))
    Fail("the X server has no XTest extension");
  root_ = DefaultRootWindow(display_);
  width_ = DisplayWidth(display_, DefaultScreen(display_));
  height_ = DisplayHeight(display_, DefaultScreen(display_));
  // Without this selection WaitGone would receive no notices and could only time out.
  XSelectInput(display_, root_, SubstructureNotifyMask);
}

XProbe::~XProbe() { XCloseDisplay(display_); }

bool XProbe::RowHasColour(int y, uint32_t rgb) {
  XImage* row = XGetImage(display_, root_, 0, y, width_, 1, AllPlanes, ZPixmap);
  if (!row) Fail("cannot read the screen");
  bool found = false;
  // The mask drops the byte above the colour: 0xFF669966 compares as 0x669966. The scan stops at
  // the first match.
  for (int x = 0; x < width_ && !found; ++x)
    found = (XGetPixel(row, x, 0) & 0xFFFFFF) == rgb;
  XDestroyImage(row);
  return found;
}

double XProbe::WaitForColour(int y, uint32_t rgb, bool present,
                             double timeout) {
  // The deadline is tested before each look, so a timeout of 0 gives -1 without reading the
  // screen.
  for (const double end = Now() + timeout; Now() < end; SleepSeconds(0.001)) {
    if (RowHasColour(y, rgb) == present) return Now();
  }
  return -1;
}

Window XProbe::CoveringWindow() {
  Window root_return, parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  // Older notices (a window is mapped and unmapped on its way up) must not
  // count for WaitGone.
  XSync(display_, True);
  if (!XQueryTree(display_, root_, &root_return, &parent, &children, &n))
    return 0;
  // Children come bottom to top; the one on top wins.
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display_, children[i], &a) &&
        a.map_state == IsViewable && a.x <= 0 && a.y <= 0 &&
        a.x + a.width >= width_ && a.y + a.height >= height_)
      found = children[i];
  }
  if (children) XFree(children);
  return found;
}

void XProbe::MovePointerTo(int x, int y) {
  // The -1 means the screen the pointer is on, and CurrentTime is 0, here a delay of none.
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  // Sends the request now; otherwise it could wait in Xlib's buffer and delay the move being
  // timed.
  XFlush(display_);
}

bool XProbe::GrabPointer(bool grab) {
  if (!grab) {
    XUngrabPointer(display_, CurrentTime);
    XSync(display_, False);
    return true;
  }
  return XGrabPointer(display_, root_, False, ButtonPressMask, GrabModeAsync,
                      GrabModeAsync, 0, 0, CurrentTime) == GrabSuccess;
}

double XProbe::WaitGone(Window window, double timeout) {
  // The root's SubstructureNotify reports the unmapping or destruction of
  // any of its children; a window already gone counts at once.
  XWindowAttributes a;
  if (!XGetWindowAttributes(display_, window, &a) || a.map_state != IsViewable)
    return Now();
  const double end = Now() + timeout;
  for (;;) {
    // Emptied before polling, because notices that Xlib has already read into its queue no longer
    // make the socket readable.
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      if ((e.type == UnmapNotify && e.xunmap.window == window) ||
          (e.type == DestroyNotify && e.xdestroywindow.window == window))
        return Now();
    }
    const double left = end - Now();
    if (left <= 0) return -1;
    pollfd p = {ConnectionNumber(display_), POLLIN, 0};
    // At least 1 ms, since 0.4 ms left would be cut to 0 and make the loop spin. The result is not
    // needed, as the loop looks at the queue and the clock again.
    poll(&p, 1, std::max(1, static_cast<int>(left * 1000)));
  }
}

}  // namespace bench
