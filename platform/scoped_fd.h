// ScopedFd: the one owner of an open file descriptor; and WriteAll, the
// write of a whole buffer to one.
//
// Thread: any; one object is used by one thread at a time.
//
// Failure: nothing throws; WriteAll and Close() say on false why in errno.
#ifndef TALVENNA_PLATFORM_SCOPED_FD_H_
#define TALVENNA_PLATFORM_SCOPED_FD_H_

#include <cstddef>

// Holds one descriptor or none (get() is -1).
class ScopedFd {
 public:
  ScopedFd() = default;
  // Takes `fd` over; a negative value holds none.
  explicit ScopedFd(int fd) : fd_(fd < 0 ? -1 : fd) {}
  // Closes what it holds, however its scope is left, and leaves errno as it
  // was, so that a caller leaving on a failure can still report its errno.
  ~ScopedFd();
  // Hands `other`'s descriptor on; `other` holds none after it.
  ScopedFd(ScopedFd&& other) noexcept : fd_(other.release()) {}
  // Closes what this object held (errno kept) and takes `other`'s.
  ScopedFd& operator=(ScopedFd&& other) noexcept;
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes the descriptor now, for a caller that must know whether the close
  // succeeded: the last data of a written file may fail only there. True when
  // close(2) succeeded or there was none; false with errno set. Either way the
  // object holds none after it: a descriptor whose close failed is gone all the
  // same and must not be closed again.
  bool Close();

  // The descriptor, which the caller owns from now on (-1 for none), as
  // fdopendir and fdopen take it; the object holds none after it.
  int release();

 private:
  void CloseKeepingErrno();

  int fd_ = -1;
};

// Writes the `size` bytes at `data` to `fd`, going on after short writes
// and after EINTR. True when every byte was written; false at the first
// failure, with errno telling why (ENOSPC when write(2) took nothing
// without an error), some of the bytes perhaps written. `fd` stays the
// caller's and open.
bool WriteAll(int fd, const char* data, size_t size);

#endif  // TALVENNA_PLATFORM_SCOPED_FD_H_
