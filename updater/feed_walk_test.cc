#include "updater/feed_walk.h"

#include <gtest/gtest.h>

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
      "<item><description><b>bold</b> &amp; <a href=\"x\">l</a></description>"
      "</item><item>open without close",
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

}  // namespace
