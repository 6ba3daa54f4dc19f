#include "core/update_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/dir_ops.h"
#include "platform/new_file.h"

bool UpdateLock::TryTake(const std::string& dir, std::string* why) {
  if (fd_.valid()) return true;
  std::string failure;
  if (!MakeDirs(dir)) {
    failure = PathFailure(dir, "cannot be made: ");
  } else {
    const std::string path = dir + "/update.lock";
    ScopedFd fd(
        open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid())
      failure = PathFailure(path, "cannot be opened: ");
    else if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
      fd_ = std::move(fd);
    // Only a lock that another holds is no failure: the caller tries later.
    else if (errno != EWOULDBLOCK)
      failure = PathFailure(path, "cannot be locked: ");
  }
  if (why) *why = failure;
  return fd_.valid();
}
