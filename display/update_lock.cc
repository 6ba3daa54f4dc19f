/*
 * Holds an exclusive flock on update.lock in a directory from a successful TryTake until the
 * object is destroyed.
 */
#include "display/update_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "updater/dir_ops.h"

UpdateLock::~UpdateLock() {
  if (fd_ >= 0) close(fd_);
}

bool UpdateLock::TryTake(const std::string& dir) {
  if (fd_ >= 0) return true;
  // Its result counts existing directories as failures; open tells.
  MakeDirs(dir);
  const std::string path = dir + "/update.lock";
  const int fd =
      open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // LOCK_NB makes a lock held elsewhere fail at once, without waiting.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}
