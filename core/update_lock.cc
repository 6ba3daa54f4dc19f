/*
 * Takes a folder's lock by keeping a descriptor that passed flock open in fd_.
 */
#include "core/update_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include "updater/dir_ops.h"

bool UpdateLock::TryTake(const std::string& dir) {
  if (fd_.valid()) return true;
  if (!MakeDirs(dir)) return false;
  const std::string path = dir + "/update.lock";
  ScopedFd fd(
      open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  // On failure the local fd goes out of scope, leaving fd_ empty for another try.
  if (!fd.valid() || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  fd_ = std::move(fd);
  return true;
}
