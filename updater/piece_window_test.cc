#include "updater/piece_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "updater/formats.h"

namespace {

// `n` values of `width` bytes each, every one closed by a double quote.
std::string Values(int n, size_t width, char fill = 'v') {
  std::string text;
  for (int i = 0; i < n; ++i)
    text += "src=\"" + std::string(width, fill) + "\"";
  return text;
}

TEST(PieceWindowTest, SlidingWithoutDroppingShowsTheWholeTextAtTheEnd) {
  struct Row {
    const char* name;
    std::string text;
    std::string suffix;
    bool one_piece;  // the first window is the whole text
  } rows[] = {
      {"no suffix byte", std::string(1000, 'x'), "\"", true},
      {"many short values", Values(200, 3), "\"", false},
      {"a long value alone", Values(2, 3) + Values(1, 700) + Values(2, 3), "\"",
       false},
      {"a longer suffix", Values(200, 3), "\">", true},
      {"an empty text", "", "\"", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PieceWindow window(r.text, r.suffix);
    EXPECT_EQ(window.text() == r.text, r.one_piece);
    int slides = 0;
    while (window.Slide(0) == PieceWindow::Grow::kMore) ++slides;
    EXPECT_EQ(slides == 0, r.one_piece);
    EXPECT_EQ(window.text(), r.text);
    std::string joined = "(unset)";
    ASSERT_TRUE(window.Join(joined));
    EXPECT_EQ(joined, r.text);
  }
}

TEST(PieceWindowTest, DroppedBytesLeaveTheWindowButNotTheText) {
  const std::string text = Values(300, 3);
  PieceWindow window(text, "\"");
  const std::string first = window.text();
  ASSERT_EQ(window.Slide(first.size()), PieceWindow::Grow::kMore);
  // What follows the dropped bytes: the suffix and the next piece.
  EXPECT_EQ(window.text(), text.substr(first.size(), window.text().size()));
  std::string joined;
  ASSERT_TRUE(window.Join(joined));
  EXPECT_EQ(joined, text);
}

// Each reference is rewritten where the search meets it, as a localizer
// pass does; the text joined is the text with every rewrite made in turn
// over all of it.
TEST(PieceWindowTest, ARewriteReachesEveryPieceBehindAndAhead) {
  using Rewrites = std::vector<std::pair<std::string, std::string>>;
  const std::string a = "http://h/a.jpg", b = "http://h/b.jpg";
  const std::string filler = Values(100, 3);
  struct Row {
    const char* name;
    std::string text;
    Rewrites rewrites;  // in the order the search meets them
  } rows[] = {
      {"one reference, also behind and ahead",
       "x" + a + "\"" + filler + "src=\"" + a + "\"" + filler + a + "\"",
       {{a, "/d/a.jpg"}}},
      {"two references, each in pieces of its own",
       "x" + filler + "src=\"" + a + "\"" + filler + "src=\"" + b + "\"" +
           filler + a + b + "\"",
       {{a, "/d/a.jpg"}, {b, "/d/b.jpg"}}},
      {"a reference that maps to itself", "x" + a + "\"" + filler, {{a, a}}},
      // a becomes the start of b where ".jpg" follows it.
      {"a rewrite that makes a later reference occur",
       "x" + filler + "src=\"" + a + "\"" + filler + "src=\"" + b + "\"" +
           filler + a + ".jpg\"",
       {{a, "http://h/b"}, {b, "/d/b.jpg"}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PieceWindow window(r.text, "\"");
    std::string expected = r.text;
    for (const auto& [from, to] : r.rewrites) {
      size_t at;
      while ((at = window.text().find(from + "\"")) == std::string::npos)
        ASSERT_EQ(window.Slide(0), PieceWindow::Grow::kMore) << from;
      const size_t end = at + from.size();
      const size_t after = window.Rewrite(from, to, end);
      EXPECT_EQ(window.text().substr(after, 1), "\"");
      EXPECT_EQ(window.text().substr(after - to.size(), to.size()), to);
      ReplaceAll(expected, from, to);
    }
    std::string joined;
    ASSERT_TRUE(window.Join(joined));
    EXPECT_EQ(joined, expected);
  }
}

TEST(PieceWindowTest, ASetCancelFlagStopsSlidingAndJoining) {
  std::atomic<bool> cancel{false};
  const std::string text = Values(300, 3);
  PieceWindow window(text, "\"", &cancel);
  ASSERT_EQ(window.Slide(0), PieceWindow::Grow::kMore);
  cancel = true;
  const std::string before = window.text();
  EXPECT_EQ(window.Slide(0), PieceWindow::Grow::kCancelled);
  EXPECT_EQ(window.text(), before);
  std::string joined = "(unset)";
  EXPECT_FALSE(window.Join(joined));
  EXPECT_EQ(joined, "(unset)");
}

}  // namespace
