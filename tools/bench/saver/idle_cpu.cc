// Idle cost: what the saver costs the machine while nobody touches it, on
// the twelve pages of the demo site, in four stretches of a saver each:
// the default 7 s show period, and a still page (a show period of an hour,
// after the first page), each with the input watch and with the 20 ms
// pointer poll that the same build falls back to without XInput 2.2
// (TALVENNA_INPUT_WATCH=poll). For each stretch: the CPU time of the saver
// and all its web processes, and of the X server, as shares of one core;
// and the wake-ups per second (voluntary context switches) of the saver's
// threads, of its web processes' and of the X server's. Each stretch
// starts once the saver has shown its first pages.
//
//   build/tools/bench/saver/bench_idle_cpu [seconds]
#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "tests/temp_dir.h"
#include "tools/bench/saver/saver_bench.h"

namespace {

// The saver, its web processes and the X server at one moment.
struct Sample {
  double when = 0;
  bench::TreeUsage saver;  // the saver and its web processes
  bench::TreeUsage xserver;
  std::map<pid_t, bench::ThreadSwitches> threads;  // of each of them
};

Sample Take(pid_t saver, pid_t xserver) {
  Sample s;
  s.when = bench::Now();
  s.saver = bench::UsageOfTree(saver);
  s.xserver = bench::UsageOfProcess(xserver);
  for (pid_t pid : bench::ProcessTree(saver))
    s.threads[pid] = bench::SwitchesOfThreads(pid);
  s.threads[xserver] = bench::SwitchesOfThreads(xserver);
  return s;
}

struct Stretch {
  double saver = 0;    // share of one core, the saver and its web processes
  double xserver = 0;  // share of one core
};

Stretch Measure(bench::SaverWorld& world, bench::XProbe& x, pid_t xserver,
                const char* what, int show_period, bool poll, double seconds) {
  world.SetShowPeriod(show_period);
  ScopedEnv watch("TALVENNA_INPUT_WATCH", poll ? "poll" : nullptr);
  bench::Child saver({bench::SaverPath(), "/s"}, world.path());
  if (x.WaitForColour(bench::kBandRow, bench::kBandColour, true, 30) < 0)
    bench::Fail("the saver showed nothing within 30 s");
  // Past the start: the failed first update, the first show step at 1 s
  // and, at 7 s, the second at 8 s.
  bench::SleepSeconds(10);
  Sample before = Take(saver.pid(), xserver);
  bench::SleepSeconds(seconds);
  Sample after = Take(saver.pid(), xserver);
  if (saver.Ended()) bench::Fail("the saver ended during the measurement");
  const char* how = poll ? "poll" : "watch";
  printf("%s, %s, at the end:\n%s", what, how,
         bench::DescribeTree(saver.pid()).c_str());

  const double wall = after.when - before.when;
  Stretch s;
  s.saver = 100 * (after.saver.cpu_seconds - before.saver.cpu_seconds) / wall;
  s.xserver =
      100 * (after.xserver.cpu_seconds - before.xserver.cpu_seconds) / wall;
  long web = 0;
  for (const auto& [pid, threads] : after.threads)
    if (pid != saver.pid() && pid != xserver)
      web += bench::WakeupsBetween(before.threads[pid], threads);
  auto wakeups = [&](pid_t pid) {
    return bench::WakeupsBetween(before.threads[pid], after.threads[pid]) /
           wall;
  };
  printf("idle cpu, %s, %s: %.3f %% of one core; X server %.3f %%\n", what, how,
         s.saver, s.xserver);
  printf(
      "wake-ups, %s, %s: saver %.1f/s; web processes %.1f/s; X server "
      "%.1f/s\n",
      what, how, wakeups(saver.pid()), web / wall, wakeups(xserver));
  fflush(stdout);
  // The next stretch starts on a screen without this saver.
  saver.Stop(SIGTERM, 5);
  x.WaitForColour(bench::kBandRow, bench::kBandColour, false, 5);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  bench::EnsureDisplay(argc, argv);
  const double seconds = argc > 1 ? atof(argv[1]) : 60;
  bench::SaverWorld world;
  world.DownloadDemoSet();
  bench::XProbe x;
  const pid_t xserver = bench::XServerPid();
  printf("X server: pid %d; %.0f s a stretch\n", xserver, seconds);

  struct {
    const char* what;
    int show_period;
  } kinds[] = {{"7 s show period", 7}, {"still page", 3600}};
  for (const auto& kind : kinds) {
    const Stretch watch =
        Measure(world, x, xserver, kind.what, kind.show_period, false, seconds);
    const Stretch poll =
        Measure(world, x, xserver, kind.what, kind.show_period, true, seconds);
    printf("ratio watch/poll, %s: %.2f; X server %.2f\n", kind.what,
           watch.saver / poll.saver, watch.xserver / poll.xserver);
  }
  return 0;
}
