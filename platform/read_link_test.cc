/*
 * Checks ReadLink on entries made in a temporary directory, and RunningExecutablePath against the
 * name the kernel recorded at program start. What must stay unchanged matters as much as what is
 * set: a success leaves the error text alone, a failure leaves the target alone. Marker words put
 * in beforehand make either kind of stray write visible.
 */
#include "platform/read_link.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "tests/temp_dir.h"

namespace {

TEST(ReadLinkTest, GivesTheLinksTextWholeAndAsItStands) {
  TempDir tmp;
  WriteFileOrDie(tmp.Sub("file"), "");
  struct Row {
    const char* name;
    std::string target;
  } rows[] = {
      {"relative", "file"},
      {"absolute", tmp.Sub("file")},
      {"dangling", "nowhere/at/all"},
      {"odd bytes", "a b\n\t\xff\x01"},
      {"dot segments, not resolved", "./x/../file"},
      // Around the first buffer's size, and the longest a link can hold.
      {"255 bytes", std::string(255, 'a')},
      {"256 bytes", std::string(256, 'b')},
      {"257 bytes", std::string(257, 'c')},
      {"longest", std::string(PATH_MAX - 1, 'd')},
  };
  // With the first buffer of 256 bytes, 255 fit in one read, while 256 fill it and force a second
  // read at 512. The longest, 4095 on Linux, takes five reads, the last into 4096 bytes.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string link = tmp.Sub("link");
    // Each row reuses the name, and symlink(2) refuses one that exists. In the first row there is
    // nothing to remove, and that failure is ignored.
    unlink(link.c_str());
    ASSERT_EQ(symlink(r.target.c_str(), link.c_str()), 0);
    std::string target = "before";
    std::string err = "unchanged";
    EXPECT_TRUE(ReadLink(link, &target, &err));
    EXPECT_EQ(target, r.target);
    EXPECT_EQ(err, "unchanged");
  }
}

TEST(ReadLinkTest, WhatIsNoLinkFailsWithTheSystemsReasonAndChangesNothing) {
  TempDir tmp;
  WriteFileOrDie(tmp.Sub("file"), "");
  ASSERT_EQ(symlink("file", tmp.Sub("link").c_str()), 0);
  struct Row {
    const char* name;
    std::string path;
    int error;
  } rows[] = {
      {"missing entry", tmp.Sub("missing"), ENOENT},
      {"plain file", tmp.Sub("file"), EINVAL},
      {"directory", tmp.path(), EINVAL},
      {"below a file", tmp.Sub("file/x"), ENOTDIR},
      {"empty path", "", ENOENT},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string target = "before";
    std::string err;
    // Cleared so that an errno left by an earlier call cannot pass for this one's.
    errno = 0;
    EXPECT_FALSE(ReadLink(r.path, &target, &err));
    EXPECT_EQ(errno, r.error);
    EXPECT_EQ(err, strerror(r.error));
    EXPECT_EQ(target, "before");
    // Without a place for the reason, only the result.
    EXPECT_FALSE(ReadLink(r.path, &target));
    EXPECT_EQ(target, "before");
  }
}

// The kernel's record of the name this program was started by, which does
// not go through /proc, resolved to the file it names.
TEST(RunningExecutablePathTest, IsTheFileThisProgramWasStartedFrom) {
  const char* started_as = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  ASSERT_NE(started_as, nullptr);
  // Given no buffer, realpath allocates the result, hence the free below once it is copied. A
  // relative name resolves against the current directory, so that must still be the one the
  // program was started in.
  char* resolved = realpath(started_as, nullptr);
  ASSERT_NE(resolved, nullptr) << started_as;
  const std::string expected = resolved;
  free(resolved);
  std::string path;
  std::string err = "unchanged";
  ASSERT_TRUE(RunningExecutablePath(&path, &err));
  EXPECT_EQ(path, expected);
  EXPECT_EQ(err, "unchanged");
  EXPECT_TRUE(path.starts_with("/")) << path;
}

}  // namespace
