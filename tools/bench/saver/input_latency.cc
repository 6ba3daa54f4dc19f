// Input latency: from a one-pixel pointer move, made through XTest as a
// mouse would make it, to the saver's window being gone from the screen
// (its unmapping, seen as an X event), over a number of saver starts: while
// the saver is idle on the waiting page; while its first download stalls
// (a loopback server answers the feed request with a few bytes and then
// nothing, and http_proxy points at it); and idle while another client
// holds the pointer, so that the saver's window sees no motion of its own.
// Each with the input watch and with the 20 ms pointer poll that the same
// build falls back to without XInput 2.2 (TALVENNA_INPUT_WATCH=poll).
// Without a grab the X server also sends the motion to the saver's window,
// which ends it as soon, poll or not. The window goes right
// after the saver has decided to end, before the update is ended and the
// process exits; the median until the exit is printed beside. Prints the
// distribution of each series and how many runs were within 20 ms.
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

constexpr double kGoalSeconds = 0.020;

struct Latency {
  std::vector<double> gone, exited;
};

// One saver start ended by a pointer move. With `server`, waits until the
// saver's feed request has reached it before moving; with `grab`, the
// probe holds the pointer during the move.
void MeasureOnce(bench::SaverWorld& world, bench::XProbe& x,
                 TestHttpServer* server, bool grab, Latency& out) {
  const int cx = x.width() / 2, cy = x.height() / 2;
  x.MovePointerTo(cx, cy);
  const size_t requests_before = server ? server->Requests().size() : 0;
  bench::Child saver({bench::SaverPath(), "/s"}, world.path());
  if (x.WaitForColour(bench::kBandRow, bench::kBandColour, true, 30) < 0)
    bench::Fail("the saver showed no waiting page within 30 s");
  if (server) {
    for (const double end = bench::Now() + 10;
         server->Requests().size() == requests_before;
         bench::SleepSeconds(0.01))
      if (bench::Now() > end) bench::Fail("the saver requested no feed");
  }
  // The page is up, so the window has long taken its pointer position.
  bench::SleepSeconds(0.3);
  const Window window = x.CoveringWindow();
  if (!window) bench::Fail("no window covers the screen");
  if (grab && !x.GrabPointer(true)) bench::Fail("cannot grab the pointer");
  const double moved = bench::Now();
  x.MovePointerTo(cx + 1, cy);
  const double gone = x.WaitGone(window, 5);
  x.GrabPointer(false);
  if (gone < 0) bench::Fail("the saver window stayed after a pointer move");
  if (saver.Wait(5) != 0) bench::Fail("the saver did not exit with status 0");
  out.gone.push_back(gone - moved);
  out.exited.push_back(bench::Now() - moved);
  x.WaitForColour(bench::kBandRow, bench::kBandColour, false, 5);
}

// The value below which `share` of `sorted` lie (nearest rank).
double Quantile(const std::vector<double>& sorted, double share) {
  const size_t rank = static_cast<size_t>(share * sorted.size() + 0.999999);
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

void Report(const std::string& what, const Latency& l) {
  std::vector<double> gone = l.gone;
  std::sort(gone.begin(), gone.end());
  const long within = std::count_if(gone.begin(), gone.end(),
                                    [](double s) { return s <= kGoalSeconds; });
  printf(
      "%s: window gone after min %.1f, median %.1f, 90 %% %.1f, max %.1f ms; "
      "exited median %.1f ms\n",
      what.c_str(), gone.front() * 1e3, bench::Median(gone) * 1e3,
      Quantile(gone, 0.9) * 1e3, gone.back() * 1e3,
      bench::Median(l.exited) * 1e3);
  printf("within 20 ms, %s: %ld of %zu\n", what.c_str(), within, gone.size());
}

}  // namespace

int main(int argc, char** argv) {
  bench::EnsureDisplay(argc, argv);
  const int runs = argc > 1 ? atoi(argv[1]) : 40;
  bench::SaverWorld world;
  bench::XProbe x;
  TestHttpServer server;
  server.Serve(kProductHost, "/rss.html",
               {.body = std::string(4096, ' '), .stall_after = 16});

  printf("%d runs a series\n", runs);
  for (const char* how : {"watch", "poll"}) {
    ScopedEnv watch("TALVENNA_INPUT_WATCH",
                    std::string(how) == "poll" ? "poll" : nullptr);
    Latency idle, stalled, grabbed;
    for (int i = 0; i < runs; ++i) MeasureOnce(world, x, nullptr, false, idle);
    {
      ScopedEnv proxy("http_proxy", server.ProxyUrl().c_str());
      for (int i = 0; i < runs; ++i)
        MeasureOnce(world, x, &server, false, stalled);
    }
    for (int i = 0; i < runs; ++i)
      MeasureOnce(world, x, nullptr, true, grabbed);
    Report(std::string(how) + ", idle", idle);
    Report(std::string(how) + ", stalled download", stalled);
    Report(std::string(how) + ", pointer grabbed", grabbed);
    printf(
        "input latency median, %s: idle %.1f ms, stalled download %.1f ms, "
        "pointer grabbed %.1f ms\n",
        how, bench::Median(idle.gone) * 1e3, bench::Median(stalled.gone) * 1e3,
        bench::Median(grabbed.gone) * 1e3);
    fflush(stdout);
  }
  return 0;
}
