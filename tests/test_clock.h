// A clock that stands still until a test moves it, for the bounds that
// count time (platform/clock.h): it starts at the steady clock's present,
// so that a deadline it sets lies where a real transfer would also see it.
//
// Thread: Now and Advance from any thread.
#ifndef TALVENNA_TESTS_TEST_CLOCK_H_
#define TALVENNA_TESTS_TEST_CLOCK_H_

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/clock.h"

class TestClock : public Clock {
 public:
  time_point Now() const override {
    return start_ + std::chrono::nanoseconds(since_start_ns_.load());
  }
  void Advance(std::chrono::nanoseconds by) { since_start_ns_ += by.count(); }

 private:
  const time_point start_ = std::chrono::steady_clock::now();
  std::atomic<int64_t> since_start_ns_{0};
};

#endif  // TALVENNA_TESTS_TEST_CLOCK_H_
