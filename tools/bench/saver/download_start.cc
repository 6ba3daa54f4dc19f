// What the windowed libraries add to the start-up of `talvenna-saver -D`:
// the whole run from process start to exit, with the proxy unreachable so
// that the download fails at once, of the real program against the same
// program built without the display and dialog libraries, in turns. Prints
// both medians and the ratio real ÷ headless.
//
//   build/tools/bench/saver/bench_download_start [runs]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/bench/saver/saver_bench.h"

namespace {

double TimeOneRun(const std::string& program, const std::string& cwd) {
  const double start = bench::Now();
  bench::Child child({program, "-D"}, cwd);
  // A download that cannot reach the proxy builds no set: status 1.
  if (child.Wait(30) != 1)
    bench::Fail(program + " -D did not fail as expected");
  return bench::Now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? atoi(argv[1]) : 30;
  bench::SaverWorld world;
  std::vector<double> real, headless;
  TimeOneRun(bench::SaverPath(), world.path());  // warm the file cache
  TimeOneRun(TALVENNA_HEADLESS_SAVER_PATH, world.path());
  for (int i = 0; i < runs; ++i) {
    real.push_back(TimeOneRun(bench::SaverPath(), world.path()));
    headless.push_back(TimeOneRun(TALVENNA_HEADLESS_SAVER_PATH, world.path()));
  }
  printf("%d runs each, http_proxy unreachable\n", runs);
  printf("real median: %.2f ms\nheadless median: %.2f ms\n",
         bench::Median(real) * 1e3, bench::Median(headless) * 1e3);
  printf("ratio real/headless: %.3f (+%.2f ms)\n",
         bench::Median(real) / bench::Median(headless),
         (bench::Median(real) - bench::Median(headless)) * 1e3);
  return 0;
}
