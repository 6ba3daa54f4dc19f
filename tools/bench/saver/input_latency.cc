// Input latency: from a one-pixel pointer move, made through XTest as a
// mouse would make it, to the saver's window being gone from the screen;
// the median of a number of saver starts, first while the saver is idle on
// the waiting page, then while its first download stalls (a loopback
// server answers the feed request with a few bytes and then nothing, and
// http_proxy points at it). Also gives the median until the process has
// exited. The saver polls the pointer every 20 ms.
//
//   build/tools/bench/saver/bench_input_latency [runs]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/saver_app.h"
#include "tests/http_server.h"
#include "tests/temp_dir.h"
#include "tools/bench/saver/saver_bench.h"

namespace {

struct Latency {
  std::vector<double> gone, exited;
};

// One saver start ended by a pointer move. With `server`, waits until the
// saver's feed request has reached it before moving.
void MeasureOnce(bench::SaverWorld& world, bench::XProbe& x,
                 TestHttpServer* server, Latency& out) {
  const int cx = x.width() / 2, cy = x.height() / 2;
  x.MovePointerTo(cx, cy);
  const size_t requestsBefore = server ? server->Requests().size() : 0;
  bench::Child saver({bench::SaverPath(), "/s"}, world.path());
  if (x.WaitForColour(bench::kBandRow, bench::kBandColour, true, 30) < 0)
    bench::Fail("the saver showed no waiting page within 30 s");
  if (server) {
    for (const double end = bench::Now() + 10;
         server->Requests().size() == requestsBefore; bench::SleepSeconds(0.01))
      if (bench::Now() > end) bench::Fail("the saver requested no feed");
  }
  // The page is up, so the window has long taken its pointer position.
  bench::SleepSeconds(0.3);
  const Window window = x.CoveringWindow();
  if (!window) bench::Fail("no window covers the screen");
  const double moved = bench::Now();
  x.MovePointerTo(cx + 1, cy);
  const double gone = x.WaitGone(window, 5);
  if (gone < 0) bench::Fail("the saver window stayed after a pointer move");
  if (saver.Wait(5) != 0) bench::Fail("the saver did not exit with status 0");
  out.gone.push_back(gone - moved);
  out.exited.push_back(bench::Now() - moved);
  x.WaitForColour(bench::kBandRow, bench::kBandColour, false, 5);
}

void Report(const char* what, const Latency& l) {
  printf(
      "%s: window gone median %.1f ms (min %.1f, max %.1f), exited median "
      "%.1f ms\n",
      what, bench::Median(l.gone) * 1e3,
      *std::min_element(l.gone.begin(), l.gone.end()) * 1e3,
      *std::max_element(l.gone.begin(), l.gone.end()) * 1e3,
      bench::Median(l.exited) * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  bench::EnsureDisplay(argc, argv);
  const int runs = argc > 1 ? atoi(argv[1]) : 20;
  bench::SaverWorld world;
  bench::XProbe x;

  Latency idle;
  for (int i = 0; i < runs; ++i) MeasureOnce(world, x, nullptr, idle);

  Latency stalled;
  {
    TestHttpServer server;
    server.Serve(kProductHost, "/rss.html",
                 {.body = std::string(4096, ' '), .stall_after = 16});
    ScopedEnv proxy("http_proxy", server.ProxyUrl().c_str());
    for (int i = 0; i < runs; ++i) MeasureOnce(world, x, &server, stalled);
  }

  printf("%d runs each, pointer poll every 20 ms\n", runs);
  Report("idle", idle);
  Report("stalled download", stalled);
  printf("input latency median: idle %.1f ms, stalled download %.1f ms\n",
         bench::Median(idle.gone) * 1e3, bench::Median(stalled.gone) * 1e3);
  return 0;
}
