#include "platform/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/cancel.h"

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

CopyEnd CopyBytes(int from, uint64_t bytes, int to,
                  const std::atomic<bool>* cancel, Clock::time_point deadline,
                  uint64_t* copied, const Clock& clock) {
  *copied = 0;
  // Until the kernel declines (a pipe, another file system, a file system
  // without it), after which the rest goes through the buffer.
  bool in_kernel = true;
  char buf[1 << 16];
  while (*copied < bytes) {
    if (IsCancelled(cancel)) return CopyEnd::kCancelled;
    if (clock.Now() >= deadline) return CopyEnd::kDeadline;
    if (in_kernel) {
      auto at = static_cast<off_t>(*copied);
      const size_t want =
          static_cast<size_t>(std::min<uint64_t>(1 << 20, bytes - *copied));
      const ssize_t n = copy_file_range(from, &at, to, nullptr, want, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) return CopyEnd::kEnded;
      if (n > 0) {
        *copied += static_cast<uint64_t>(n);
        continue;
      }
      in_kernel = false;
    }
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(sizeof buf, bytes - *copied));
    const ssize_t n = pread(from, buf, want, static_cast<off_t>(*copied));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CopyEnd::kReadFailed;
    if (n == 0) return CopyEnd::kEnded;
    if (!WriteAll(to, buf, static_cast<size_t>(n)))
      return CopyEnd::kWriteFailed;
    *copied += static_cast<uint64_t>(n);
  }
  return CopyEnd::kDone;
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

namespace {

// Writes into `reason` why `st` is refused for its owner, and true, when
// that is not the user; false, writing nothing, when it is.
bool RefuseOwner(const struct stat& st, char (&reason)[64]) {
  if (st.st_uid == OwnUid()) return false;
  snprintf(reason, sizeof reason, "owned by another user (uid %u)",
           static_cast<unsigned>(st.st_uid));
  return true;
}

}  // namespace

uid_t OwnUid() {
  static const uid_t kUid = geteuid();
  return kUid;
}

std::string PrivateFileRefusal(const struct stat& st) {
  char reason[64] = "";
  if (!S_ISREG(st.st_mode))
    snprintf(reason, sizeof reason, "not a regular file");
  else if (!RefuseOwner(st, reason) && (st.st_mode & 077))
    snprintf(reason, sizeof reason, "open to others (mode %04o, not 0600)",
             static_cast<unsigned>(st.st_mode & 07777));
  return reason;
}

std::string OwnFolderRefusal(const struct stat& st) {
  char reason[64] = "";
  if (!S_ISDIR(st.st_mode))
    snprintf(reason, sizeof reason, "not a directory");
  else if (!RefuseOwner(st, reason) && (st.st_mode & 022))
    snprintf(reason, sizeof reason, "writable by others (mode %04o)",
             static_cast<unsigned>(st.st_mode & 07777));
  return reason;
}
