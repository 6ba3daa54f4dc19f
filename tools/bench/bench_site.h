// The site of the update-cycle benchmarks, served by the loopback test
// server acting as the proxy: a feed of 100 items at http://FEED_HOST
// /rss.html that names its template, the template (with the query of the
// default presentation) with one style sheet, and a 50 KB picture per
// item on another host. Header only: tools/bench builds every .cc as a
// program.
#ifndef TALVENNA_TOOLS_BENCH_BENCH_SITE_H_
#define TALVENNA_TOOLS_BENCH_BENCH_SITE_H_

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/http_server.h"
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

// Serves the site and returns the requests of one cycle over it, in the
// order a cycle makes them, with the files they go to. With `validators`
// every answer has an ETag, as static files have, so that a cycle keeps
// them in its HTTP cache.
inline std::vector<Fetch> ServeSite(TestHttpServer& server,
                                    const std::string& feed_host,
                                    bool validators = false) {
  auto answer = [validators](std::string body) {
    TestResponse r = {.body = std::move(body)};
    if (validators)
      r.headers = {{"ETag", "\"" + std::to_string(r.body.size()) + "\""}};
    return r;
  };
  const std::string query =
      "?fontitle=Times%20New%20Roman&sizetitle=20&fonttext=Times%20New%20Roman"
      "&sizetext=12&imgh=3&imgw=4";
  const std::string site = "http://bench.example";
  std::string feed = "<template>" + site + "/tpl.html</template>";
  std::vector<Fetch> fetches = {
      {"http://" + feed_host + "/rss.html", "index.xml"},
      {site + "/tpl.html" + query, "temp.html"},
      {site + "/style.css", "TempImages/style.css"}};
  server.Serve("bench.example", "/tpl.html" + query,
               answer("<html><head><link href=\"" + site +
                      "/style.css\"></head><body><h1>{title}</h1>"
                      "<p>{pubDate}</p>{description}</body></html>"));
  server.Serve("bench.example", "/style.css", answer("h1{color:red}"));
  const std::string picture(kSitePictureBytes, 'p');
  for (int i = 0; i < kSiteItems; ++i) {
    const std::string name = "photo" + std::to_string(i) + ".jpg";
    server.Serve("pics.example", "/" + name, answer(picture));
    feed += "<item><pubDate>" + std::to_string(i) + "</pubDate><title>T" +
            std::to_string(i) +
            "</title><description>D</description>"
            "<img_href>http://pics.example/" +
            name + "</img_href><img_alt>A</img_alt></item>";
    fetches.push_back(
        {"http://pics.example/" + name, std::to_string(i) + "/" + name});
  }
  server.Serve(feed_host, "/rss.html", answer(feed));
  return fetches;
}

inline double SecondsSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since)
      .count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

#endif  // TALVENNA_TOOLS_BENCH_BENCH_SITE_H_
