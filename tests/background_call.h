// BackgroundCall: a call run on a thread of its own, so that a test acts on
// it (moves its clock, sets its cancel flag, changes its folder) at a
// moment of its run that the test sees, instead of after a sleep.
//
// Thread: one test thread uses the object; the call runs on another.
#ifndef TALVENNA_TESTS_BACKGROUND_CALL_H_
#define TALVENNA_TESTS_BACKGROUND_CALL_H_

#include <chrono>
#include <functional>
#include <future>
#include <utility>

template <class T>
class BackgroundCall {
 public:
  explicit BackgroundCall(std::function<T()> call)
      : outcome_(std::async(std::launch::async, std::move(call))) {}

  // Whether `condition` comes to hold, looked at until the call ends or for
  // 10 s at most.
  bool Reaches(const std::function<bool()>& condition) {
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
      if (outcome_.wait_for(std::chrono::milliseconds(2)) ==
              std::future_status::ready ||
          std::chrono::steady_clock::now() > give_up)
        return condition();
    }
    return true;
  }

  // Whether the call still runs a while from now: long enough for a
  // transfer to look at its clock once more, which it does at least every
  // 100 ms.
  bool StillRuns() const {
    return outcome_.wait_for(std::chrono::milliseconds(150)) ==
           std::future_status::timeout;
  }

  // Waits for the call's end; once only.
  T Outcome() { return outcome_.get(); }

 private:
  std::future<T> outcome_;
};

#endif  // TALVENNA_TESTS_BACKGROUND_CALL_H_
