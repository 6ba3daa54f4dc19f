// The one owner of an open file descriptor.
//
// A ScopedFd holds one descriptor or none (get() is -1). It closes what it
// holds when it goes away, however its scope is left, and leaves errno as
// it was, so that a caller leaving on a failure can still report that
// failure's errno. Moving hands the descriptor on and leaves the source
// holding none.
//
// Failure: nothing throws. Thread: any; one object is used by one thread
// at a time.
#ifndef TALVENNA_PLATFORM_SCOPED_FD_H_
#define TALVENNA_PLATFORM_SCOPED_FD_H_

class ScopedFd {
 public:
  ScopedFd() = default;
  // Takes `fd` over; a negative value holds none.
  explicit ScopedFd(int fd) : fd_(fd < 0 ? -1 : fd) {}
  ~ScopedFd();
  ScopedFd(ScopedFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  // Closes what this object held (errno kept) and takes `other`'s.
  ScopedFd& operator=(ScopedFd&& other) noexcept;
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  void CloseKeepingErrno();

  int fd_ = -1;
};

#endif  // TALVENNA_PLATFORM_SCOPED_FD_H_
