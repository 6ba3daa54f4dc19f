/*
 * Checks the three cases of IsCancelled: no flag, an unset one, a set one.
 */
#include "platform/cancel.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

TEST(IsCancelledTest, OnlyAGivenFlagThatIsSetCancels) {
  std::atomic<bool> unset{false}, set{true};
  EXPECT_FALSE(IsCancelled(nullptr));
  EXPECT_FALSE(IsCancelled(&unset));
  EXPECT_TRUE(IsCancelled(&set));
}

}  // namespace
