#include "app/watch_time.h"

#include <gtest/gtest.h>

TEST(WatchTime, DecimalMinutesFromAHundredthToADayAndNothingElse) {
  const struct {
    const char* minutes;
    bool ok;
    unsigned ms;
  } kCases[] = {
      {"2", true, 120000},      {"0.05", true, 3000},   {"0.01", true, 600},
      {"1440", true, 86400000}, {"10.5", true, 630000}, {".5", true, 30000},
      {"0", false, 0},          {"0.009", false, 0},    {"1440.01", false, 0},
      {"-1", false, 0},         {"", false, 0},         {"5m", false, 0},
      {" 5", false, 0},         {"5 ", false, 0},       {"0,5", false, 0},
      {"1e2", false, 0},        {"nan", false, 0},      {"inf", false, 0},
      {"0x10", false, 0},       {"+5", false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.minutes);
    unsigned ms = 7;
    EXPECT_EQ(ParseWatchMinutes(c.minutes, &ms), c.ok);
    EXPECT_EQ(ms, c.ok ? c.ms : 7u);
  }
}
