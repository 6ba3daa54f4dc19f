// Time to first paint of the waiting page: from the start of the process
// to the first screen row showing the page's band colour, for the saver
// (`talvenna-saver /s` with no page set yet, so it shows the waiting page)
// and for the bare WebKitGTK window loading the same page file, in turns
// on the same display. Prints both medians and the ratio saver ÷ bare.
//
//   build/tools/bench/saver/bench_first_paint [runs] [page-file]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/bench/saver/saver_bench.h"

namespace {

// Starts `argv`, returns the seconds until the band shows, then ends the
// program and waits until its window has left the screen.
double TimeToBand(bench::XProbe& x, const std::vector<std::string>& argv,
                  const std::string& cwd) {
  if (x.RowHasColour(bench::kBandRow, bench::kBandColour))
    bench::Fail("the band colour is on screen before the start");
  const double start = bench::Now();
  bench::Child child(argv, cwd);
  const double shown =
      x.WaitForColour(bench::kBandRow, bench::kBandColour, true, 30);
  if (shown < 0) bench::Fail(argv[0] + " showed no band within 30 s");
  if (!child.Stop(SIGTERM, 5)) bench::Fail(argv[0] + " ignored SIGTERM");
  if (x.WaitForColour(bench::kBandRow, bench::kBandColour, false, 5) < 0)
    bench::Fail("the band stayed on screen after the end");
  return shown - start;
}

}  // namespace

int main(int argc, char** argv) {
  bench::EnsureDisplay(argc, argv);
  const int runs = argc > 1 ? atoi(argv[1]) : 10;
  const std::string page =
      argc > 2 ? argv[2] : bench::SourceDir() + "/res/INDEX.HTML";
  bench::SaverWorld world;
  bench::XProbe x;
  std::vector<double> saver, bare;
  for (int i = 0; i < runs; ++i) {
    saver.push_back(TimeToBand(x, {bench::SaverPath(), "/s"}, world.path()));
    bare.push_back(TimeToBand(x, {bench::BareViewPath(), page}, world.path()));
  }
  printf("page: %s, screen %dx%d, %d runs each\n", page.c_str(), x.width(),
         x.height(), runs);
  printf("saver median: %.1f ms\nbare median: %.1f ms\n",
         bench::Median(saver) * 1e3, bench::Median(bare) * 1e3);
  printf("ratio saver/bare: %.3f\n",
         bench::Median(saver) / bench::Median(bare));
  return 0;
}
