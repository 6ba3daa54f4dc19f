/*
 * Checks that a folder's lock has one holder at a time, within a process and across a fork, and
 * that a failed TryTake leaves the object not holding it.
 */
#include "core/update_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "tests/temp_dir.h"

TEST(UpdateLockTest, OnlyOneSaverOfAFolderHoldsItUntilItLetsGo) {
  TempDir tmp;
  const std::string folder = tmp.Sub("data");
  auto first = std::make_unique<UpdateLock>();
  ASSERT_TRUE(first->TryTake(folder));
  EXPECT_TRUE(first->TryTake(folder)) << "the holder keeps holding it";
  EXPECT_TRUE(Exists(folder + "/update.lock"));

  UpdateLock second;
  EXPECT_FALSE(second.TryTake(folder));
  EXPECT_FALSE(second.Held());
  // Another process, as a second saver is, is kept out too.
  const pid_t child = fork();
  if (child == 0) {
    UpdateLock other;
    // The exit status carries the result, 1 if the child got the lock; _exit skips the destructors
    // and exit handlers copied from the parent.
    _exit(other.TryTake(folder) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "another process took the lock";

  first.reset();
  EXPECT_TRUE(second.TryTake(folder));
  EXPECT_TRUE(second.Held());
}

TEST(UpdateLockTest, AFolderThatCannotBeMadeGivesNoLock) {
  TempDir tmp;
  // A regular file stands where a parent folder is needed, so no folder can be made beneath it.
  WriteFileOrDie(tmp.Sub("file"), "x");
  UpdateLock lock;
  EXPECT_FALSE(lock.TryTake(tmp.Sub("file") + "/data"));
  EXPECT_FALSE(lock.Held());
}
