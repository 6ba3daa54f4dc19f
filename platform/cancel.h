// The cancel flag of a long operation: an optional flag that another
// thread may set at any moment, which the operation looks at between its
// steps and which then ends it early. A null flag is never set.
#ifndef TALVENNA_PLATFORM_CANCEL_H_
#define TALVENNA_PLATFORM_CANCEL_H_

#include <atomic>

// Whether `cancel` is given and set; any thread.
inline bool IsCancelled(const std::atomic<bool>* cancel) {
  return cancel && cancel->load();
}

#endif  // TALVENNA_PLATFORM_CANCEL_H_
