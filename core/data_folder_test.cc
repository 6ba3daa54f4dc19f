#include "core/data_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "platform/dir_ops.h"
#include "tests/temp_dir.h"

namespace {

// The paths of a default-constructed folder are empty, which does not matter here:
// NextDataDirIndex reads only m_nCurDataDir. Current 1 gives 1 + 2 <= 3, so 2; current 2 gives 4,
// so the rotation falls back to 1.
TEST(DataFolderTest, NextDataDirIndexNeverReturnsToZero) {
  DataFolder folder;
  const int expected[] = {1, 2, 1};
  for (int cur = 0; cur < 3; ++cur) {
    folder.m_nCurDataDir = cur;
    EXPECT_EQ(folder.NextDataDirIndex(), expected[cur]) << "current " << cur;
  }
}

// -D keeps a target only when it holds a complete set; the saver then
// also switches to it. A set on show found unchanged keeps everything on
// show as it is, as a failure does, but counts as up to date.
TEST(DataFolderTest, ATargetStaysOnlyAsACompleteSet) {
  TempDir tmp;
  struct Row {
    const char* name;
    CycleOutcome cycle;
    std::vector<std::string> files;
    CycleOutcome settled;  // the end of the whole update
  } rows[] = {
      {"complete", {CycleEnd::kOk, ""}, {"0.html"}, {CycleEnd::kOk, ""}},
      {"cycle failed",
       {CycleEnd::kFailed, "a: b"},
       {"0.html"},
       {CycleEnd::kFailed, "a: b"}},
      {"a bound reached",
       {CycleEnd::kBoundReached, "a: over"},
       {"0.html"},
       {CycleEnd::kBoundReached, "a: over"}},
      {"no page",
       {CycleEnd::kOk, ""},
       {"TempImages"},
       {CycleEnd::kFailed, "<target>: no complete set was made"}},
      {"feed left",
       {CycleEnd::kOk, ""},
       {"0.html", "index.xml"},
       {CycleEnd::kFailed, "<target>: no complete set was made"}},
      {"set on show unchanged",
       {CycleEnd::kUnchanged, ""},
       {"0.html", "index.xml"},
       {CycleEnd::kUnchanged, ""}},
  };
  // `want`, with "<target>" standing for the target's path in `main`.
  auto expect_settled = [](const CycleOutcome& got, const CycleOutcome& want,
                           const std::string& main) {
    EXPECT_EQ(got.end, want.end);
    std::string reason = want.reason;
    if (reason.starts_with("<target>")) reason.replace(0, 8, main + "/1");
    EXPECT_EQ(got.reason, reason);
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string main = tmp.Sub(r.name);
    std::filesystem::create_directories(main + "/0");
    std::filesystem::create_directories(main + "/1");
    WriteFileOrDie(main + "/0/0.html", "on show");
    for (const std::string& f : r.files) WriteFileOrDie(main + "/1/" + f, "x");
    const bool kept = r.settled.ok();
    DataFolder folder(main);
    expect_settled(folder.SettleTarget(1, r.cycle), r.settled, main);
    EXPECT_EQ(Exists(main + "/1"), kept);

    // The saver starts on the set in 0 alone; the target comes after.
    std::filesystem::remove_all(main + "/1");
    DataFolder saver(main);
    ASSERT_EQ(saver.m_nCurDataDir, 0);
    PageList pages;
    pages.m_astrPages = {"old.html"};
    std::filesystem::create_directories(main + "/1");
    for (const std::string& f : r.files) WriteFileOrDie(main + "/1/" + f, "x");
    pages.m_nCurPage = 0;
    expect_settled(saver.SwitchAfterUpdate(1, r.cycle, &pages), r.settled,
                   main);
    EXPECT_EQ(saver.m_nCurDataDir, kept ? 1 : 0);
    EXPECT_EQ(Exists(main + "/0"), !kept);
    EXPECT_EQ(Exists(main + "/1"), kept);
    EXPECT_EQ(pages.m_astrPages, kept ? std::vector<std::string>{"0.html"}
                                      : std::vector<std::string>{"old.html"});
    EXPECT_EQ(pages.m_nCurPage, kept ? -1 : 0);
  }
}

// The newest complete set is on show, whatever its number: a timed -D's
// set is what the next start shows.
TEST(DataFolderTest, TheSetOnShowIsTheNewestCompleteSet) {
  TempDir tmp;
  struct Row {
    const char* name;
    std::vector<int> complete;  // data directories with a set
    std::vector<int> age;       // seconds since each was completed
    int on_show;
  } rows[] = {
      {"none", {}, {}, -1},
      {"only 2", {2}, {5}, 2},
      {"2 newer than 1", {1, 2}, {50, 5}, 2},
      {"1 newer than 2", {1, 2}, {5, 50}, 1},
      {"0 newest", {0, 1, 2}, {1, 20, 30}, 0},
      {"same time: the lower", {1, 2}, {7, 7}, 1},
  };
  const timespec now = {time(nullptr), 0};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string main = tmp.Sub(r.name);
    std::filesystem::create_directories(main);
    for (size_t i = 0; i < r.complete.size(); ++i) {
      const std::string dir = main + "/" + std::to_string(r.complete[i]);
      std::filesystem::create_directories(dir);
      WriteFileOrDie(dir + "/0.html", "page");
      const timespec at[2] = {{now.tv_sec - r.age[i], 0},
                              {now.tv_sec - r.age[i], 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), at, 0), 0);
    }
    DataFolder folder(main);
    EXPECT_EQ(folder.SetOnShowIndex(), r.on_show);
    EXPECT_EQ(folder.m_nCurDataDir, std::max(r.on_show, 0));
    EXPECT_NE(folder.NextDataDirIndex(), folder.m_nCurDataDir);
    // -D's cycle into the next target compares with the same set.
    EXPECT_EQ(folder.SetOnShowDir(),
              r.on_show < 0 ? "" : main + "/" + std::to_string(r.on_show));
  }
}

