// One update cycle over loopback against the floor: the same requests made
// by a bare loop of libcurl easy transfers into the same files
// (tools/bench/floor/floor.h), in the same process. A cycle ends by putting
// its set on disk, which the bare floor never does, so a third figure is
// the floor followed by one flush of its file system. Every timed run
// starts with the file system flushed, so that none pays for the writes of
// the run before it. The site's answers have validators and the cycle
// keeps them in its HTTP cache, emptied before each run, so that the cycle
// pays for writing the cache as a first cycle does; a fourth figure is the
// flushing floor followed by a second, unflushed copy of every body, the
// least a cache that keeps the bodies writes, and a fifth that floor with
// every request on one kept connection (FloorConnections::kOneKept), as
// the cycle keeps its connections; the server keeps a connection open
// when asked. A sixth figure is the cycle
// again with a progress sink that takes every report, as -D's on a
// terminal does before it decides whether to draw. Prints the medians and
// the ratios cycle ÷ floor, cycle ÷ flushing floor, cycle ÷ caching floor,
// cycle ÷ kept caching floor and cycle with progress ÷ cycle last.
//
//   build/tools/bench/bench_update_cycle [rounds]
#include "updater/update_cycle.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/dir_ops.h"
#include "tests/temp_dir.h"
#include "tools/bench/bench_site.h"

int main(int argc, char** argv) {
  const int rounds = CountArg(argc, argv, 1, 31);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  TestHttpServer server;
  server.KeepConnections(true);
  const ScopedProxyEnv proxy(server.ProxyUrl());
  const std::vector<Fetch> fetches =
      ServeSite(server, "bench.example", /*validators=*/true);

  TempDir tmp;
  const CycleInput input = {
      .rss_url = "http://bench.example/rss.html",
      .template_from_rss = true,
      .presentation = kSitePresentation,
      .cache_folder = tmp.Sub("cache/Talvenna Screen Saver/bench")};
  const std::string cycle_dir = tmp.Sub("cycle"), floor_dir = tmp.Sub("floor");
  const std::string copies_dir = tmp.Sub("copies");

  CycleInput with_progress = input;
  uint64_t reports = 0;
  with_progress.progress = [&reports](const CycleProgress&) { ++reports; };

  std::vector<double> cycle, floor, durable_floor, caching_floor;
  std::vector<double> kept_caching_floor;
  std::vector<double> progress_cycle;
  for (int r = 0; r < rounds; ++r) {
    // In the rotation the target directory is gone before its next cycle
    // (it was deleted when it stopped being on show), so the cycle starts
    // from nothing, like the floor.
    DeleteTree(cycle_dir);
    std::filesystem::remove_all(tmp.Sub("cache"));
    sync();
    auto t0 = std::chrono::steady_clock::now();
    if (const CycleOutcome outcome = UpdateContent(input, cycle_dir);
        !outcome.ok()) {
      fprintf(stderr, "cycle failed: %s\n", outcome.reason.c_str());
      return 1;
    }
    cycle.push_back(SecondsSince(t0));

    DeleteTree(cycle_dir);
    std::filesystem::remove_all(tmp.Sub("cache"));
    sync();
    reports = 0;
    t0 = std::chrono::steady_clock::now();
    if (const CycleOutcome outcome = UpdateContent(with_progress, cycle_dir);
        !outcome.ok()) {
      fprintf(stderr, "cycle failed: %s\n", outcome.reason.c_str());
      return 1;
    }
    progress_cycle.push_back(SecondsSince(t0));

    DeleteTree(floor_dir);
    sync();
    t0 = std::chrono::steady_clock::now();
    Floor(fetches, floor_dir);
    floor.push_back(SecondsSince(t0));

    DeleteTree(floor_dir);
    sync();
    t0 = std::chrono::steady_clock::now();
    Floor(fetches, floor_dir);
    FlushFileSystemOf(floor_dir);
    durable_floor.push_back(SecondsSince(t0));

    DeleteTree(floor_dir);
    DeleteTree(copies_dir);
    sync();
    t0 = std::chrono::steady_clock::now();
    Floor(fetches, floor_dir);
    FlushFileSystemOf(floor_dir);
    KeepCopies(fetches, floor_dir, copies_dir);
    caching_floor.push_back(SecondsSince(t0));

    DeleteTree(floor_dir);
    DeleteTree(copies_dir);
    sync();
    t0 = std::chrono::steady_clock::now();
    Floor(fetches, floor_dir, FloorConnections::kOneKept);
    FlushFileSystemOf(floor_dir);
    KeepCopies(fetches, floor_dir, copies_dir);
    kept_caching_floor.push_back(SecondsSince(t0));
  }
  printf("requests per cycle: %zu, picture size: %zu bytes, rounds: %d\n",
         fetches.size(), kSitePictureBytes, rounds);
  printf(
      "cycle median: %.1f ms\nfloor median: %.1f ms\n"
      "flushing floor median: %.1f ms\ncaching floor median: %.1f ms\n"
      "kept caching floor median: %.1f ms\n"
      "ratio cycle/floor: %.3f\nratio cycle/flushing floor: %.3f\n"
      "ratio cycle/caching floor: %.3f\n"
      "ratio cycle/kept caching floor: %.3f\n"
      "cycle with progress median: %.1f ms (%llu reports)\n"
      "ratio cycle with progress/cycle: %.3f\n",
      Median(cycle) * 1e3, Median(floor) * 1e3, Median(durable_floor) * 1e3,
      Median(caching_floor) * 1e3, Median(kept_caching_floor) * 1e3,
      Median(cycle) / Median(floor), Median(cycle) / Median(durable_floor),
      Median(cycle) / Median(caching_floor),
      Median(cycle) / Median(kept_caching_floor), Median(progress_cycle) * 1e3,
      static_cast<unsigned long long>(reports),
      Median(progress_cycle) / Median(cycle));
  curl_global_cleanup();
  return 0;
}
