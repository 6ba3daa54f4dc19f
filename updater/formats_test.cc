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
