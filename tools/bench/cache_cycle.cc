// Update cycles through the private HTTP cache against nginx on loopback,
// as a site of static files is served: a full first cycle (an empty cache
// and no set on show), a second one on the unchanged site (every answer a
// 304, the set found unchanged and dropped), and one after one picture
// changed on the server. Each is the update step as -D runs it (the cycle,
// then settling its target), timed from a flushed file system; the bytes
// nginx sent and the requests it answered come from its access log, the
// system calls of each step from the kernel's count of this process's
// (root only; "unavailable" otherwise). Prints the medians, the ratios
// second ÷ first, the system calls per item, whether a set built from the
// cache is the set on show byte for byte, and whether the set after the
// change holds the new picture.
//
//   build/tools/bench/bench_cache_cycle [rounds]
//
// nginx is found on PATH or in /usr/sbin; tools/bench/run installs it.
#include <fcntl.h>
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/data_folder.h"
#include "core/update_job.h"
#include "platform/dir_ops.h"
#include "platform/scoped_fd.h"
#include "tests/http_server.h"
#include "tests/temp_dir.h"
#include "tools/bench/bench_site.h"
#include "tools/bench/nginx.h"
#include "updater/data_dirs.h"
#include "updater/update_cycle.h"

namespace {

// The number of system calls this process made so far, as the kernel's
// raw_syscalls tracepoint counts them; -1 where it cannot be read (not
// root, no tracefs).
class SyscallCount {
 public:
  SyscallCount() {
    std::ifstream id_file(
        "/sys/kernel/tracing/events/raw_syscalls/sys_enter/id");
    uint64_t id = 0;
    if (!(id_file >> id)) return;
    perf_event_attr attr = {};
    attr.type = PERF_TYPE_TRACEPOINT;
    attr.size = sizeof attr;
    attr.config = id;
    attr.inherit = 1;
    fd_ = ScopedFd(static_cast<int>(
        syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC)));
  }
  long long Now() const {
    uint64_t n = 0;
    return fd_.valid() && read(fd_.get(), &n, sizeof n) == sizeof n
               ? static_cast<long long>(n)
               : -1;
  }

 private:
  ScopedFd fd_;
};

struct Figures {
  std::vector<double> seconds;
  std::vector<double> calls_per_item;  // none when they cannot be counted
  long requests = 0, bytes = 0;
};

// "<median of `f`'s calls per item>" or "unavailable".
std::string CallsPerItem(const Figures& f) {
  if (f.calls_per_item.empty()) return "unavailable";
  char text[32];
  snprintf(text, sizeof text, "%.1f", Median(f.calls_per_item));
  return text;
}

