#include "platform/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// O_EXCL never follows a link as the last component: it fails on one.
constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;

}  // namespace

ScopedFd MakeNewFile(int dir_fd, const std::string& path,
                     bool replace_lone_file) {
  ScopedFd fd(openat(dir_fd, path.c_str(), kFlags, 0644));
  if (fd.valid() || errno != EEXIST) return fd;
  // What has the name decides the reason, and whether it may go.
  struct stat st;
  if (fstatat(dir_fd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    errno = EEXIST;
    return fd;
  }
  if (S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return fd;
  }
  if (!replace_lone_file || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    errno = EEXIST;
    return fd;
  }
  // Should another entry take the name meanwhile, the second try fails on
  // it as the first would have.
  if (unlinkat(dir_fd, path.c_str(), 0) != 0) return fd;
  return ScopedFd(openat(dir_fd, path.c_str(), kFlags, 0644));
}

const char* EntryInTheWay(int error) {
  switch (error) {
    case ELOOP:
      return "is a link";
    case EEXIST:
      return "exists already";
    default:
      return nullptr;
  }
}

std::string PathFailure(const std::string& path, const std::string& what) {
  const char* in_the_way = EntryInTheWay(errno);
  return path + ": " + (in_the_way ? in_the_way : what + strerror(errno));
}
