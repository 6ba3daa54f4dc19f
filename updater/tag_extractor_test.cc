#include "updater/tag_extractor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

struct Row {
  const char* name;
  std::string text;
  std::string tag;
  int start;
  int result;
  std::string out;  // expected out; "(kept)" when it must stay unchanged
};

// No row expects this as a content, so meeting it afterwards means nothing was assigned; an empty
// preset would look like an empty element.
const char kKept[] = "(kept)";

const std::vector<Row>& Rows() {
  static const std::vector<Row> kRows = {
      {"full element", "a<t>x</t>b", "t", 0, 9, "x"},
      {"empty content", "<t></t>", "t", 0, 7, ""},
      {"empty form", "abcde<t/>", "t", 0, 9, ""},
      {"empty form wins over earlier full", "<t>x</t><t/>", "t", 0, 12, ""},
      {"no close marker", "<t>x", "t", 0, -1, kKept},
      {"attributes", "<t a=\"1\">x</t>", "t", 0, -1, kKept},
      {"other letter case", "<T>x</T>", "t", 0, -1, kKept},
      {"blank inside brackets", "< t>x</t>", "t", 0, -1, kKept},
      {"blank before />", "<t />", "t", 0, -1, kKept},
      {"no nesting", "<t><t>y</t></t>", "t", 0, 11, "<t>y"},
      {"open marker before start", "<t>x</t>", "t", 1, -1, kKept},
      {"start at length", "<t>x</t>", "t", 8, -1, kKept},
      {"start past length", "<t>x</t>", "t", 9, -1, kKept},
      {"negative start", "<t>x</t>", "t", -1, -1, kKept},
      {"index counts from text begin", "<t>a</t>zz<t>b</t>", "t", 1, 18, "b"},
      {"empty form before start not taken", "<t/><t>c</t>", "t", 1, 12, "c"},
      {"bytes kept as they stand", "<t> &amp;<![CDATA[<b>]]>\r\n</t>", "t", 0,
       30, " &amp;<![CDATA[<b>]]>\r\n"},
      {"marker inside a comment counts", "<!-- <t>c</t> -->", "t", 0, 13, "c"},
      {"non-ASCII bytes", "\xd0\x94<t>\xd0\xb4</t>", "t", 0, 11, "\xd0\xb4"},
      {"prefix name is another element", "<title>x</title>", "t", 0, -1, kKept},
      {"close marker inside open marker", "<></></>", "></", 0, 8, ""},
  };
  return kRows;
}

TEST(ExtractTagTest, TableWithAndWithoutWalk) {
  for (const Row& r : Rows()) {
    for (bool with_walk : {false, true}) {
      // Holds positions in one text, so every row needs a new one.
      TagWalk walk;
      std::string out = kKept;
      const int result =
          ExtractTag(r.text, r.tag, out, r.start, with_walk ? &walk : nullptr);
      const std::string where =
          std::string(r.name) + (with_walk ? " (walk)" : " (plain)");
      EXPECT_EQ(result, r.result) << where;
      EXPECT_EQ(out, r.out) << where;
    }
  }
}

// The results of one walk: each result passed back as the next start until
// -1, as pairs of (result, out).
std::vector<std::pair<int, std::string>> Walk(const std::string& text,
                                              const std::string& tag,
                                              TagWalk* walk) {
  std::vector<std::pair<int, std::string>> steps;
  std::string out;
  int pos = 0;
  do {
    // Preset again each time, or the final -1 step would show the content of the step before.
    out = kKept;
    pos = ExtractTag(text, tag, out, pos, walk);
    steps.emplace_back(pos, out);
  } while (pos != -1);
  return steps;
}

TEST(ExtractTagTest, WalkPassesResultsBack) {
  using Steps = std::vector<std::pair<int, std::string>>;
  for (bool with_walk : {false, true}) {
    TagWalk walk;
    EXPECT_EQ(Walk("<t>a</t><t>b</t>", "t", with_walk ? &walk : nullptr),
              (Steps{{8, "a"}, {16, "b"}, {-1, kKept}}))
        << (with_walk ? "walk" : "plain");
  }
}