// One update step as -D runs it into the next target of `main`, timed from
// a flushed file system; adds its figures to `*f`.
CycleEnd Step(const CycleInput& input, const std::string& main,
              const Nginx& nginx, const SyscallCount& calls, Figures* f) {
  DataFolder folder(main);
  const int target = folder.NextDataDirIndex();
  CycleInput cycle = input;
  cycle.set_on_show = folder.SetOnShowDir();
  long requests0, bytes0;
  nginx.Totals(&requests0, &bytes0);
  sync();
  const long long calls0 = calls.Now();
  const auto t0 = std::chrono::steady_clock::now();
  const CycleOutcome settled = folder.SettleTarget(
      target, RunUpdateCycle(cycle, folder.m_strDataDirs[target]));
  f->seconds.push_back(SecondsSince(t0));
  if (const long long calls1 = calls.Now(); calls0 >= 0 && calls1 >= 0)
    f->calls_per_item.push_back(static_cast<double>(calls1 - calls0) /
                                kSiteItems);
  if (settled.end != CycleEnd::kOk && settled.end != CycleEnd::kUnchanged)
    Die("cycle failed: " + settled.reason);
  long requests1, bytes1;
  nginx.Totals(&requests1, &bytes1);
  f->requests = requests1 - requests0;
  f->bytes = bytes1 - bytes0;
  return settled.end;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = CountArg(argc, argv, 1, 11);
  TempDir tmp;
  const std::string root = tmp.Sub("www");
  WriteSite(root, "bench.example", kSiteItems);
  const Nginx nginx(tmp.path(), root);
  const ScopedProxyEnv proxy(nginx.ProxyUrl());
  const CycleInput input = {
      .rss_url = "http://bench.example/rss.html",
      .template_from_rss = true,
      .presentation = kSitePresentation,
      .cache_folder = tmp.Sub("cache/Talvenna Screen Saver/bench")};
  const std::string main_path = tmp.Sub("Data");
  const std::string changed(kSitePictureBytes + 1, 'q');
  const SyscallCount calls;
  Figures first, unchanged, after_change;
  bool identical = true, holds_new = true;
  for (int r = 0; r < rounds; ++r) {
    std::filesystem::remove_all(main_path);
    std::filesystem::remove_all(tmp.Sub("cache"));
    WriteFileOrDie(root + "/pics/photo7.jpg",
                   std::string(kSitePictureBytes, 'p'));
    if (Step(input, main_path, nginx, calls, &first) != CycleEnd::kOk)
      Die("the first cycle kept no set");
    if (Step(input, main_path, nginx, calls, &unchanged) !=
        CycleEnd::kUnchanged)
      Die("the cycle on the unchanged site did not find the set unchanged");
    // A set built to the end from the cache, beside the rotation, is the
    // set on show.
    const std::string on_show = DataFolder(main_path).CurrentDataDir();
    const std::string check = tmp.Sub("check");
    DeleteTree(check);
    if (!UpdateContent(input, check).ok()) Die("the check cycle failed");
    const ScopedFd check_fd = OpenDirAt(AT_FDCWD, check);
    identical = identical && SameSet(check_fd.get(), check, on_show, nullptr);

    WriteFileOrDie(root + "/pics/photo7.jpg", changed);
    if (Step(input, main_path, nginx, calls, &after_change) != CycleEnd::kOk)
      Die("the cycle after one change kept no set");
    const std::string shown = DataFolder(main_path).CurrentDataDir();
    holds_new = holds_new &&
                ReadFileOrDie(shown + "/7/photo7.jpg") == changed &&
                ReadFileOrDie(shown + "/6/photo6.jpg") ==
                    std::string(kSitePictureBytes, 'p');
  }
  printf("rounds: %d, %d items, a %zu byte picture each\n", rounds, kSiteItems,
         kSitePictureBytes);
  printf("requests: first %ld, unchanged site %ld, after one change %ld\n",
         first.requests, unchanged.requests, after_change.requests);
  printf(
      "bytes from the server: first %ld, unchanged site %ld, after one "
      "change %ld\n",
      first.bytes, unchanged.bytes, after_change.bytes);
  printf(
      "cycle median: first %.1f ms, unchanged site %.1f ms, after one "
      "change %.1f ms\n",
      Median(first.seconds) * 1e3, Median(unchanged.seconds) * 1e3,
      Median(after_change.seconds) * 1e3);
  printf(
      "system calls per item: first %s, unchanged site %s, after one change "
      "%s\n",
      CallsPerItem(first).c_str(), CallsPerItem(unchanged).c_str(),
      CallsPerItem(after_change).c_str());
  printf("set from the cache byte-identical: %s\n", identical ? "yes" : "no");
  printf("set after one change holds the new picture: %s\n",
         holds_new ? "yes" : "no");
  printf(
      "ratio bytes unchanged/first: %.4f\n",
      static_cast<double>(unchanged.bytes) / static_cast<double>(first.bytes));
  printf("ratio time unchanged/first: %.3f\n",
         Median(unchanged.seconds) / Median(first.seconds));
  return identical && holds_new ? 0 : 1;
}