// A saver that is ending only moves what goes aside, at once; the next
// deletion beside the data directories removes it.
// -D opens its folder before it takes the lock: what another holder
// switched meanwhile is read again when the lock is taken.
TEST(DataFolderTest, TakingTheLockReadsTheSetOnShowAfresh) {
  TempDir tmp;
  const std::string main = tmp.Sub("Data");
  std::filesystem::create_directories(main + "/1");
  WriteFileOrDie(main + "/1/0.html", "page");
  DataFolder folder(main);
  ASSERT_EQ(folder.m_nCurDataDir, 1);
  {
    UpdateLock other;
    ASSERT_TRUE(other.TryTake(main));
    EXPECT_FALSE(folder.TryTakeUpdateLock());
    std::filesystem::create_directories(main + "/2");
    WriteFileOrDie(main + "/2/0.html", "page");
    std::filesystem::remove_all(main + "/1");
  }
  ASSERT_TRUE(folder.TryTakeUpdateLock());
  EXPECT_EQ(folder.m_nCurDataDir, 2);
  EXPECT_EQ(folder.NextDataDirIndex(), 1);
}

// A data folder that others may write, or another user's, has no set on
// show and is never updated: the pages in it could be anyone's.
TEST(DataFolderTest, AFolderThatIsNotTheUsersOwnIsNeitherShownNorUpdated) {
  for (const bool as_nobody : {false, true}) {
    SCOPED_TRACE(as_nobody ? "another user's" : "group-writable");
    if (as_nobody && geteuid() != 0) continue;  // only root may chown
    TempDir tmp;
    const std::string main = tmp.Sub("Data");
    std::filesystem::create_directories(main + "/1");
    WriteFileOrDie(main + "/1/0.html", "planted");
    ASSERT_EQ(chmod(main.c_str(), as_nobody ? 0755 : 0775), 0);
    if (as_nobody) {
      ASSERT_EQ(chown(main.c_str(), 65534, 65534), 0);
    }
    DataFolder folder(main);
    EXPECT_EQ(folder.SetOnShowIndex(), -1);
    EXPECT_EQ(folder.m_nCurDataDir, 0);
    std::string why;
    EXPECT_FALSE(folder.TryTakeUpdateLock(&why));
    EXPECT_EQ(why, main + (as_nobody ? ": owned by another user (uid 65534)"
                                     : ": writable by others (mode 0775)"));
    EXPECT_FALSE(Exists(main + "/update.lock"));
  }
}

TEST(DataFolderTest, LaterCleanupOnlyMovesAsideForTheNextDeletion) {
  TempDir tmp;
  const std::string main = tmp.Sub("main");
  for (const char* dir : {"/0", "/1"}) {
    std::filesystem::create_directories(main + dir);
    WriteFileOrDie(main + dir + "/0.html", "page");
  }
  WriteFileOrDie(main + "/1/index.xml", "unfinished");
  DataFolder folder(main);
  ASSERT_EQ(folder.m_nCurDataDir, 0);
  EXPECT_EQ(
      folder.SettleTarget(1, {CycleEnd::kFailed, "a: b"}, Cleanup::kLater).end,
      CycleEnd::kFailed);
  auto names = [&main] {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(main))
      found.push_back(e.path().filename().string().substr(0, 11));
    std::sort(found.begin(), found.end());
    return found;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"0", "1.deleting-"}));
  EXPECT_TRUE(DiscardTree(main + "/2"));
  EXPECT_EQ(names(), std::vector<std::string>{"0"});
}

}  // namespace
