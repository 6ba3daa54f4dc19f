// `talvenna-saver -D` against wget, whole processes on the same site of
// static files (bench_site.h's WriteSite) served by nginx on loopback as
// their proxy:
// - cold, on a site of 10 000 items and on one of 100: -D with an empty
//   data folder and HTTP cache against `wget -p -k` on the feed, which
//   walks its frame and images to the same files and rewrites the links
//   of the pages it saved, as -D localizes its pages;
// - on the unchanged 10 000-item site: -D with the set on show and its
//   cache from the cold run before it against `wget -N -i LIST` on the
//   same URLs, which asks If-Modified-Since for every file it holds.
// In each round every run of a site takes its turn, -D first in even
// rounds and wget first in odd ones, each from a flushed file system.
// Figures: the CPU time of each process tree (user + system, from wait4),
// its wall time, and the bytes nginx sent (its access log, $bytes_sent);
// each run must make the same requests as its peer, and every answer on
// the unchanged site must be a 304, or the benchmark fails. Prints the
// medians, the range of each series and of the per-round ratios, and the
// ratios of the medians last.
//
//   build/tools/bench/bench_download_wget [rounds [items]]
//
// Seven rounds and 10 000 items unless told. wget and nginx are found on
// PATH (nginx also in /usr/sbin); tools/bench/run installs both.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "tests/http_server.h"
#include "tests/temp_dir.h"
#include "tools/bench/bench_process.h"
#include "tools/bench/bench_site.h"
#include "tools/bench/nginx.h"

namespace {

// One site under `dir`: its files, its nginx, the home whose XDG folders
// -D keeps its data folder, cache and state in, and wget's folders.
struct Site {
  Site(const std::string& dir, int items)
      : items(items),
        fetches(WriteSite(dir + "/www", kProductHost, items)),
        home(dir + "/home"),
        wget_dir(dir + "/wget"),
        list(dir + "/list") {
    std::filesystem::create_directories(dir + "/nginx");
    nginx = std::make_unique<Nginx>(dir + "/nginx", dir + "/www");
    std::string urls;
    for (const Fetch& f : fetches) urls += f.url + "\n";
    WriteFileOrDie(list, urls);
  }

  int items;
  std::vector<Fetch> fetches;
  std::string home, wget_dir, list;
  std::unique_ptr<Nginx> nginx;
};

struct Measured {
  ProcessRun run;
  long bytes = 0;
  std::vector<std::string> urls;  // the requests nginx answered, sorted
  bool all_not_modified = true;
};

// Runs `args` as a client of `site`, through its nginx, with HOME and the
// XDG folders in the site's home, from a flushed file system.
Measured Client(const Site& site, std::vector<std::string> args) {
  const ScopedProxyEnv proxy(site.nginx->ProxyUrl());
  static constexpr const char* kFolders[][2] = {{"HOME", ""},
                                                {"XDG_CONFIG_HOME", "/config"},
                                                {"XDG_CACHE_HOME", "/cache"},
                                                {"XDG_DATA_HOME", "/data"},
                                                {"XDG_STATE_HOME", "/state"}};
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const auto& [name, sub] : kFolders)
    env.push_back(std::make_unique<ScopedEnv>(name, (site.home + sub).c_str()));
  std::filesystem::create_directories(site.home);
  const size_t before = site.nginx->Answers().size();
  sync();
  Measured m = {.run = RunProcess(std::move(args))};
  const std::vector<NginxAnswer> answers = site.nginx->Answers();
  for (size_t i = before; i < answers.size(); ++i) {
    m.bytes += answers[i].bytes;
    m.urls.push_back(answers[i].url);
    m.all_not_modified = m.all_not_modified && answers[i].status == 304;
  }
  std::sort(m.urls.begin(), m.urls.end());
  return m;
}

Measured SaverCold(const Site& site) {
  for (const char* sub : {"/cache", "/data", "/state"})
    std::filesystem::remove_all(site.home + sub);
  return Client(site, {TALVENNA_SAVER_PATH, "-D"});
}

Measured SaverUnchanged(const Site& site) {
  return Client(site, {TALVENNA_SAVER_PATH, "-D"});
}

Measured WgetCold(const Site& site) {
  std::filesystem::remove_all(site.wget_dir);
  return Client(site, {"wget", "-q", "--no-hsts", "-e", "robots=off", "-p",
                       "-k", "-P", site.wget_dir, site.fetches[0].url});
}

// wget -N keeps its copies in a folder of their own, filled once before
// the rounds.
Measured WgetUnchanged(const Site& site) {
  return Client(site, {"wget", "-q", "--no-hsts", "-N", "-P",
                       site.wget_dir + "-N", "-i", site.list});
}

// The runs of one figure: -D's and its peer's, a pair per round.
struct Pair {
  std::string label, peer;
  std::vector<Measured> saver, other;

