// Work posted from any thread for the test's own thread to run, as a main
// loop runs what is posted to it: what a fake view's Post hands on.
//
// Thread: Post from any thread; the rest on the thread that runs the work.
#ifndef TALVENNA_TESTS_POSTED_WORK_H_
#define TALVENNA_TESTS_POSTED_WORK_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

class PostedWork {
 public:
  void Post(std::function<void()> work) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(std::move(work));
    }
    cv_.notify_all();
  }

  // Waits up to `ms` for work to be posted; false when none came.
  bool Wait(int ms = 10'000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms),
                        [this] { return !queue_.empty(); });
  }

  // Waits as Wait does, then runs the work posted until none is left;
  // false when none came.
  bool Run(int ms = 10'000) {
    if (!Wait(ms)) return false;
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (queue_.empty()) return true;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

#endif  // TALVENNA_TESTS_POSTED_WORK_H_
