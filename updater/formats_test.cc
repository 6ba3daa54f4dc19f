#include "updater/formats.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using std::string_literals::operator""s;

TEST(ReplaceAllTest, Table) {
  struct Row {
    const char* name;
    std::string text, from, to, result;
  } rows[] = {
      {"every occurrence", "a{x}b{x}c", "{x}", "-", "a-b-c"},
      {"none", "abc", "{x}", "-", "abc"},
      {"whole text", "{x}", "{x}", "", ""},
      {"never overlapping", "aaaa", "aa", "b", "bb"},
      {"left to right", "aaa", "aa", "b", "ba"},
      {"inserted text not searched", "{x}{x}", "{x}", "{x}{x}", "{x}{x}{x}{x}"},
      {"insert forms a new match", "{{x}x}", "{x}", "", "{x}"},
      {"empty from changes nothing", "abc", "", "-", "abc"},
      {"empty text", "", "{x}", "-", ""},
      {"bytes as they stand", "\xd0\x94 \x00 "s, " ", "%20",
       "\xd0\x94%20\x00%20"s},
  };
  for (Row& r : rows) {
    ReplaceAll(r.text, r.from, r.to);
    EXPECT_EQ(r.text, r.result) << r.name;
  }
}

TEST(ReplaceAllTest, ResultOverTheMaximumIsNeverBuilt) {
  struct Row {
    const char* name;
    std::string text, from, to;
    size_t max_size;
    bool ok;
  } rows[] = {
      {"grows to the maximum", "a{x}b{x}", "{x}", "123", 8, true},
      {"grows past it", "a{x}b{x}", "{x}", "1234", 8, false},
      {"shrinks below it", "{x}{x}{x}", "{x}", "", 0, true},
      {"no occurrence, text at the maximum", "abc", "{x}", "-", 3, true},
      {"no occurrence, text over it", "abcd", "{x}", "-", 3, false},
      {"empty from, text over it", "abcd", "", "-", 3, false},
      {"no maximum", "{x}{x}", "{x}", std::string(1000, 'v'), std::string::npos,
       true},
  };
  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string expected = r.text;
    ReplaceAll(expected, r.from, r.to);
    const std::string before = r.text;
    EXPECT_EQ(ReplaceAll(r.text, r.from, r.to, r.max_size), r.ok);
    EXPECT_EQ(r.text, r.ok ? expected : before);
    EXPECT_LE(r.text.size(), r.ok ? r.max_size : before.size());
  }
}

TEST(ReplaceAllTest, SetCancelFlagLeavesALongTextUnchanged) {
  std::string text;
  while (text.size() < (4u << 20)) text += "{x}.";
  const std::string before = text;
  const std::atomic<bool> set{true}, clear{false};
  EXPECT_FALSE(ReplaceAll(text, "{x}", "yy", std::string::npos, &set));
  EXPECT_EQ(text, before);
  EXPECT_TRUE(ReplaceAll(text, "{x}", "yy", std::string::npos, &clear));
  EXPECT_EQ(text.size(), before.size() / 4 * 3);
}

TEST(PictureMarkupTest, ValuesAsTheyStand) {
  EXPECT_EQ(PictureMarkup("http://h/p.jpg", "Quarry"),
            "<img src=\"http://h/p.jpg\" alt=\"Quarry\" align=\"right\">");
  EXPECT_EQ(PictureMarkup("", ""), "<img src=\"\" alt=\"\" align=\"right\">");
  EXPECT_EQ(PictureMarkup("a\"b", "<&>"),
            "<img src=\"a\"b\" alt=\"<&>\" align=\"right\">");
}

