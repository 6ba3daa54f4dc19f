// How one step of the program failed, handed back by value from the
// transfer up to the cycle: whether it failed at all, of what kind, and the
// short reason a person reads.
#ifndef TALVENNA_PLATFORM_FAILURE_H_
#define TALVENNA_PLATFORM_FAILURE_H_

#include <string>
#include <utility>

enum class FailureKind {
  kNone,       // the step succeeded
  kCancelled,  // the cancel flag was set
  kBound,      // a bound was reached: a size, a time, a budget, a deadline
  kOther,      // anything else
};

struct Failure {
  FailureKind kind = FailureKind::kNone;
  std::string text;  // "" exactly when kind is kNone

  static Failure Cancelled() { return {FailureKind::kCancelled, "cancelled"}; }
  static Failure Bound(std::string text) {
    return {FailureKind::kBound, std::move(text)};
  }
  static Failure Other(std::string text) {
    return {FailureKind::kOther, std::move(text)};
  }

  bool failed() const { return kind != FailureKind::kNone; }
};

#endif  // TALVENNA_PLATFORM_FAILURE_H_
