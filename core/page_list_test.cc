#include "core/page_list.h"

#include <gtest/gtest.h>

#include "tests/temp_dir.h"

namespace {

TEST(PageListTest, PageListIsInDescendingByteOrderOfNames) {
  TempDir tmp;
  // Twelve pages bring in two-digit names: 11.html sorts after 2.html because '1' is below '2',
  // and 1.html after 10.html because '.' is below '0'.
  for (int i = 0; i < 12; ++i)
    WriteFileOrDie(tmp.Sub(std::to_string(i) + ".html"), "x");
  PageList list;
  // Any value but -1 would do, so that the reset shows.
  list.m_nCurPage = 5;
  EXPECT_TRUE(list.LoadPageList(tmp.path()));
  const std::vector<std::string> expected = {
      "9.html", "8.html", "7.html",  "6.html",  "5.html", "4.html",
      "3.html", "2.html", "11.html", "10.html", "1.html", "0.html"};
  EXPECT_EQ(list.m_astrPages, expected);
  EXPECT_EQ(list.m_nCurPage, -1);
}

TEST(PageListTest, PageListOfADirectoryWithoutPagesKeepsTheOldList) {
  TempDir tmp;
  WriteFileOrDie(tmp.Sub("index.xml"), "x");
  PageList list;
  list.m_astrPages = {"3.html", "1.html"};
  list.m_nCurPage = 1;
  for (const std::string& dir : {tmp.path(), tmp.Sub("missing")}) {
    EXPECT_FALSE(list.LoadPageList(dir));
    EXPECT_EQ(list.m_astrPages, (std::vector<std::string>{"3.html", "1.html"}));
    EXPECT_EQ(list.m_nCurPage, 1);
  }
}

TEST(PageListTest, NextPageIndexWrapsToZero) {
  PageList list;
  EXPECT_EQ(list.NextPageIndex(), 0);  // empty list
  list.m_astrPages = {"2.html", "1.html", "0.html"};
  const struct { int cur, next; } rows[] = {{-1, 0}, {0, 1}, {1, 2}, {2, 0}};
  for (const auto& r : rows) {
    list.m_nCurPage = r.cur;
    EXPECT_EQ(list.NextPageIndex(), r.next) << "current " << r.cur;
  }
}

}  // namespace
