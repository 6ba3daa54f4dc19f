#include "updater/cycle_context.h"

#include <chrono>

CycleDeadline::CycleDeadline(const CycleLimits& limits, const std::string& dir,
                             const Clock& clock)
    : clock_(clock),
      reason_(dir + ": cycle over " + std::to_string(limits.cycle_seconds) +
              " s") {
  const Clock::time_point now = clock_.Now();
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(
      Clock::time_point::max() - now);
  at_ = limits.cycle_seconds < left.count()
            ? now + std::chrono::seconds(limits.cycle_seconds)
            : Clock::time_point::max();
}

Failure CycleContext::Check() const {
  if (cancelled()) return Failure::Cancelled();
  if (budget && budget->spent()) return Failure::Bound(budget->reason());
  if (deadline && deadline->passed()) return Failure::Bound(deadline->reason());
  return {};
}
