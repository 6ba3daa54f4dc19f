// How long the UI thread spends in the switch that retires a large set: a
// set of `files` files (20 000 unless given) is on show in 0 and a new one
// is complete in 1; the switch moves the old set aside, and the time it
// takes is what stands between an input and the saver's end. The deletion
// of what was moved aside, which the next cycle does on its worker, is
// timed too.
//
//   build/tools/bench/bench_retire [files]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/data_folder.h"
#include "platform/dir_ops.h"
#include "tests/temp_dir.h"

int main(int argc, char** argv) {
  const int files = argc > 1 ? atoi(argv[1]) : 20'000;
  TempDir tmp;
  const std::string main = tmp.Sub("Data");
  std::filesystem::create_directories(main + "/0/0");
  WriteFileOrDie(main + "/0/0.html", "old");
  for (int i = 0; i < files; ++i)
    WriteFileOrDie(main + "/0/0/" + std::to_string(i) + ".jpg", "x");
  std::filesystem::create_directories(main + "/1");
  WriteFileOrDie(main + "/1/0.html", "new");
  DataFolder folder(main);
  folder.m_nCurDataDir = 0;
  PageList pages;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  folder.SwitchAfterUpdate(1, {CycleEnd::kOk, ""}, &pages, Cleanup::kLater);
  const Clock::time_point switched = Clock::now();
  // What the next cycle does first beside its target.
  DiscardTree(main + "/2");
  const Clock::time_point deleted = Clock::now();
  auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  printf("retire switch on the UI thread: %.3f ms (%d files)\n",
         ms(switched - start), files);
  printf("retire deletion on the worker: %.1f ms\n", ms(deleted - switched));
  return 0;
}
