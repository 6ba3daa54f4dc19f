#include "core/data_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/temp_dir.h"

namespace {

TEST(DataFolderTest, NextDataDirIndexNeverReturnsToZero) {
  DataFolder folder;
  const int expected[] = {1, 2, 1};
  for (int cur = 0; cur < 3; ++cur) {
    folder.m_nCurDataDir = cur;
    EXPECT_EQ(folder.NextDataDirIndex(), expected[cur]) << "current " << cur;
  }
}

// -D keeps a target only when it holds a complete set; the saver then
// also switches to it.
TEST(DataFolderTest, ATargetStaysOnlyAsACompleteSet) {
  TempDir tmp;
  struct Row {
    const char* name;
    bool cycle_ok;
    std::vector<std::string> files;
    bool kept;
  } rows[] = {
      {"complete", true, {"0.html"}, true},
      {"cycle failed", false, {"0.html"}, false},
      {"no page", true, {"TempImages"}, false},
      {"feed left", true, {"0.html", "index.xml"}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string main = tmp.Sub(r.name);
    std::filesystem::create_directories(main + "/0");
    std::filesystem::create_directories(main + "/1");
    WriteFileOrDie(main + "/0/0.html", "on show");
    for (const std::string& f : r.files) WriteFileOrDie(main + "/1/" + f, "x");
    DataFolder folder(main);
    EXPECT_EQ(folder.SettleTarget(1, r.cycle_ok), r.kept);
    EXPECT_EQ(Exists(main + "/1"), r.kept);

    DataFolder saver(main);
    PageList pages;
    pages.m_astrPages = {"old.html"};
    std::filesystem::create_directories(main + "/1");
    for (const std::string& f : r.files) WriteFileOrDie(main + "/1/" + f, "x");
    EXPECT_EQ(saver.SwitchAfterUpdate(1, r.cycle_ok, &pages), r.kept);
    EXPECT_EQ(saver.m_nCurDataDir, r.kept ? 1 : 0);
    EXPECT_EQ(Exists(main + "/0"), !r.kept);
    EXPECT_EQ(pages.m_astrPages, r.kept ? std::vector<std::string>{"0.html"}
                                        : std::vector<std::string>{"old.html"});
  }
}

}  // namespace
