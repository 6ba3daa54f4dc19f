// FakeClock: a Clock (platform/clock.h) for tests that stands still until
// the test moves it, so that a bound judged on it is reached exactly when
// the test says, without waiting.
//
// Thread: Now and Advance may be called from any thread at any moment.
#ifndef TALVENNA_TESTS_FAKE_CLOCK_H_
#define TALVENNA_TESTS_FAKE_CLOCK_H_

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/clock.h"

class FakeClock final : public Clock {
 public:
  time_point Now() const override {
    return time_point(std::chrono::nanoseconds(nanoseconds_.load()));
  }
  void Advance(std::chrono::nanoseconds by) { nanoseconds_ += by.count(); }

 private:
  // Far from the clock's epoch, so that a test may look back from now.
  std::atomic<int64_t> nanoseconds_{
      std::chrono::nanoseconds(std::chrono::hours(1000)).count()};
};

#endif  // TALVENNA_TESTS_FAKE_CLOCK_H_
