/*
 * Drives the directory rotation, the page list and the updating flag by setting fields of a fresh
 * CSaverApp directly, so no settings are loaded and no cycle runs.
 */
#include <gtest/gtest.h>

#include "app/saver_app.h"
#include "tests/temp_dir.h"

namespace {

TEST(DataDirsTest, NextDataDirIndexNeverReturnsToZero) {
  CSaverApp app;
  // Indexed by the current directory: 0+2 <= 3 gives 1, 1+2 <= 3 gives 2, but 2+2 = 4 falls back
  // to 1.
  const int expected[] = {1, 2, 1};
  for (int cur = 0; cur < 3; ++cur) {
    app.m_nCurDataDir = cur;
    EXPECT_EQ(app.NextDataDirIndex(), expected[cur]) << "current " << cur;
  }
}

TEST(DataDirsTest, PageListIsInDescendingByteOrderOfNames) {
  TempDir tmp;
  for (int i = 0; i < 12; ++i)
    WriteFileOrDie(tmp.Sub(std::to_string(i) + ".html"), "x");
  CSaverApp app;
  app.m_nCurPage = 5;
  EXPECT_TRUE(app.LoadPageList(tmp.path()));
  // Byte order, not numeric: "2.html" precedes "11.html" since '2' > '1', and "10.html" precedes
  // "1.html" since '0' sorts above '.'.
  const std::vector<std::string> expected = {
      "9.html", "8.html", "7.html",  "6.html",  "5.html", "4.html",
      "3.html", "2.html", "11.html", "10.html", "1.html", "0.html"};
  EXPECT_EQ(app.m_astrPages, expected);
  EXPECT_EQ(app.m_nCurPage, -1);
}

TEST(DataDirsTest, PageListOfADirectoryWithoutPagesKeepsTheOldList) {
  TempDir tmp;
  WriteFileOrDie(tmp.Sub("index.xml"), "x");
  CSaverApp app;
  app.m_astrPages = {"3.html", "1.html"};
  app.m_nCurPage = 1;
  // With nothing to list, LoadPageList still returns true, so callers can't tell from its result
  // that the old pages stayed.
  for (const std::string& dir : {tmp.path(), tmp.Sub("missing")}) {
    EXPECT_TRUE(app.LoadPageList(dir));
    EXPECT_EQ(app.m_astrPages, (std::vector<std::string>{"3.html", "1.html"}));
    EXPECT_EQ(app.m_nCurPage, 1);
  }
}

TEST(DataDirsTest, NextPageIndexWrapsToZero) {
  CSaverApp app;
  EXPECT_EQ(app.NextPageIndex(), 0);  // empty list
  app.m_astrPages = {"2.html", "1.html", "0.html"};
  // With three pages, 2+1 reaches the size and wraps; -1 leads to the first page.
  const struct { int cur, next; } rows[] = {{-1, 0}, {0, 1}, {1, 2}, {2, 0}};
  for (const auto& r : rows) {
    app.m_nCurPage = r.cur;
    EXPECT_EQ(app.NextPageIndex(), r.next) << "current " << r.cur;
  }
}

TEST(DataDirsTest, UpdatingFlag) {
  CSaverApp app;
  EXPECT_FALSE(app.IsUpdating());
  app.SetUpdating(true);
  EXPECT_TRUE(app.IsUpdating());
  app.SetUpdating(false);
  EXPECT_FALSE(app.IsUpdating());
}

}  // namespace
