// The whole download-only run as a process against the floor as a
// process: `talvenna-saver -D` on a fresh settings store whose data folder
// is empty, against the bare libcurl loop program (floor/curl_loop.cc)
// making the same requests into the same files, one after the other in
// each round. Both go through the loopback test server as their proxy,
// which keeps a connection open when asked. A download run ends by putting
// its set on disk, which the bare loop never does, so a third figure is the
// loop that flushes once at its end, and a fourth the loop that also makes
// every request on one kept connection, as `curl -K` does. Every
// run starts with the file system flushed, so that none pays for the
// writes of the run before it. Prints the medians and the ratios last.
//
//   build/tools/bench/bench_download_process [rounds]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/saver_app.h"
#include "platform/dir_ops.h"
#include "platform/protect.h"
#include "tests/temp_dir.h"
#include "tools/bench/bench_process.h"
#include "tools/bench/bench_site.h"

int main(int argc, char** argv) {
  const int rounds = CountArg(argc, argv, 1, 31);
  TestHttpServer server;
  server.KeepConnections(true);
  const ScopedProxyEnv proxy(server.ProxyUrl());
  const std::vector<Fetch> fetches = ServeSite(server, kProductHost);

  TempDir tmp;
  const ScopedEnv config("XDG_CONFIG_HOME", tmp.Sub("config").c_str());
  const std::string data = tmp.Sub("Data"), floor_dir = tmp.Sub("floor");
  {
    CSaverApp store;
    store.app_name = "talvenna-saver";
    store.SetRegistryKey(kProductKey);
    if (!store.WriteProfileString("Settings", "Main path", data)) {
      fprintf(stderr, "cannot write the settings store\n");
      return 1;
    }
  }
  const std::string list = tmp.Sub("fetches");
  {
    FILE* f = fopen(list.c_str(), "w");
    for (const Fetch& fetch : fetches)
      fprintf(f, "%s %s\n", fetch.url.c_str(), fetch.path.c_str());
    fclose(f);
  }

  std::vector<double> saver, floor, flushing_floor, kept_floor;
  for (int r = 0; r < rounds; ++r) {
    DeleteTree(data);
    sync();
    saver.push_back(RunProcess({TALVENNA_SAVER_PATH, "-D"}).wall_seconds);
    DeleteTree(floor_dir);
    sync();
    floor.push_back(
        RunProcess({TALVENNA_CURL_LOOP_PATH, floor_dir}, list).wall_seconds);
    DeleteTree(floor_dir);
    sync();
    flushing_floor.push_back(
        RunProcess({TALVENNA_CURL_LOOP_PATH, "--flush", floor_dir}, list)
            .wall_seconds);
    DeleteTree(floor_dir);
    sync();
    kept_floor.push_back(
        RunProcess({TALVENNA_CURL_LOOP_PATH, "--keep", "--flush", floor_dir},
                   list)
            .wall_seconds);
  }
  printf("requests per run: %zu, picture size: %zu bytes, rounds: %d\n",
         fetches.size(), kSitePictureBytes, rounds);
  printf(
      "process median: %.1f ms\nfloor process median: %.1f ms\n"
      "flushing floor process median: %.1f ms\n"
      "kept-connection floor process median: %.1f ms\n"
      "ratio process/floor process: %.3f\n"
      "ratio process/flushing floor process: %.3f\n"
      "ratio process/kept-connection floor process: %.3f\n",
      Median(saver) * 1e3, Median(floor) * 1e3, Median(flushing_floor) * 1e3,
      Median(kept_floor) * 1e3, Median(saver) / Median(floor),
      Median(saver) / Median(flushing_floor),
      Median(saver) / Median(kept_floor));
  return 0;
}
