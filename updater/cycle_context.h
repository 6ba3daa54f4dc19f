// What every step of one update cycle looks at before it goes on: its
// cancel flag, its write budget (updater/limits.h) and its deadline, which
// counts in a Clock (platform/clock.h) so that a test of a bound runs on a
// clock of its own.
#ifndef TALVENNA_UPDATER_CYCLE_CONTEXT_H_
#define TALVENNA_UPDATER_CYCLE_CONTEXT_H_

#include <atomic>
#include <string>

#include "platform/clock.h"
#include "platform/failure.h"
#include "updater/limits.h"

// When one cycle must be over: cycle_seconds after it began on `clock`, or
// never when that lies beyond what the clock can hold. Once past it the
// cycle stops at its next step, and the transfer under way gives up.
//
// Thread: any; the object does not change once made. The clock must
// outlive it.
class CycleDeadline {
 public:
  // Starts the time now; `dir`, the data directory being filled, names the
  // cycle in the reason.
  CycleDeadline(const CycleLimits& limits, const std::string& dir,
                const Clock& clock = SteadyClock());

  Clock::time_point at() const { return at_; }
  bool passed() const { return clock_.Now() >= at_; }
  const Clock& clock() const { return clock_; }
  // "<dir>: cycle over N s".
  const std::string& reason() const { return reason_; }

 private:
  const Clock& clock_;
  Clock::time_point at_;
  std::string reason_;
};

// What every step of one cycle looks at before it goes on: the cancel
// flag, the budget and the deadline, each optional and owned by the
// caller, who keeps them alive while the context is in use.
//
// Thread: the cycle's; the flag may be set from any thread.
struct CycleContext {
  const std::atomic<bool>* cancel = nullptr;
  WriteBudget* budget = nullptr;  // changed by every step that writes
  const CycleDeadline* deadline = nullptr;

  // How the cycle must end at this step: Failure::Cancelled() once the
  // flag is set, else a bound with the budget's reason once it is spent or
  // the deadline's once it has passed, else no failure.
  Failure Check() const;
  bool cancelled() const { return cancel && cancel->load(); }
  // The time the bounds count in (SteadyClock without a deadline).
  const Clock& clock() const {
    return deadline ? deadline->clock() : SteadyClock();
  }
};

#endif  // TALVENNA_UPDATER_CYCLE_CONTEXT_H_
