#include "platform/scoped_fd.h"

#include <unistd.h>

#include <cerrno>

ScopedFd::~ScopedFd() { CloseKeepingErrno(); }

ScopedFd& ScopedFd::operator=(ScopedFd&& other) noexcept {
  if (this != &other) {
    CloseKeepingErrno();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void ScopedFd::CloseKeepingErrno() {
  if (fd_ < 0) return;
  const int saved = errno;
  close(fd_);
  errno = saved;
}
