// The site of the update-cycle benchmarks: a feed of 100 items at
// http://FEED_HOST/rss.html that names its template, the template (with
// the query of the default presentation) with one style sheet, and a 50 KB
// picture per item; served by the loopback test server acting as the
// proxy, or written as files for a web server. Header only: tools/bench
// builds every .cc as a program.
#ifndef TALVENNA_TOOLS_BENCH_BENCH_SITE_H_
#define TALVENNA_TOOLS_BENCH_BENCH_SITE_H_

#include <errno.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/http_server.h"
#include "tests/temp_dir.h"
#include "tools/bench/floor/floor.h"
#include "updater/formats.h"

constexpr int kSiteItems = 100;
constexpr size_t kSitePictureBytes = 50 * 1024;

// The default presentation, whose query the site's template is served at.
inline const Presentation kSitePresentation = {.title_font = "Times New Roman",
                                               .title_size = 20,
                                               .text_font = "Times New Roman",
                                               .text_size = 12,
                                               .img_height = 3,
                                               .img_width = 4};

// The query of the default presentation, which a cycle appends to the
// template's address.
inline constexpr char kSiteQuery[] =
    "?fontitle=Times%20New%20Roman&sizetitle=20&fonttext=Times%20New%20Roman"
    "&sizetext=12&imgh=3&imgw=4";

// The requests of one cycle over a site of `items` items, in the order a
// cycle makes them, with the files they go to: the feed at `feed_url`, the
// template and its style sheet at `site` (http://HOST), and the pictures
// at `pictures`/photoN.jpg.
inline std::vector<Fetch> SiteFetches(const std::string& feed_url,
                                      const std::string& site,
                                      const std::string& pictures, int items) {
  std::vector<Fetch> fetches = {{feed_url, "index.xml"},
                                {site + "/tpl.html" + kSiteQuery, "temp.html"},
                                {site + "/style.css", "TempImages/style.css"}};
  for (int i = 0; i < items; ++i) {
    const std::string name = "photo" + std::to_string(i) + ".jpg";
    fetches.push_back({pictures + "/" + name, std::to_string(i) + "/" + name});
  }
  return fetches;
}

// The body that answers fetches[i] of SiteFetches. The feed is an HTML
// page too, which a crawler walks to the same files: after its items,
// where a cycle never looks, a frame shows the template at the cycle's
// address and an image shows each picture; the template's style sheet is a
// stylesheet link, as a crawler recognises one.
inline std::string SiteBody(const std::vector<Fetch>& fetches, size_t i) {
  const std::string& tpl = fetches[1].url;
  if (i == 0) {
    std::string feed =
        "<template>" + tpl.substr(0, tpl.find('?')) + "</template>";
    std::string walk = "<iframe src=\"" + tpl + "\"></iframe>";
    for (size_t p = 3; p < fetches.size(); ++p) {
      const std::string n = std::to_string(p - 3);
      feed += "<item><pubDate>" + n + "</pubDate><title>T" + n +
              "</title><description>D</description><img_href>" +
              fetches[p].url + "</img_href><img_alt>A</img_alt></item>";
      walk += "<img src=\"" + fetches[p].url + "\">";
    }
    return feed + walk;
  }
  if (i == 1)
    return "<html><head><link rel=\"stylesheet\" href=\"" + fetches[2].url +
           "\"></head><body><h1>{title}</h1><p>{pubDate}</p>{description}"
           "</body></html>";
  if (i == 2) return "h1{color:red}";
  return std::string(kSitePictureBytes, 'p');
}

// The host and the target of an absolute http:// address.
inline std::pair<std::string, std::string> HostAndTarget(
    const std::string& url) {
  const size_t host = url.find("//") + 2, target = url.find('/', host);
  return {url.substr(host, target - host), url.substr(target)};
}

// Serves the site of kSiteItems items, with its feed at
// http://FEED_HOST/rss.html, the template at bench.example and the
// pictures at pics.example, and returns its SiteFetches. With `validators`
// every answer has an ETag, as static files have, so that a cycle keeps
// them in its HTTP cache.
inline std::vector<Fetch> ServeSite(TestHttpServer& server,
                                    const std::string& feed_host,
                                    bool validators = false) {
  const std::vector<Fetch> fetches =
      SiteFetches("http://" + feed_host + "/rss.html", "http://bench.example",
                  "http://pics.example", kSiteItems);
  for (size_t i = 0; i < fetches.size(); ++i) {
    TestResponse r = {.body = SiteBody(fetches, i)};
    if (validators)
      r.headers = {{"ETag", "\"" + std::to_string(r.body.size()) + "\""}};
    const auto [host, target] = HostAndTarget(fetches[i].url);
    server.Serve(host, target, r);
  }
  return fetches;
}

// Writes the site of `items` items under `root` for a web server that
// serves it for every host name and answers the template whatever the
// query: the feed is http://HOST/rss.html and the pictures are
// http://HOST/pics/photoN.jpg. Returns its SiteFetches.
inline std::vector<Fetch> WriteSite(const std::string& root,
                                    const std::string& host, int items) {
  const std::string site = "http://" + host;
  const std::vector<Fetch> fetches =
      SiteFetches(site + "/rss.html", site, site + "/pics", items);
  std::filesystem::create_directories(root + "/pics");
  for (size_t i = 0; i < fetches.size(); ++i) {
    const std::string target = HostAndTarget(fetches[i].url).second;
    WriteFileOrDie(root + target.substr(0, target.find('?')),
                   SiteBody(fetches, i));
  }
  return fetches;
}

// Ends the benchmark, which cannot give a figure, saying why.
[[noreturn]] inline void Die(const std::string& what) {
  fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  exit(1);
}

inline double SecondsSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since)
      .count();
}

// The count given as argument `index` of the command line, or `fallback`
// without one; exits when it is not a whole number of at least 1 (every
// figure is a median of at least one run).
inline int CountArg(int argc, char** argv, int index, int fallback) {
  if (argc <= index) return fallback;
  char* end = nullptr;
  const long n = strtol(argv[index], &end, 10);
  if (*argv[index] == '\0' || *end != '\0' || n < 1 || n > 1'000'000'000)
    Die(std::string("not a count of at least 1: ") + argv[index]);
  return static_cast<int>(n);
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

#endif  // TALVENNA_TOOLS_BENCH_BENCH_SITE_H_
