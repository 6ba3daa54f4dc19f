#include "platform/scoped_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

// A descriptor of the test's own, for an object to take over.
int OpenNull() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return fd;
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(ScopedFdTest, ClosesWhatItHoldsWhenItGoesAndLeavesErrnoAsItWas) {
  const int fd = OpenNull();
  {
    const ScopedFd held(fd);
    EXPECT_TRUE(held.valid());
    EXPECT_EQ(held.get(), fd);
    errno = EACCES;
  }
  EXPECT_EQ(errno, EACCES);
  EXPECT_FALSE(IsOpen(fd));
}

TEST(ScopedFdTest, MovingHandsTheDescriptorOnAndAssigningClosesTheOldOne) {
  const int first = OpenNull();
  const int second = OpenNull();
  ScopedFd target;
  {
    ScopedFd source(first);
    target = std::move(source);
    EXPECT_FALSE(source.valid());
    EXPECT_EQ(source.get(), -1);
  }
  EXPECT_TRUE(IsOpen(first));
  ScopedFd constructed(std::move(target));
  EXPECT_EQ(target.get(), -1);
  EXPECT_EQ(constructed.get(), first);
  errno = EACCES;
  constructed = ScopedFd(second);
  EXPECT_EQ(errno, EACCES);
  EXPECT_FALSE(IsOpen(first));
  EXPECT_TRUE(IsOpen(second));
  EXPECT_EQ(constructed.get(), second);
}

TEST(ScopedFdTest, ANegativeValueHoldsNone) {
  for (const int fd : {-1, -2, AT_FDCWD}) {
    SCOPED_TRACE(fd);
    const ScopedFd none(fd);
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(none.get(), -1);
  }
}

}  // namespace
