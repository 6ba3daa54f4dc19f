#include "updater/cycle_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "tests/fake_clock.h"

namespace {

TEST(CycleContextTest, TheCheckSaysHowTheCycleMustEndAtThisStep) {
  struct Row {
    const char* name;
    bool cancel;
    bool spend;    // the budget
    bool overdue;  // the deadline passed on the clock
    FailureKind kind;
    const char* text;
  } rows[] = {
      {"nothing reached", false, false, false, FailureKind::kNone, ""},
      {"cancelled", true, false, false, FailureKind::kCancelled, "cancelled"},
      {"the budget spent", false, true, false, FailureKind::kBound,
       "/d/0: over 1 files and folders in one cycle"},
      {"the deadline passed", false, false, true, FailureKind::kBound,
       "/d: cycle over 5 s"},
      {"the cancel first", true, true, true, FailureKind::kCancelled,
       "cancelled"},
      {"the budget before the deadline", false, true, true, FailureKind::kBound,
       "/d/0: over 1 files and folders in one cycle"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const CycleLimits limits = {.cycle_seconds = 5, .cycle_files = 1};
    std::atomic<bool> cancel{r.cancel};
    WriteBudget budget(limits);
    FakeClock clock;
    const CycleDeadline deadline(limits, "/d", clock);
    const CycleContext context{
        .cancel = &cancel, .budget = &budget, .deadline = &deadline};
    ASSERT_TRUE(budget.TakeFile("/d"));
    if (r.spend) {
      EXPECT_FALSE(budget.TakeFile("/d/0"));
    }
    clock.Advance(std::chrono::seconds(r.overdue ? 5 : 4));
    const Failure failure = context.Check();
    EXPECT_EQ(failure.kind, r.kind);
    EXPECT_EQ(failure.text, r.text);
    EXPECT_EQ(&context.clock(), &clock);
  }
  // Without any of them nothing is reached, on the steady clock.
  const CycleContext none;
  EXPECT_FALSE(none.Check().failed());
  EXPECT_EQ(&none.clock(), &SteadyClock());
}

}  // namespace
