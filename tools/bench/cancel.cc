// How soon a cancelled update cycle ends: the flag is set at moments spread
// over cycles that run for seconds without a transfer to wait for (from a
// tenth to four fifths of the time the same cycle takes uncancelled), and
// the time from the flag to the cycle's return is taken. Prints the median and
// the largest delay of each kind of cycle, and the largest of all last.
//
//   build/tools/bench/bench_cancel [moments]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dir_ops.h"
#include "tests/http_server.h"
#include "tests/temp_dir.h"
#include "tools/bench/bench_site.h"
#include "updater/update_cycle.h"

namespace {

const char kQuery[] =
    "?fontitle=Times%20New%20Roman&sizetitle=20&fonttext=Times%20New%20Roman"
    "&sizetext=12&imgh=3&imgw=4";

struct Kind {
  const char* name;
  std::function<void(TestHttpServer&, CycleInput&)> set_up;
};

// The seconds the cycle on `input` takes into `dir` when nobody cancels it.
double SecondsOfOneCycle(const CycleInput& input, const std::string& dir) {
  const auto start = std::chrono::steady_clock::now();
  UpdateContent(input, dir);
  const auto end = std::chrono::steady_clock::now();
  DeleteTree(dir);
  return std::chrono::duration<double>(end - start).count();
}

// The delay in seconds from setting the flag `after_sec` into the cycle to
// the cycle's return, or a negative figure when it ended before.
double DelayOfOneCancel(const CycleInput& base, const std::string& dir,
                        double after_sec) {
  CycleInput input = base;
  std::atomic<bool> cancel{false};
  input.cancel = &cancel;
  std::chrono::steady_clock::time_point ended;
  std::thread cycle([&] {
    UpdateContent(input, dir);
    ended = std::chrono::steady_clock::now();
  });
  std::this_thread::sleep_for(std::chrono::duration<double>(after_sec));
  const auto set = std::chrono::steady_clock::now();
  cancel = true;
  cycle.join();
  DeleteTree(dir);
  return std::chrono::duration<double>(ended - set).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int moments = CountArg(argc, argv, 1, 10);
  TestHttpServer server;
  const ScopedProxyEnv proxy(server.ProxyUrl());
  TempDir tmp;
  const std::string configured = std::string("/configured.html") + kQuery;
  const std::string long_item =
      "<item><title>t</title>" + std::string(1 << 20, '<') + "</item>";
  std::string big_template;
  while (big_template.size() < (32u << 20)) big_template += "{title}{x}";
  std::string many_items;
  for (int i = 0; i < 300; ++i) many_items += "<item><title>t</title></item>";
  const Kind kinds[] = {
      // 60 items of 1 MB of "<": the worst text for every search.
      {"searches through a 60 MB feed",
       [&](TestHttpServer& s, CycleInput&) {
         s.Serve("feed.example", "/rss.html",
                 {.body = long_item, .repeat = 60});
         s.Serve("tpl.example", configured, {.body = "<p>{title}</p>"});
       }},
      // Each page costs a count over a 32 MB template before it fails.
      {"pages over their bound",
       [&](TestHttpServer& s, CycleInput& in) {
         s.Serve("feed.example", "/rss.html", {.body = many_items});
         s.Serve("tpl.example", configured, {.body = big_template});
         in.limits.page_bytes = 1 << 20;
       }},
  };
  double worst = 0;
  for (const Kind& kind : kinds) {
    CycleInput input = {.rss_url = "http://feed.example/rss.html",
                        .template_url = "http://tpl.example/configured.html",
                        .presentation = kSitePresentation};
    kind.set_up(server, input);
    const double whole = SecondsOfOneCycle(input, tmp.Sub("cycle"));
    std::vector<double> delays;
    for (int i = 0; i < moments; ++i) {
      const double after = whole * (0.1 + 0.7 * i / std::max(1, moments - 1));
      const double delay = DelayOfOneCancel(input, tmp.Sub("cycle"), after);
      if (delay < 0) {
        fprintf(stderr,
                "%s: the cycle ended before %.2f s (uncancelled: %.2f s)\n",
                kind.name, after, whole);
        return 1;
      }
      delays.push_back(delay);
    }
    const double largest = *std::max_element(delays.begin(), delays.end());
    worst = std::max(worst, largest);
    printf("%s: %d cancels, median %.1f ms, largest %.1f ms\n", kind.name,
           moments, Median(delays) * 1e3, largest * 1e3);
  }
  printf("cancel delay largest: %.1f ms\n", worst * 1e3);
  return 0;
}