TEST(ExtractTagTest, WalkGivesThePlainResults) {
  // In the third text the first result is 21 with empty content, as the empty form at 14 wins over
  // "a"; the next is 42, passing over "b", and only then does "c" come, at 56.
  const char* texts[] = {
      "",
      "<item>a</item><item>b</item><item>c</item>",
      "<item>a</item><item/><item>b</item><item/><item>c</item>",
      "<item>a</item><item>b</item><item/>",
      "<item/><item/><item/>x<item>d</item>",
      "<item>a</item><item>b</item><item>unterminated",
      "<item>a</item><item>b<item/></item><item>c</item><item/>",
      "<item><item>n</item></item><item>x</item><item/><item>open",
      "<item>a</item>tail<item/>tail<item/>",
  };
  for (const char* text : texts) {
    TagWalk walk;
    EXPECT_EQ(Walk(text, "item", &walk), Walk(text, "item", nullptr))
        << "\"" << text << "\"";
  }
}

TEST(ExtractTagTest, WalkRestartedFromAnEarlierStartStaysExact) {
  const std::string text = "<t/>x<t>a</t><t/>y<t>b</t>";
  TagWalk walk;
  // The empty forms lie at 0 and 13. Going from 5 back to 0 must give 4, not the 17 found before,
  // and going from 17, where none is ahead, back to 4 must find the one at 13 again.
  for (int start : {5, 0, 17, 4, 3, 18, 1}) {
    std::string with_walk = kKept;
    std::string plain = kKept;
    EXPECT_EQ(ExtractTag(text, "t", with_walk, start, &walk),
              ExtractTag(text, "t", plain, start))
        << "start " << start;
    EXPECT_EQ(with_walk, plain) << "start " << start;
  }
}

TEST(FindElementsTest, EachTagAsExtractTagFindsItFromTheStart) {
  for (const Row& r : Rows()) {
    // FindElements takes no start and searches from 0.
    if (r.start != 0) continue;
    SCOPED_TRACE(r.name);
    const Tag tags[] = {Tag(r.tag)};
    std::string_view out[] = {kKept};
    FindElements(r.text, tags, out);
    EXPECT_EQ(out[0], r.out);
  }
}

TEST(FindElementsTest, ManyTagsInOnePassGiveWhatEachGivesAlone) {
  const char* texts[] = {
      "",
      "<a>1</a><b>2</b><c/>",
      "<b>2</b><a>1</a><a/><c>3",
      "<ab>x</ab><a>y</a><abc/>",
      "<a><b>in</b></a><b>out</b>",
      "<<a>>1</a></b><b/>",
      ("<a>1</a><b>2</b><c>3</c><d>4</d><e>5</e><f>6</f><g>7</g><h>8</h>"
       "<i>9</i><j>10</j><j/>"),
  };
  const std::vector<std::string> names = {"a", "b", "c", "ab", "abc", "d", "e",
                                          "f", "g", "h", "i",  "j",   ""};
  std::vector<Tag> tags;
  for (const std::string& name : names) tags.emplace_back(name);
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::vector<std::string_view> together(names.size(), kKept);
    FindElements(text, tags, together);
    for (size_t i = 0; i < names.size(); ++i) {
      std::string_view alone = kKept;
      FindElement(text, tags[i], 0, &alone);
      EXPECT_EQ(together[i], alone) << "tag \"" << names[i] << "\"";
    }
  }
}

TEST(FindElementTest, ContentIsAViewIntoTheText) {
  const std::string text = "<t>abc</t>";
  std::string_view out;
  // The open marker takes 3 bytes, the content 3 and the close marker 4. The temporary Tag may go,
  // since the view points into the text.
  EXPECT_EQ(FindElement(text, Tag("t"), 0, &out), 10u);
  EXPECT_EQ(out.data(), text.data() + 3);
  EXPECT_EQ(out.size(), 3u);
}

TEST(FindElementTest, SetCancelFlagEndsALongSearchAsIfNothingWereFound) {
  // The flag is looked at once per megabyte, so the element sits behind four of them.
  const std::string text = std::string(4 << 20, '<') + "<t>x</t>";
  const Tag tags[] = {Tag("t")};
  const std::atomic<bool> set{true}, clear{false};
  std::string_view out = "kept";
  std::string_view outs[] = {"kept"};
  EXPECT_EQ(FindElement(text, tags[0], 0, &out, nullptr, &set),
            std::string_view::npos);
  FindElements(text, tags, outs, &set);
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(outs[0], "kept");

  // The same searches with a clear flag do find the element, so it was the flag that ended the
  // earlier ones.
  EXPECT_EQ(FindElement(text, tags[0], 0, &out, nullptr, &clear), text.size());
  FindElements(text, tags, outs, &clear);
  EXPECT_EQ(out, "x");
  EXPECT_EQ(outs[0], "x");
}

}  // namespace
