#include "platform/dir_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/scoped_fd.h"
#include "tests/temp_dir.h"

namespace {

using Listing = std::vector<std::pair<std::string, uint32_t>>;

// CFindEntry has no ==, so the entries become pairs, which can be compared as a whole. A failed
// search is recorded without stopping the test.
Listing List(const std::string& dir, const std::string& pattern) {
  std::vector<CFindEntry> entries;
  EXPECT_TRUE(FindFiles(dir, pattern, entries)) << dir;
  Listing listing;
  for (const CFindEntry& e : entries)
    listing.emplace_back(e.name, e.attributes);
  return listing;
}

TEST(FindFilesTest, NamesInByteOrder) {
  TempDir tmp;
  // Byte order, not numeric, case-insensitive or locale order: digits,
  // capitals, "_", small letters, then UTF-8 multi-byte names.
  const std::vector<std::string> sorted = {
      "0.html", "10.html", "9.html", "B", "_", "a", "b", "\xc3\xa4"};
  // Created from last to first, so that a search keeping creation order would fail.
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
    WriteFileOrDie(tmp.Sub(*it), "");
  Listing expected;
  for (const std::string& name : sorted)
    expected.emplace_back(name, kAttrArchive);
  EXPECT_EQ(List(tmp.path(), "*"), expected);
}

TEST(FindFilesTest, Patterns) {
  TempDir tmp;
  for (const char* name :
       {"0.html", "1.html", "x.htm", "y.html.bak", ".hidden.html", "html"})
    WriteFileOrDie(tmp.Sub(name), "");
  ASSERT_EQ(mkdir(tmp.Sub("dir.html").c_str(), 0700), 0);
  // The name alone decides, so the directory is listed too, and "*" also matches a leading dot.
  // "html" lacks the dot, and "y.html.bak" goes on after the suffix.
  EXPECT_EQ(List(tmp.path(), "*.html"),
            (Listing{{".hidden.html", kAttrArchive},
                     {"0.html", kAttrArchive},
                     {"1.html", kAttrArchive},
                     {"dir.html", kAttrDirectory}}));
  EXPECT_EQ(List(tmp.path(), "*").size(), 7u);
  EXPECT_EQ(List(tmp.path(), "*.none"), Listing{});
}

TEST(FindFilesTest, Attributes) {
  TempDir tmp;
  WriteFileOrDie(tmp.Sub("file"), "x");
  WriteFileOrDie(tmp.Sub("file_ro"), "x");
  // Without the owner's write bit the value is 32 | 1 = 33.
  ASSERT_EQ(chmod(tmp.Sub("file_ro").c_str(), 0444), 0);
  ASSERT_EQ(mkdir(tmp.Sub("dir").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(tmp.Sub("dir_ro").c_str(), 0500), 0);
  ASSERT_EQ(symlink(tmp.Sub("dir").c_str(), tmp.Sub("link_dir").c_str()), 0);
  ASSERT_EQ(symlink(tmp.Sub("file").c_str(), tmp.Sub("link_file").c_str()), 0);
  // Following this link would make the stat fail and drop the entry from the listing.
  ASSERT_EQ(symlink("nowhere", tmp.Sub("link_dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(tmp.Sub("pipe").c_str(), 0600), 0);

  EXPECT_EQ(List(tmp.path(), "*"),
            (Listing{{"dir", kAttrDirectory},
                     {"dir_ro", kAttrDirectory | kAttrReadOnly},
                     {"file", kAttrArchive},
                     {"file_ro", kAttrArchive | kAttrReadOnly},
                     {"link_dangling", kAttrReparsePoint},
                     {"link_dir", kAttrReparsePoint},
                     {"link_file", kAttrReparsePoint},
                     {"pipe", kAttrDevice}}));
  // Pins the numbers themselves, which the comparison by constant above would not notice changing.
  EXPECT_EQ(kAttrDirectory, 16u);
  EXPECT_EQ(kAttrArchive, 32u);
  EXPECT_EQ(kAttrReadOnly, 1u);
}

TEST(FindFilesTest, UnlistableDirectoryGivesFalseAndNoEntries) {
  TempDir tmp;
  WriteFileOrDie(tmp.Sub("file"), "");
  for (const std::string& dir : {tmp.Sub("missing"), tmp.Sub("file")}) {
    // The stale entry shows that a failed search clears the vector.
    std::vector<CFindEntry> entries = {{"stale", kAttrArchive}};
    EXPECT_FALSE(FindFiles(dir, "*", entries)) << dir;
    EXPECT_TRUE(entries.empty()) << dir;
  }
}

TEST(FindFilesTest, EmptyDirectory) {
  TempDir tmp;
  // List also expects success: an empty directory is no failure.
  EXPECT_EQ(List(tmp.path(), "*"), Listing{});
}

// A handle lists the directory it opened, also after its name moved, and
// stays the caller's: open, and good for the next listing.
TEST(FindFilesTest, FromAHandleListsTheOpenedDirectoryAgainAndAgain) {
  TempDir tmp;
  ASSERT_EQ(mkdir(tmp.Sub("d").c_str(), 0700), 0);
  WriteFileOrDie(tmp.Sub("d/0.html"), "");
  const int fd = open(tmp.Sub("d").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(rename(tmp.Sub("d").c_str(), tmp.Sub("moved").c_str()), 0);
  // An empty directory takes over the old name, so a search by path would find nothing.
  ASSERT_EQ(mkdir(tmp.Sub("d").c_str(), 0700), 0);
  // The first pass leaves the shared directory offset at the end; the second finds the file only
  // because the search rewinds.
  for (int i = 0; i < 2; ++i) {
    std::vector<CFindEntry> entries;
    ASSERT_TRUE(FindFilesAt(fd, "*", entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "0.html");
    EXPECT_EQ(entries[0].attributes, kAttrArchive);
  }
  EXPECT_EQ(close(fd), 0);
  std::vector<CFindEntry> entries = {{"x", 0}};
  // A closed descriptor cannot be duplicated, so the search fails after clearing the entries.
  EXPECT_FALSE(FindFilesAt(fd, "*", entries));
  EXPECT_TRUE(entries.empty());
}

// The names alone: every kind of entry by its name, in byte order, the
// pattern applied, from the start of the handle however often it is read.
TEST(FindNamesTest, EveryKindOfEntryByNameInByteOrder) {
  TempDir tmp;
  WriteFileOrDie(tmp.Sub("b.html"), "");
  WriteFileOrDie(tmp.Sub("B"), "");
  ASSERT_EQ(mkdir(tmp.Sub("a.html").c_str(), 0500), 0);
  ASSERT_EQ(symlink("nowhere", tmp.Sub("10.html").c_str()), 0);
  ASSERT_EQ(mkfifo(tmp.Sub("9.html").c_str(), 0600), 0);
  const ScopedFd fd(open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(fd.valid());
  const struct {
    const char* pattern;
    std::vector<std::string> names;
  } kCases[] = {
      {"*", {"10.html", "9.html", "B", "a.html", "b.html"}},
      {"*.html", {"10.html", "9.html", "a.html", "b.html"}},
      {"*.none", {}},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.pattern) + " round " + std::to_string(round));
      std::vector<std::string> names = {"stale"};
      ASSERT_TRUE(FindNamesAt(fd.get(), c.pattern, names));
      EXPECT_EQ(names, c.names);
    }
  }
}

TEST(FindNamesTest, AHandleThatListsNothingGivesFalseAndNoNames) {
  TempDir tmp;
  WriteFileOrDie(tmp.Sub("file"), "");
  const ScopedFd file(open(tmp.Sub("file").c_str(), O_RDONLY));
  ASSERT_TRUE(file.valid());
  for (const int fd : {file.get(), -1}) {
    SCOPED_TRACE(fd);
    std::vector<std::string> names = {"stale"};
    EXPECT_FALSE(FindNamesAt(fd, "*", names));
    EXPECT_TRUE(names.empty());
  }
}

}  // namespace