  void Add(Measured s, Measured o) {
    if (s.urls != o.urls)
      Die(label + ": -D made " + std::to_string(s.urls.size()) + " requests, " +
          peer + " " + std::to_string(o.urls.size()) + ", not the same");
    saver.push_back(std::move(s));
    other.push_back(std::move(o));
  }
};

std::vector<double> Of(const std::vector<Measured>& runs,
                       double (*figure)(const Measured&)) {
  std::vector<double> v;
  for (const Measured& m : runs) v.push_back(figure(m));
  return v;
}

double Cpu(const Measured& m) { return m.run.cpu_seconds(); }
double User(const Measured& m) { return m.run.user_seconds; }
double Sys(const Measured& m) { return m.run.sys_seconds; }
double Wall(const Measured& m) { return m.run.wall_seconds; }

void PrintSeries(const std::string& label, const std::string& tool,
                 const std::vector<Measured>& runs) {
  const std::vector<double> cpu = Of(runs, Cpu), wall = Of(runs, Wall);
  printf(
      "%s, %s: cpu %.3f s (user %.3f s, sys %.3f s), range %.3f-%.3f s; "
      "wall %.3f s, range %.3f-%.3f s; %ld bytes from the server\n",
      label.c_str(), tool.c_str(), Median(cpu), Median(Of(runs, User)),
      Median(Of(runs, Sys)), *std::min_element(cpu.begin(), cpu.end()),
      *std::max_element(cpu.begin(), cpu.end()), Median(wall),
      *std::min_element(wall.begin(), wall.end()),
      *std::max_element(wall.begin(), wall.end()), runs.back().bytes);
}

void PrintRatio(const Pair& p, const char* what,
                double (*figure)(const Measured&)) {
  std::vector<double> per_round;
  for (size_t i = 0; i < p.saver.size(); ++i)
    per_round.push_back(figure(p.saver[i]) / figure(p.other[i]));
  printf("ratio %s -D/%s, %s: %.3f (per round %.3f-%.3f)\n", what,
         p.peer.c_str(), p.label.c_str(),
         Median(Of(p.saver, figure)) / Median(Of(p.other, figure)),
         *std::min_element(per_round.begin(), per_round.end()),
         *std::max_element(per_round.begin(), per_round.end()));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = CountArg(argc, argv, 1, 7);
  const int items = CountArg(argc, argv, 2, 10000);
  if (rounds < 1 || items < 1) Die("usage: [rounds [items]]");
  TempDir tmp;
  const Site large(tmp.Sub("large"), items),
      small(tmp.Sub("small"), kSiteItems);
  const std::string n = std::to_string(items);
  Pair cold_large = {.label = n + " items cold", .peer = "wget -p -k"};
  Pair cold_small = {.label = std::to_string(kSiteItems) + " items cold",
                     .peer = "wget -p -k"};
  Pair unchanged = {.label = "unchanged " + n + "-item site",
                    .peer = "wget -N -i"};
  WgetUnchanged(large);
  for (int r = 0; r < rounds; ++r) {
    fprintf(stderr, "round %d of %d\n", r + 1, rounds);
    const bool saver_first = r % 2 == 0;
    auto pair = [saver_first](Pair* p, const Site& site,
                              Measured (*saver)(const Site&),
                              Measured (*other)(const Site&)) {
      Measured s, o;
      if (saver_first) {
        s = saver(site);
        o = other(site);
      } else {
        o = other(site);
        s = saver(site);
      }
      p->Add(std::move(s), std::move(o));
    };
    pair(&cold_large, large, SaverCold, WgetCold);
    pair(&unchanged, large, SaverUnchanged, WgetUnchanged);
    pair(&cold_small, small, SaverCold, WgetCold);
    if (!unchanged.saver.back().all_not_modified ||
        !unchanged.other.back().all_not_modified)
      Die("an answer on the unchanged site was not 304 Not Modified");
  }

  printf(
      "rounds: %d; sites of %d and %d items, %zu and %zu requests, a %zu "
      "byte picture each\n",
      rounds, items, kSiteItems, large.fetches.size(), small.fetches.size(),
      kSitePictureBytes);
  for (const Pair* p : {&cold_large, &cold_small, &unchanged}) {
    PrintSeries(p->label, "-D", p->saver);
    PrintSeries(p->label, p->peer, p->other);
  }
  printf(
      "bytes from the server, unchanged %s-item site: -D %ld, %s %ld (%zu "
      "answers each)\n",
      n.c_str(), unchanged.saver.back().bytes, unchanged.peer.c_str(),
      unchanged.other.back().bytes, unchanged.saver.back().urls.size());
  for (const Pair* p : {&cold_large, &cold_small, &unchanged}) {
    PrintRatio(*p, "wall", Wall);
    PrintRatio(*p, "cpu", Cpu);
  }
  return 0;
}
