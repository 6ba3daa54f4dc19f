#include "platform/scoped_fd.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

ScopedFd::~ScopedFd() { CloseKeepingErrno(); }

ScopedFd& ScopedFd::operator=(ScopedFd&& other) noexcept {
  if (this != &other) {
    CloseKeepingErrno();
    fd_ = other.release();
  }
  return *this;
}

bool ScopedFd::Close() {
  // Linux releases the descriptor also when close(2) fails, EINTR
  // included; closing again could close one another thread just opened.
  return fd_ < 0 || close(release()) == 0;
}

void ScopedFd::CloseKeepingErrno() {
  const int saved = errno;
  Close();
  errno = saved;
}

int ScopedFd::release() { return std::exchange(fd_, -1); }

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
