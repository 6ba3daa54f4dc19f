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
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/data_folder.h"
#include "core/update_job.h"
#include "platform/dir_ops.h"
#include "platform/scoped_fd.h"
#include "tests/http_server.h"
#include "tests/temp_dir.h"
#include "tools/bench/bench_site.h"
#include "updater/data_dirs.h"

extern char** environ;

namespace {

[[noreturn]] void Die(const std::string& what) {
  fprintf(stderr, "bench_cache_cycle: %s\n", what.c_str());
  exit(1);
}

uint16_t FreePort() {
  const ScopedFd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &n) != 0)
    Die("no free port");
  return ntohs(a.sin_port);
}

bool Accepts(uint16_t port) {
  const ScopedFd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// nginx serving `root` for every host name, also as the proxy that a
// client sends absolute-form requests to, with an access log of the
// status and the bytes of each answer.
class Nginx {
 public:
  Nginx(const std::string& dir, const std::string& root) : dir_(dir) {
    port_ = FreePort();
    const std::string conf = dir + "/nginx.conf";
    std::ofstream(conf) << (geteuid() == 0 ? "user root;\n" : "")
                        << "worker_processes 1;\n"
                        << "error_log " << dir << "/error.log;\npid " << dir
                        << "/nginx.pid;\n"
                        << "events { worker_connections 256; }\n"
                        << "http {\n  log_format bench '$status $bytes_sent';\n"
                        << "  access_log " << log() << " bench;\n"
                        << "  client_body_temp_path " << dir << "/body;\n"
                        << "  proxy_temp_path " << dir << "/proxy;\n"
                        << "  fastcgi_temp_path " << dir << "/fastcgi;\n"
                        << "  uwsgi_temp_path " << dir << "/uwsgi;\n"
                        << "  scgi_temp_path " << dir << "/scgi;\n"
                        << "  server {\n    listen 127.0.0.1:" << port_
                        << " default_server;\n"
                        << "    server_name _;\n    root " << root
                        << ";\n  }\n}\n";
    const char* nginx =
        access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : "nginx";
    std::string c = conf, p = dir;
    char arg0[] = "nginx", dash_p[] = "-p", dash_c[] = "-c", dash_g[] = "-g",
         daemon[] = "daemon off;";
    char* argv[] = {arg0,     dash_p, p.data(), dash_c,
                    c.data(), dash_g, daemon,   nullptr};
    if (posix_spawnp(&pid_, nginx, nullptr, nullptr, argv, environ) != 0)
      Die("cannot start nginx (tools/bench/run installs it)");
    for (int i = 0; i < 100 && !Accepts(port_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!Accepts(port_))
      Die("nginx does not answer; see " + dir + "/error.log");
  }
  ~Nginx() {
    kill(pid_, SIGQUIT);
    int status;
    waitpid(pid_, &status, 0);
  }

  std::string ProxyUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
  }
  std::string log() const { return dir_ + "/access.log"; }

  // Requests answered and bytes sent, as the log has them so far.
  void Totals(long* requests, long* bytes) const {
    std::ifstream in(log());
    *requests = *bytes = 0;
    int status;
    long sent;
    while (in >> status >> sent) {
      ++*requests;
      *bytes += sent;
    }
  }

 private:
  std::string dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// The site of bench_site.h as files: the feed at bench.example/rss.html
// naming its template, which nginx serves whatever the query.
void WriteSite(const std::string& root) {
  std::filesystem::create_directories(root + "/pics");
  const std::string site = "http://bench.example";
  std::string feed = "<template>" + site + "/tpl.html</template>";
  const std::string picture(kSitePictureBytes, 'p');
  for (int i = 0; i < kSiteItems; ++i) {
    const std::string name = "photo" + std::to_string(i) + ".jpg";
    WriteFileOrDie(root + "/pics/" + name, picture);
    feed += "<item><pubDate>" + std::to_string(i) + "</pubDate><title>T" +
            std::to_string(i) +
            "</title><description>D</description><img_href>" + site + "/pics/" +
            name + "</img_href><img_alt>A</img_alt></item>";
  }
  WriteFileOrDie(root + "/rss.html", feed);
  WriteFileOrDie(root + "/tpl.html",
                 "<html><head><link href=\"" + site +
                     "/style.css\"></head><body><h1>{title}</h1>"
                     "<p>{pubDate}</p>{description}</body></html>");
  WriteFileOrDie(root + "/style.css", "h1{color:red}");
}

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
Settled Step(const CycleInput& input, const std::string& main,
             const Nginx& nginx, const SyscallCount& calls, Figures* f) {
  DataFolder folder(main);
  const int target = folder.NextDataDirIndex();
  long requests0, bytes0;
  nginx.Totals(&requests0, &bytes0);
  sync();
  const long long calls0 = calls.Now();
  const auto t0 = std::chrono::steady_clock::now();
  const CycleOutcome result =
      RunUpdateCycle(input, folder.m_strDataDirs[target]);
  const Settled settled = folder.SettleTarget(target, result.end);
  f->seconds.push_back(SecondsSince(t0));
  if (const long long calls1 = calls.Now(); calls0 >= 0 && calls1 >= 0)
    f->calls_per_item.push_back(static_cast<double>(calls1 - calls0) /
                                kSiteItems);
  if (settled == Settled::kNoSet) Die("cycle failed: " + result.reason);
  // nginx writes its log line once the answer is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  long requests1, bytes1;
  nginx.Totals(&requests1, &bytes1);
  f->requests = requests1 - requests0;
  f->bytes = bytes1 - bytes0;
  return settled;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 11;
  TempDir tmp;
  const std::string root = tmp.Sub("www");
  WriteSite(root);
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
    if (Step(input, main_path, nginx, calls, &first) != Settled::kNewSet)
      Die("the first cycle kept no set");
    if (Step(input, main_path, nginx, calls, &unchanged) != Settled::kSameSet)
      Die("the cycle on the unchanged site did not find the set unchanged");
    // A set built to the end from the cache, beside the rotation, is the
    // set on show.
    const std::string on_show = DataFolder(main_path).CurrentDataDir();
    const std::string check = tmp.Sub("check");
    DeleteTree(check);
    if (!UpdateContent(input, check, nullptr)) Die("the check cycle failed");
    const ScopedFd check_fd = OpenDirAt(AT_FDCWD, check);
    identical = identical && SameSet(check_fd.get(), check, on_show, nullptr);

    WriteFileOrDie(root + "/pics/photo7.jpg", changed);
    if (Step(input, main_path, nginx, calls, &after_change) != Settled::kNewSet)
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
