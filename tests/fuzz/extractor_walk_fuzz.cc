// The tag extractor and the walk over a feed's items, on any bytes.
//
// Input: the first byte gives the length (mod 16) of a tag name that the
// next bytes spell; the rest is the text. Invariants: every walk ends, each
// step moves forward and stays inside the text; a walk with a TagWalk gives
// what a walk without one gives; FindElements and ExtractTag agree with
// FindElement; every field of the feed walk is a view into the feed.
#include <array>
#include <climits>
#include <string>
#include <string_view>

#include "tests/fuzz/check.h"
#include "updater/feed_walk.h"
#include "updater/tag_extractor.h"

namespace {

bool Inside(std::string_view part, std::string_view text) {
  return part.data() >= text.data() &&
         part.data() + part.size() <= text.data() + text.size();
}

// Every element of `tag` from the start to the end, with and without the
// walk's memory.
void WalkElements(std::string_view text, const Tag& tag) {
  TagWalk walk;
  size_t start = 0;
  size_t steps = 0;
  for (;;) {
    std::string_view with = "unset", without = "unset";
    const size_t next = FindElement(text, tag, start, &with, &walk);
    FUZZ_CHECK(next == FindElement(text, tag, start, &without));
    if (next == std::string_view::npos) {
      FUZZ_CHECK(with == "unset" && without == "unset");
      break;
    }
    FUZZ_CHECK(with.data() == without.data() && with.size() == without.size());
    FUZZ_CHECK(next > start && next <= text.size());
    FUZZ_CHECK(Inside(with, text.substr(start, next - start)));
    FUZZ_CHECK(++steps <= text.size());
    start = next;
  }
}

void CheckBatch(std::string_view text, std::string_view name) {
  // Nine tags: two batches of the one-pass search.
  const std::array<Tag, 9> tags = {
      Tag(name),      Tag("item"),        Tag("pubDate"),
      Tag("title"),   Tag("description"), Tag("img_href"),
      Tag("img_alt"), Tag("template"),    Tag("t")};
  std::array<std::string_view, 9> together;
  together.fill("unset");
  FindElements(text, tags, together);
  for (size_t i = 0; i < tags.size(); ++i) {
    std::string_view alone = "unset";
    FindElement(text, tags[i], 0, &alone);
    FUZZ_CHECK(together[i].data() == alone.data() &&
               together[i].size() == alone.size());
  }

  const std::string owned(text);
  std::string out = "unset";
  std::string_view view = "unset";
  const size_t end = FindElement(text, tags[0], 0, &view);
  const int extracted = ExtractTag(owned, std::string(name), out, 0);
  if (end == std::string_view::npos || end > static_cast<size_t>(INT_MAX)) {
    FUZZ_CHECK(extracted == -1 && out == "unset");
  } else {
    FUZZ_CHECK(extracted == static_cast<int>(end) && out == view);
  }
  FUZZ_CHECK(ExtractTag(owned, std::string(name), out, -1) == -1);
}

void WalkFeed(std::string_view feed) {
  FeedWalk items(feed);
  size_t count = 0;
  while (items.Next()) {
    // The shortest item, "<item/>", takes seven bytes.
    FUZZ_CHECK(++count <= feed.size() / 7);
    for (std::string_view field : {items.date, items.title, items.description,
                                   items.picture_address, items.picture_text})
      FUZZ_CHECK(field.empty() || Inside(field, feed));
  }
  FUZZ_CHECK(!items.Next());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  const size_t name_size =
      std::min<size_t>(static_cast<uint8_t>(input[0]) % 16, input.size() - 1);
  const std::string_view name = input.substr(1, name_size);
  const std::string_view text = input.substr(1 + name_size);
  WalkElements(text, Tag(name));
  WalkElements(text, Tag("item"));
  CheckBatch(text, name);
  WalkFeed(text);
  return 0;
}
