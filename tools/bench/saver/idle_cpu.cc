// Idle cost: the CPU time that the saver and all its descendants (the web
// processes) spend over a stretch of slideshow with the default 7 s show
// period, on the twelve pages of the demo site, as a share of one core.
// The stretch starts once the first pages have been shown.
//
//   build/tools/bench/saver/bench_idle_cpu [seconds]
#include <cstdio>
#include <cstdlib>

#include "tools/bench/saver/saver_bench.h"

int main(int argc, char** argv) {
  bench::EnsureDisplay(argc, argv);
  const double seconds = argc > 1 ? atof(argv[1]) : 60;
  bench::SaverWorld world;
  world.DownloadDemoSet();
  bench::XProbe x;
  bench::Child saver({bench::SaverPath(), "/s"}, world.path());
  if (x.WaitForColour(bench::kBandRow, bench::kBandColour, true, 30) < 0)
    bench::Fail("the saver showed nothing within 30 s");
  // Past the start: the failed first update, the first show step at 1 s and
  // the second at 8 s.
  bench::SleepSeconds(10);
  printf("at the start:\n%s", bench::DescribeTree(saver.pid()).c_str());
  const bench::TreeUsage before = bench::UsageOfTree(saver.pid());
  const double start = bench::Now();
  bench::SleepSeconds(seconds);
  const bench::TreeUsage after = bench::UsageOfTree(saver.pid());
  const double wall = bench::Now() - start;
  if (saver.Ended()) bench::Fail("the saver ended during the measurement");

  printf("at the end:\n%s", bench::DescribeTree(saver.pid()).c_str());
  printf("cpu %.2f s over %.1f s of slideshow (7 s show period)\n",
         after.cpu_seconds - before.cpu_seconds, wall);
  printf("idle cost: %.2f %% of one core\n",
         100 * (after.cpu_seconds - before.cpu_seconds) / wall);
  return 0;
}
