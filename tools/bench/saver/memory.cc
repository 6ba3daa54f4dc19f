// Memory over time: the resident memory of the saver and its web processes,
// summed, after 20 and after 300 page changes at a 1 s show period on the
// twelve pages of the demo site, and the ratio of the two. The show step
// fires first 1 s after the window opens and then 1 s after each step, so
// change N happens about N seconds after the window opened; the figures
// are taken half a second after the expected change. The ratio is of the
// resident sizes: the proportional sizes printed beside them also move
// when other programs that share the same libraries start or end.
//
//   build/tools/bench/saver/bench_memory [early-changes late-changes]
#include <cstdio>
#include <cstdlib>

#include "tools/bench/saver/saver_bench.h"

namespace {

void Print(const char* when, const bench::TreeUsage& u) {
  printf("%s: %d processes, rss %ld KiB, pss %ld KiB\n", when, u.processes,
         u.rss_kb, u.pss_kb);
}

}  // namespace

int main(int argc, char** argv) {
  bench::EnsureDisplay(argc, argv);
  const int early = argc > 2 ? atoi(argv[1]) : 20;
  const int late = argc > 2 ? atoi(argv[2]) : 300;
  bench::SaverWorld world;
  world.DownloadDemoSet();
  world.SetShowPeriod(1);
  bench::XProbe x;
  const double start = bench::Now();
  bench::Child saver({bench::SaverPath(), "/s"}, world.path());
  if (x.WaitForColour(bench::kBandRow, bench::kBandColour, true, 30) < 0)
    bench::Fail("the saver showed nothing within 30 s");

  bench::SleepSeconds(start + early + 0.5 - bench::Now());
  const bench::TreeUsage first = bench::UsageOfTree(saver.pid());
  Print(("after " + std::to_string(early) + " changes").c_str(), first);
  fflush(stdout);
  bench::SleepSeconds(start + late + 0.5 - bench::Now());
  const bench::TreeUsage last = bench::UsageOfTree(saver.pid());
  Print(("after " + std::to_string(late) + " changes").c_str(), last);
  if (saver.Ended()) bench::Fail("the saver ended during the measurement");

  printf("rss ratio after %d / after %d changes: %.3f\n", late, early,
         static_cast<double>(last.rss_kb) / first.rss_kb);
  return 0;
}
