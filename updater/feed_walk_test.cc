#include "updater/feed_walk.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "updater/tag_extractor.h"

namespace {

struct Item {
  std::string date, title, description, picture_address, picture_text;
  bool operator==(const Item&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Item& i) {
  return os << "{" << i.date << "|" << i.title << "|" << i.description << "|"
            << i.picture_address << "|" << i.picture_text << "}";
}

std::vector<Item> Walk(const std::string& feed) {
  std::vector<Item> items;
  FeedWalk walk(feed);
  while (walk.Next())
    items.push_back({std::string(walk.date), std::string(walk.title),
                     std::string(walk.description),
                     std::string(walk.picture_address),
                     std::string(walk.picture_text)});
  return items;
}

// The walk as ExtractTag calls spell it out, one search per field.
std::vector<Item> ReferenceWalk(const std::string& feed) {
  std::vector<Item> items;
  std::string item, address, text;
  TagWalk walk;
  for (int start = 0;
       (start = ExtractTag(feed, "item", item, start, &walk)) != -1;) {
    Item i;
    ExtractTag(item, "pubDate", i.date, 0);
    ExtractTag(item, "title", i.title, 0);
    ExtractTag(item, "description", i.description, 0);
    ExtractTag(item, "img_href", address, 0);
    ExtractTag(item, "img_alt", text, 0);
    i.picture_address = address;
    i.picture_text = text;
    items.push_back(i);
  }
  return items;
}

TEST(FeedWalkTest, ItemsInOrderWithTheirFieldsInAnyOrder) {
  const std::string feed =
      "<news><template>T</template><item><pubDate>12 May</pubDate><title>"
      "Granite</title><description>Red granite.</description><img_href>P"
      "</img_href><img_alt>Quarry</img_alt></item><item><title>Basalt</title>"
      "<pubDate>13 May</pubDate><description>Columns.</description>"
      "<img_href/><img_alt/></item><item><title>Tuff</title></item></news>";
  EXPECT_EQ(Walk(feed),
            (std::vector<Item>{
                {"12 May", "Granite", "Red granite.", "P", "Quarry"},
                {"13 May", "Basalt", "Columns.", "", ""},
                // Without the picture elements: the previous item's.
                {"", "Tuff", "", "", ""},
            }));
}

TEST(FeedWalkTest, FieldsMissingFromAnItemKeepThePreviousPicture) {
  EXPECT_EQ(
      Walk("<item><img_href>P</img_href><img_alt>A</img_alt></item>"
           "<item><title>x</title></item>"),
      (std::vector<Item>{{"", "", "", "P", "A"}, {"", "x", "", "P", "A"}}));
}

TEST(FeedWalkTest, GivesWhatTheFieldByFieldSearchGives) {
  const char* feeds[] = {
      "",
      "no items at all",
      "<item/>",
      "<item>a</item><item/><item><title>b</title></item>",
      "<item><title>1</title></item><item><title>2</title><item/>",
      "<item><title>t</title><title/></item>",
      "<item><title><title>n</title></title></item>",
      "<item><img_href>p</img_href></item><item><img_alt>q</img_alt></item>",
      ("<item><description><b>bold</b> &amp; <a href=\"x\">l</a></description>"
       "</item><item>open without close"),
      "<item><pubDate>d</pubDate></item>tail<item></item>",
      "<items><item><TITLE>x</TITLE><title >y</title></item></items>",
  };
  for (const char* feed : feeds) {
    SCOPED_TRACE(feed);
    EXPECT_EQ(Walk(feed), ReferenceWalk(feed));
  }
}

TEST(FeedWalkTest, AfterTheLastItemNextStaysFalseAndKeepsTheFields) {
  FeedWalk walk("<item><title>only</title></item>");
  ASSERT_TRUE(walk.Next());
  EXPECT_FALSE(walk.Next());
  EXPECT_FALSE(walk.Next());
  EXPECT_EQ(walk.title, "only");
}

TEST(FeedWalkTest, FeedPastTheLargestIntIsWalkedOnceItemAfterItem) {
  // 2.5 GiB of address space that the kernel backs with its one page of
  // zeros until it is written: only the pages with items cost memory. An
  // int index would turn negative at 2^31 and start the walk over.
  const size_t size = size_t{5} << 29;
  void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  char* const text = static_cast<char*>(mapping);
  auto put = [text](size_t at, const std::string& item) {
    memcpy(text + at, item.data(), item.size());
  };
  put(0, "<item><title>first</title></item>");
  put(size_t{INT_MAX} - 20, "<item><title>across 2^31</title></item>");
  put((size_t{1} << 31) + (256 << 20), "<item><title>past it</title></item>");
  put(size - 40, "<item><title>last</title></item>");
  FeedWalk walk(std::string_view(text, size));
  std::vector<std::string> titles;
  while (titles.size() < 10 && walk.Next()) titles.emplace_back(walk.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"first", "across 2^31", "past it",
                                              "last"}));
  munmap(mapping, size);
}

TEST(FeedWalkTest, SetCancelFlagEndsTheWalkAlsoInsideALongItem) {
  // Without the flag the item is found, after a scan of its 8 MB of "<".
  const std::string feed = "<item><title>a</title></item><item>" +
                           std::string(8 << 20, '<') +
                           "<title>b</title></item>";
  std::atomic<bool> cancel{false};
  FeedWalk walk(feed, &cancel);
  ASSERT_TRUE(walk.Next());
  cancel = true;
  EXPECT_FALSE(walk.Next());
  EXPECT_EQ(walk.title, "a");
  cancel = false;
  EXPECT_FALSE(walk.Next());  // a cancelled walk stays ended

  FeedWalk uncancelled(feed, &cancel);
  EXPECT_TRUE(uncancelled.Next());
  EXPECT_TRUE(uncancelled.Next());
  EXPECT_EQ(uncancelled.title, "b");
}

}  // namespace
