#include "updater/data_dirs.h"

#include <gtest/gtest.h>

#include "tests/temp_dir.h"

namespace {

TEST(DataDirsTest, CountPagesCountsHtmlEntriesOnly) {
  TempDir tmp;
  EXPECT_EQ(CountPages(tmp.Sub("missing")), 0);
  EXPECT_EQ(CountPages(tmp.path()), 0);
  WriteFileOrDie(tmp.Sub("0.html"), "x");
  EXPECT_EQ(CountPages(tmp.path()), 1);
  WriteFileOrDie(tmp.Sub("1.html"), "x");
  WriteFileOrDie(tmp.Sub("index.xml"), "x");
  WriteFileOrDie(tmp.Sub("notes.htm"), "x");
  EXPECT_EQ(CountPages(tmp.path()), 2);
}

TEST(DataDirsTest, ListPagesLeavesTheListAloneWhenThereIsNoPage) {
  TempDir tmp;
  WriteFileOrDie(tmp.Sub("index.xml"), "x");
  for (const std::string& dir : {tmp.path(), tmp.Sub("missing")}) {
    std::vector<std::string> pages = {"3.html"};
    EXPECT_FALSE(ListPages(dir, &pages)) << dir;
    EXPECT_EQ(pages, (std::vector<std::string>{"3.html"})) << dir;
  }
  WriteFileOrDie(tmp.Sub("0.html"), "x");
  WriteFileOrDie(tmp.Sub("10.html"), "x");
  WriteFileOrDie(tmp.Sub("2.html"), "x");
  std::vector<std::string> pages = {"3.html"};
  EXPECT_TRUE(ListPages(tmp.path(), &pages));
  EXPECT_EQ(pages, (std::vector<std::string>{"2.html", "10.html", "0.html"}));
}

}  // namespace
