// The feed walk of the update cycle (FeedWalk: every item and its five
// fields) against pugixml parsing the same feed into a document and
// reading the same fields, in the same process. The walk's time per item
// has to stay flat as the feed grows and stay below the parser's. For
// comparison: the walk spelt out as ExtractTag calls (markers formed and
// fields copied at every call), with and without a TagWalk.
//
//   build/tools/bench/bench_feed_walk
//
// Prints one line per figure, the scaling and the ratio last.
#include "updater/feed_walk.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "updater/tag_extractor.h"

namespace {

std::string SyntheticFeed(int items) {
  std::string feed =
      "<news><template>http://www.talvenna.example/tpl/item.html</template>\n";
  for (int i = 0; i < items; ++i) {
    const std::string n = std::to_string(i);
    feed +=
        "<item><pubDate>Mon, 12 May 2025 10:00:00 +0300</pubDate><title>"
        "News item " +
        n +
        "</title><description>Red granite from the "
        "quarry, &lt;b&gt;polished&lt;/b&gt;. <a href=\"http://"
        "www.talvenna.example/news/" +
        n + ".html\">More</a></description>";
    // Every tenth item has no picture, written in the empty form.
    if (i % 10 == 9)
      feed += "<img_href/><img_alt/>";
    else
      feed += "<img_href>http://www.talvenna.example/img/" + n +
              ".jpg</img_href><img_alt>Picture " + n + "</img_alt>";
    feed += "</item>\n";
  }
  return feed + "</news>\n";
}

// Keeps the compiler from dropping the reads it cannot see used.
volatile size_t sink;

int WalkFeed(const std::string& feed) {
  FeedWalk walk(feed);
  int items = 0;
  size_t bytes = 0;
  while (walk.Next()) {
    bytes += walk.date.size() + walk.title.size() + walk.description.size() +
             walk.picture_address.size() + walk.picture_text.size();
    ++items;
  }
  sink = bytes;
  return items;
}

int ExtractTagWalk(const std::string& feed, bool with_tag_walk) {
  TagWalk walk;
  TagWalk* w = with_tag_walk ? &walk : nullptr;
  std::string item, date, title, description, href, alt;
  int items = 0;
  size_t bytes = 0;
  for (int pos = 0; (pos = ExtractTag(feed, "item", item, pos, w)) != -1;) {
    date.clear();
    title.clear();
    description.clear();
    ExtractTag(item, "pubDate", date, 0);
    ExtractTag(item, "title", title, 0);
    ExtractTag(item, "description", description, 0);
    ExtractTag(item, "img_href", href, 0);
    ExtractTag(item, "img_alt", alt, 0);
    bytes += date.size() + title.size() + description.size() + href.size() +
             alt.size();
    ++items;
  }
  sink = bytes;
  return items;
}

// pugixml's default parse (entities decoded, line ends normalised), then
// the same five fields of every item, as pointers into the document.
int PugixmlWalk(const std::string& feed) {
  pugi::xml_document doc;
  if (!doc.load_buffer(feed.data(), feed.size())) return -1;
  int items = 0;
  size_t bytes = 0;
  for (pugi::xml_node item : doc.child("news").children("item")) {
    const char* fields[] = {item.child("pubDate").child_value(),
                            item.child("title").child_value(),
                            item.child("description").child_value(),
                            item.child("img_href").child_value(),
                            item.child("img_alt").child_value()};
    for (const char* f : fields) bytes += f[0] != '\0';
    ++items;
  }
  sink = bytes;
  return items;
}

// Median nanoseconds per item over `runs` walks of `feed`.
double NsPerItem(const std::string& feed, int items, int runs,
                 const std::function<int(const std::string&)>& walk) {
  std::vector<double> ns;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    const int found = walk(feed);
    const auto t1 = std::chrono::steady_clock::now();
    if (found != items) {
      fprintf(stderr, "walk found %d items of %d\n", found, items);
      exit(1);
    }
    ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() /
                 items);
  }
  std::sort(ns.begin(), ns.end());
  return ns[ns.size() / 2];
}

}  // namespace

int main() {
  const int kSizes[] = {1000, 10000, 100000};
  double walk_ns[3] = {};
  std::string feed;
  for (int i = 0; i < 3; ++i) {
    feed = SyntheticFeed(kSizes[i]);
    walk_ns[i] = NsPerItem(feed, kSizes[i], 2000000 / kSizes[i] + 11, WalkFeed);
    printf("walk %d items: %.1f ns/item\n", kSizes[i], walk_ns[i]);
  }
  // `feed` is now the largest one.
  const int largest = kSizes[2];
  printf("feed: %d items, %.1f MB\n", largest, feed.size() / 1e6);
  const double pugixml = NsPerItem(feed, largest, 11, PugixmlWalk);
  // The two measured alternately as well, so that neither gets the quieter
  // moments of the machine.
  double walk_again = NsPerItem(feed, largest, 11, WalkFeed);
  const double pugixml_again = NsPerItem(feed, largest, 11, PugixmlWalk);
  walk_again = std::min(walk_again, walk_ns[2]);
  printf("pugixml %d items: %.1f ns/item\n", largest,
         std::min(pugixml, pugixml_again));
  printf("ExtractTag walk %d items: %.1f ns/item\n", largest,
         NsPerItem(feed, largest, 5, [](const std::string& f) {
           return ExtractTagWalk(f, true);
         }));
  for (int items : {1000, 10000}) {
    const std::string small = SyntheticFeed(items);
    printf(
        "ExtractTag without TagWalk %d items: %.1f ns/item\n", items,
        NsPerItem(small, items, items > 1000 ? 1 : 3, [](const std::string& f) {
          return ExtractTagWalk(f, false);
        }));
  }
  printf("scaling walk %d/%d items: %.2f\n", largest, kSizes[0],
         walk_again / walk_ns[0]);
  printf("ratio walk/pugixml: %.2f\n",
         walk_again / std::min(pugixml, pugixml_again));
  return 0;
}
