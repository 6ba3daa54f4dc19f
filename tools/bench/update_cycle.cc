// One update cycle over loopback against the floor: the same requests made
// by a bare loop of libcurl easy transfers, one fresh connection each, into
// the same files (the loop makes their folders too). Prints the medians
// and the ratio cycle ÷ floor.
//
//   build/tools/bench/bench_update_cycle [rounds]
#include "updater/update_cycle.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/http_server.h"
#include "tests/temp_dir.h"
#include "updater/dir_ops.h"

namespace {

constexpr int kItems = 100;
constexpr size_t kPictureBytes = 50 * 1024;
const char kQuery[] =
    "?fontitle=Times%20New%20Roman&sizetitle=20&fonttext=Times%20New%20Roman"
    "&sizetext=12&imgh=3&imgw=4";

struct Fetch {
  std::string url;   // absolute, fetched through the proxy
  std::string path;  // relative to the data directory
};

size_t WriteToFile(char* data, size_t size, size_t n, void* file) {
  return fwrite(data, size, n, static_cast<FILE*>(file)) * size;
}

// The bare loop makes the folders its files go into, then fetches.
void Floor(const std::vector<Fetch>& fetches, const std::string& dir) {
  mkdir(dir.c_str(), 0777);
  mkdir((dir + "/TempImages").c_str(), 0777);
  for (int i = 0; i < kItems; ++i)
    mkdir((dir + "/" + std::to_string(i)).c_str(), 0777);
  for (const Fetch& f : fetches) {
    FILE* out = fopen((dir + "/" + f.path).c_str(), "wb");
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, f.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, out);
    if (curl_easy_perform(h) != CURLE_OK) {
      fprintf(stderr, "floor: %s failed\n", f.url.c_str());
      exit(1);
    }
    curl_easy_cleanup(h);
    fclose(out);
  }
}

double Seconds(const std::chrono::steady_clock::time_point& since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since)
      .count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 7;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  TestHttpServer server;
  const ScopedProxyEnv proxy(server.ProxyUrl());

  const std::string site = "http://bench.example";
  std::string feed = "<template>" + site + "/tpl.html</template>";
  std::vector<Fetch> fetches = {{site + "/rss.html", "index.xml"},
                                {site + "/tpl.html" + kQuery, "temp.html"},
                                {site + "/style.css", "TempImages/style.css"}};
  server.Serve("bench.example", std::string("/tpl.html") + kQuery,
               {.body = "<html><head><link href=\"" + site +
                        "/style.css\"></head><body><h1>{title}</h1>"
                        "<p>{pubDate}</p>{description}</body></html>"});
  server.Serve("bench.example", "/style.css", {.body = "h1{color:red}"});
  const std::string picture(kPictureBytes, 'p');
  for (int i = 0; i < kItems; ++i) {
    const std::string name = "photo" + std::to_string(i) + ".jpg";
    server.Serve("pics.example", "/" + name, {.body = picture});
    feed += "<item><pubDate>" + std::to_string(i) + "</pubDate><title>T" +
            std::to_string(i) +
            "</title><description>D</description>"
            "<img_href>http://pics.example/" +
            name +
            "</img_href>"
            "<img_alt>A</img_alt></item>";
    fetches.push_back(
        {"http://pics.example/" + name, std::to_string(i) + "/" + name});
  }
  server.Serve("bench.example", "/rss.html", {.body = feed});

  TempDir tmp;
  const CycleInput input = {.rss_url = site + "/rss.html",
                            .template_from_rss = true,
                            .presentation = {.title_font = "Times New Roman",
                                             .title_size = 20,
                                             .text_font = "Times New Roman",
                                             .text_size = 12,
                                             .img_height = 3,
                                             .img_width = 4}};
  const std::string cycle_dir = tmp.Sub("cycle"), floor_dir = tmp.Sub("floor");

  std::vector<double> cycle, floor;
  for (int r = 0; r < rounds; ++r) {
    // In the rotation the target directory is gone before its next cycle
    // (it was deleted when it stopped being on show), so the cycle starts
    // from nothing, like the floor.
    DeleteTree(cycle_dir);
    auto t0 = std::chrono::steady_clock::now();
    std::string err;
    if (!UpdateContent(input, cycle_dir, &err)) {
      fprintf(stderr, "cycle failed: %s\n", err.c_str());
      return 1;
    }
    cycle.push_back(Seconds(t0));

    DeleteTree(floor_dir);
    t0 = std::chrono::steady_clock::now();
    Floor(fetches, floor_dir);
    floor.push_back(Seconds(t0));
  }
  printf("requests per cycle: %zu, picture size: %zu bytes, rounds: %d\n",
         fetches.size(), kPictureBytes, rounds);
  printf(
      "cycle median: %.1f ms\nfloor median: %.1f ms\nratio cycle/floor: %.3f\n",
      Median(cycle) * 1e3, Median(floor) * 1e3, Median(cycle) / Median(floor));
  curl_global_cleanup();
  return 0;
}
