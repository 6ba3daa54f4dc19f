// The time that bounds count in: a cycle's deadline and a transfer's stall
// and time bounds read it through a Clock, so that a test runs them on a
// clock of its own instead of waiting in real time.
//
// Thread: Now may be called from any thread, at any moment; an
// implementation given to a transfer or a cycle must allow that.
#ifndef TALVENNA_PLATFORM_CLOCK_H_
#define TALVENNA_PLATFORM_CLOCK_H_

#include <chrono>

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point Now() const = 0;
};

// The system's steady clock; it lives as long as the process.
const Clock& SteadyClock();

#endif  // TALVENNA_PLATFORM_CLOCK_H_
