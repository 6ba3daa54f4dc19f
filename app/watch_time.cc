#include "app/watch_time.h"

#include <charconv>
#include <cmath>

bool ParseWatchMinutes(const std::string& minutes, unsigned* ms) {
  double value = 0;
  const char* end = minutes.data() + minutes.size();
  const auto [stop, error] =
      std::from_chars(minutes.data(), end, value, std::chars_format::fixed);
  // NaN fails both comparisons.
  if (error != std::errc() || stop != end || !(value >= 0.01 && value <= 1440))
    return false;
  *ms = static_cast<unsigned>(std::lround(value * 60 * 1000));
  return true;
}
