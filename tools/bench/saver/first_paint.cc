// Time to first paint of the waiting page: from the start of the process
// to the first screen row showing the page's band colour, for the saver
// (`talvenna-saver /s` with no page set yet, so it shows the waiting page),
// for the bare WebKitGTK window loading the same page file and for surf, a
// browser of the same engine, loading it too, in turns on the same display.
// surf runs as the display benchmarks run it (idle_cpu.cc), with
// compositing off as the saver's view has it; without a window manager
// its window keeps its own size, 800 x 600 at the top left, a smaller
// area to paint than the other two fill; and so run, its starts come in
// two groups about half a second apart, which the quartiles show. Prints
// each median with the quartiles and the ratios saver ÷ bare and
// saver ÷ surf (surf's rows are left out when it is not installed).
//
//   build/tools/bench/saver/bench_first_paint [runs] [page-file]
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/temp_dir.h"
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

// The value below which a share `q` of `values` lie, by the nearest rank.
double Quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(q * (values.size() - 1) + 0.5)];
}

void PrintTimes(const char* who, const std::vector<double>& times) {
  printf("%s median: %.1f ms (quartiles %.1f to %.1f ms)\n", who,
         bench::Median(times) * 1e3, Quantile(times, 0.25) * 1e3,
         Quantile(times, 0.75) * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  bench::EnsureDisplay(argc, argv);
  const int runs = argc > 1 ? atoi(argv[1]) : 10;
  const std::string page =
      argc > 2 ? argv[2] : bench::SourceDir() + "/res/INDEX.HTML";
  bench::SaverWorld world;
  bench::XProbe x;
  const bool with_surf = bench::HaveSurf();
  if (!with_surf) printf("surf is not installed: no figures of it\n");
  std::vector<double> saver, bare, surf;
  for (int i = 0; i < runs; ++i) {
    saver.push_back(TimeToBand(x, {bench::SaverPath(), "/s"}, world.path()));
    bare.push_back(TimeToBand(x, {bench::BareViewPath(), page}, world.path()));
    if (with_surf) {
      ScopedEnv compositing("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
      surf.push_back(TimeToBand(x, {"surf", page}, world.path()));
    }
  }
  printf("page: %s, screen %dx%d, %d runs each\n", page.c_str(), x.width(),
         x.height(), runs);
  PrintTimes("saver", saver);
  PrintTimes("bare", bare);
  if (with_surf) PrintTimes("surf", surf);
  printf("ratio saver/bare: %.3f\n",
         bench::Median(saver) / bench::Median(bare));
  if (with_surf)
    printf("ratio saver/surf: %.3f\n",
           bench::Median(saver) / bench::Median(surf));
  return 0;
}
