// Walks synthetic feeds the way the update cycle does: every "item" in
// turn, with a TagWalk, and the five fields of each item. The time per item
// has to stay flat as the feed grows; the run without a TagWalk shows what
// rescanning for the empty form from every start costs.
#include <benchmark/benchmark.h>

#include <string>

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

void BM_WalkFeed(benchmark::State& state, bool with_tag_walk) {
  const int items = static_cast<int>(state.range(0));
  const std::string feed = SyntheticFeed(items);
  for (auto _ : state) {
    TagWalk walk;
    TagWalk* w = with_tag_walk ? &walk : nullptr;
    std::string item, date, title, description, href, alt;
    int found = 0;
    for (int pos = ExtractTag(feed, "item", item, 0, w); pos != -1;
         pos = ExtractTag(feed, "item", item, pos, w)) {
      date.clear();
      title.clear();
      description.clear();
      ExtractTag(item, "pubDate", date, 0);
      ExtractTag(item, "title", title, 0);
      ExtractTag(item, "description", description, 0);
      ExtractTag(item, "img_href", href, 0);
      ExtractTag(item, "img_alt", alt, 0);
      benchmark::DoNotOptimize(description.data());
      benchmark::DoNotOptimize(alt.data());
      ++found;
    }
    if (found != items) state.SkipWithError("wrong number of items");
  }
  state.SetItemsProcessed(state.iterations() * items);
  state.SetBytesProcessed(state.iterations() * feed.size());
  state.counters["per_item"] =
      benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate |
                                    benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_WalkFeed, tag_walk, true)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WalkFeed, no_tag_walk, false)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
