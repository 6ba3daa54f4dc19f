// UpdateLock: which one of the savers that run at once on the same data
// folder runs the updates. xscreensaver starts one saver per monitor, and
// two update steps on the same rotation would write into the same target
// and delete each other's sets.
//
// The lock is an exclusive flock on the file "update.lock" in the data
// folder, taken without waiting. The kernel drops it when its holder
// exits, however it exits, so a killed saver never leaves the others
// locked out.
//
// Ownership: the object owns the lock file's descriptor and holds the lock
// until it is destroyed; a move hands both on. Thread: any one thread at a
// time.
#ifndef TALVENNA_CORE_UPDATE_LOCK_H_
#define TALVENNA_CORE_UPDATE_LOCK_H_

#include <string>

#include "platform/scoped_fd.h"

class UpdateLock {
 public:
  UpdateLock() = default;
  UpdateLock(UpdateLock&&) = default;
  UpdateLock& operator=(UpdateLock&&) = default;

  // True when this object holds the lock of data folder `dir`: it did
  // already, or it takes it now (making `dir` and the lock file where they
  // are missing). False, holding nothing, while another open lock file
  // description holds it, with `*why` (may be null) set to ""; or when
  // `dir` or the file cannot be made or opened, with `*why` saying so:
  // "<path>: cannot be made: <reason>" or "<path>: cannot be opened:
  // <reason>".
  bool TryTake(const std::string& dir, std::string* why = nullptr);
  bool Held() const { return fd_.valid(); }

 private:
  ScopedFd fd_;
};

#endif  // TALVENNA_CORE_UPDATE_LOCK_H_