TEST(FillPageTest, Table) {
  struct Row {
    const char* name;
    std::string page, date, title, description, result;
  } rows[] = {
      {"worked example", "<h1>{title}</h1><p>{pubDate}</p>{description}",
       "12 May", "Granite", "Red granite.",
       "<h1>Granite</h1><p>12 May</p>Red granite."},
      {"every occurrence", "{title}{title}|{pubDate}{pubDate}", "d", "t", "",
       "tt|dd"},
      {"no placeholders", "<p>plain</p>", "d", "t", "x", "<p>plain</p>"},
      {"pubDate holding {title}", "{pubDate}|{title}", "on {title}", "T", "",
       "on T|T"},
      {"pubDate holding {description}", "{pubDate}", "{description}", "", "D",
       "D"},
      {"title holding {description}", "{title}|{description}", "",
       "see {description}", "D", "see D|D"},
      {"description holding {pubDate} kept", "{description}", "d", "t",
       "{pubDate}{title}{description}", "{pubDate}{title}{description}"},
      {"title holding {pubDate} kept", "{title}", "d", "{pubDate}", "",
       "{pubDate}"},
      {"markup inserted unescaped", "{description}", "", "", "<b>&amp;</b>",
       "<b>&amp;</b>"},
      {"other case is no placeholder", "{Title}{TITLE}", "", "t", "",
       "{Title}{TITLE}"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(FillPage(r.page, r.date, r.title, r.description), r.result)
        << r.name;
}

TEST(FillPageTest, NestedPlaceholdersStopAtTheMaximumBeforeTheyAreBuilt) {
  // Each step multiplies: 150 dates of 60 titles of 60 descriptions of 1500
  // bytes would make a page of 810 MB out of 4 KB.
  std::string page, date, title;
  for (int i = 0; i < 150; ++i) page += "{pubDate}";
  for (int i = 0; i < 60; ++i) date += "{title}";
  for (int i = 0; i < 60; ++i) title += "{description}";
  const std::string description(1500, 'x');
  EXPECT_EQ(FillPage(page, date, title, description, 64 << 20), std::nullopt);
  // With a short description, at exactly the size it comes to, it is built.
  const std::string ten = "0123456789", twenty = ten + ten;
  const size_t size = 150 * 60 * 60 * twenty.size();
  const std::optional<std::string> filled =
      FillPage(page, date, title, twenty, size);
  ASSERT_TRUE(filled);
  std::string expected;
  for (int i = 0; i < 150 * 60 * 60; ++i) expected += twenty;
  EXPECT_EQ(*filled, expected);
  EXPECT_EQ(FillPage(page, date, title, twenty, size - 1), std::nullopt);
  // Each step is bounded, not only the last: with a tenth of a step's
  // growth, the titles (7 MB) are over the final size (5.4 MB).
  EXPECT_EQ(FillPage(page, date, title, ten, 150 * 60 * 60 * ten.size()),
            std::nullopt);
  // A template over the maximum fails even without a placeholder.
  EXPECT_EQ(FillPage("<p>plain</p>", "", "", "", 11), std::nullopt);
  EXPECT_EQ(FillPage("<p>plain</p>", "", "", "", 12), "<p>plain</p>");
}

TEST(FillPageTest, SetCancelFlagGivesNothing) {
  const std::atomic<bool> cancel{true};
  EXPECT_EQ(FillPage("{title}", "", "t", "", std::string::npos, &cancel),
            std::nullopt);
}

TEST(EscapeSpacesTest, OnlyBlanks) {
  EXPECT_EQ(EscapeSpaces("Times New Roman"), "Times%20New%20Roman");
  EXPECT_EQ(EscapeSpaces("  "), "%20%20");
  EXPECT_EQ(EscapeSpaces("a\tb+c%20"), "a\tb+c%20");
  EXPECT_EQ(EscapeSpaces(""), "");
}

TEST(PresentationQueryTest, Table) {
  struct Row {
    const char* name;
    Presentation presentation;
    std::string query;
  } rows[] = {
      {"defaults",
       {"Times New Roman", 20, "Times New Roman", 12, 3, 4},
       "?fontitle=Times%20New%20Roman&sizetitle=20&fonttext=Times%20New%"
       "20Roman&sizetext=12&imgh=3&imgw=4"},
      {"negative sizes",
       {"A", -20, "B", -1, -3, -2147483647 - 1},
       "?fontitle=A&sizetitle=-20&fonttext=B&sizetext=-1&imgh=-3&imgw="
       "-2147483648"},
      {"zero and empty fonts",
       {"", 0, "", 0, 0, 0},
       "?fontitle=&sizetitle=0&fonttext=&sizetext=0&imgh=0&imgw=0"},
      {"& = # and non-ASCII unchanged",
       {"A&B=C#D", 2147483647, "\xd0\x90\xd1\x80 \xd0\xb8\xd0\xb0\xd0\xbb", 7,
        16, 9},
       "?fontitle=A&B=C#D&sizetitle=2147483647&fonttext=\xd0\x90\xd1\x80%"
       "20\xd0\xb8\xd0\xb0\xd0\xbb&sizetext=7&imgh=16&imgw=9"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(PresentationQuery(r.presentation), r.query) << r.name;
}

}  // namespace
